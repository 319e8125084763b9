// Drives the real vsa.exe from outside, as a user would: starts it, finds its window,
// sends commands and scroll requests, fills the common dialogs, reads texts back and
// takes screenshots.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace e2e {

struct App {
  PROCESS_INFORMATION process;
  HWND window;
};

// Starts vsa.exe (VSA_EXE, or ..\vsa.exe beside this program's folder) and waits for its
// main window; false with a reason in *error when either fails.
bool StartApp(App* app, std::string* error);
// The path of vsa.exe the driver starts, and of a program beside it.
std::string AppPath();
std::string ProgramBesideApp(const std::string& name);
// Runs a program with arguments to its end; its exit code, or -1 when it cannot start.
int RunProgram(const std::string& exe, const std::string& arguments, int timeoutMs);
// Closes the window and waits for the program to end; ends it by its handle if it hangs.
void StopApp(App* app);

HWND Child(const App& app, int id);
std::string Text(HWND window);
std::string ControlText(const App& app, int id);
std::string ClassName(HWND window);
RECT ClientRectOf(const App& app, HWND control);  // in the main window's client area

// Sends a command and waits until the program has handled it.
void Command(const App& app, int id);
// Posts a command whose handler opens a modal window (the program is busy afterwards).
void PostCommand(const App& app, int id);
void Scroll(const App& app, int barId, int request);
int ScrollPos(const App& app, int barId);
bool ButtonEnabled(const App& app, int command);
bool ButtonHidden(const App& app, int command);
// The text of the tooltip shown after the mouse rests on a toolbar button; "" for none.
std::string HoverTooltip(const App& app, int buttonIndex);
// Brings the window to the front and types a key chord (keys pressed in order, released
// in reverse).
void PressKeys(const App& app, const std::vector<BYTE>& keys);
// Clicks a toolbar button with the mouse (posted, so a modal window may follow).
bool ClickToolbarButton(const App& app, int command);
// Puts the mouse on a point of the main window's client area.
void MoveMouseTo(const App& app, int clientX, int clientY);
// Presses the step selector's upper (up = true) or lower arrow with the mouse.
void ClickSelector(const App& app, bool up);
// Lets the program finish what was posted to it and repaint.
void Settle(const App& app);

// Drops files on the window: a DROPFILES block written into the program's memory, as
// the shell would hand it over.
bool DropFiles(const App& app, const std::vector<std::string>& paths);
// Waits for a top-level dialog of the program with the given caption (nullptr: any).
HWND WaitForDialog(const App& app, const char* caption, int timeoutMs);
// Fills the file name of an open/save dialog and confirms it; true once the dialog closed.
bool ConfirmFileDialog(const App& app, HWND dialog, const std::string& path);
// Opens a file through the open dialog, as a user would (the open command, the dialog
// filled and confirmed, the program settled); false with a reason in *why.
bool OpenThroughDialog(const App& app, const std::string& path, std::string* why);
// Waits until a conversion the window runs has ended (the window is enabled again while
// the decoding window is gone), then lets the program settle; false after timeoutMs.
bool WaitForConversionEnd(const App& app, int timeoutMs);
// The message of a message box (the texts of its static controls).
std::string MessageBoxText(HWND box);
void CloseDialog(HWND dialog, int buttonId);

// The window's pixels as it shows them (RGB rows, top first).
std::vector<unsigned char> CapturePixels(HWND window, int* width, int* height);
// Screenshot of the window into VSA_E2E_OUT (or the current folder) as NAME.png.
void Screenshot(const App& app, const std::string& name);
// The same for any window on the screen.
void ScreenshotOf(HWND window, const std::string& name);
std::string OutputDir();

// A file of the source tree (VSA_SOURCE_DIR) as a Windows path.
std::string SourceFile(const std::string& relative);
// Names of the temporary WAVE files ("YYYYMMDDhhmmss.wav") in the folder of vsa.exe.
std::vector<std::string> TemporaryWaveFiles();
// A Windows path for scratch files of the run (created on first use, ending in '\').
std::string ScratchDir();
bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> ReadFileBytes(const std::string& path);
// A 16-bit PCM WAVE file of a sine per channel.
std::vector<unsigned char> MakeSineWave(int sampleRate, int channels, int frames);

}  // namespace e2e
