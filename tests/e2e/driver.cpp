// The driver's helpers. Everything here talks to the program through window messages
// that Wine carries between processes (no pointers into our own memory).
#include "tests/e2e/driver.h"

#include <commctrl.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace e2e {

namespace {

// The folder of this driver's own executable, ending in its separator, so that a relative path can
// be appended directly. A path without a separator gives ".\".
std::string ProgramDir() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, length);
  size_t slash = dir.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : dir.substr(0, slash + 1);
}

std::string EnvOr(const char* name, const std::string& fallback) {
  // Through the wide call: Wine's narrow one cuts a double-byte value short (it counts
  // characters where bytes are meant), which loses the end of a Japanese path.
  wchar_t wideName[64];
  // The size of -1 takes the terminator along, so wideName is a complete string for the next call.
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wideName, 64) == 0) return fallback;
  wchar_t value[1024];
  DWORD length = GetEnvironmentVariableW(wideName, value, 1024);
  // The call returns 0 for an unset or empty variable, and the size it needs when the value does
  // not fit, so a value of 1024 characters or more falls back as well.
  if (length == 0 || length >= 1024) return fallback;
  char narrow[4096];
  // At most 1023 characters arrive here, so even at four bytes each they fit in narrow with the
  // terminator.
  int bytes = WideCharToMultiByte(CP_ACP, 0, value, -1, narrow, sizeof(narrow), nullptr, nullptr);
  if (bytes <= 0) return fallback;
  return std::string(narrow);
}

// VSA_E2E_TIME_SCALE=N stretches every wait N times, for a program under emulation where
// starting a process or opening a dialog takes minutes.
int TimeScale() {
  // 0 means "not read yet". The clamp below stores at least 1, so the environment is read on the
  // first call only. Text that is no number also ends up as 1, because atoi gives 0 for it.
  static int scale = 0;
  if (scale == 0) {
    scale = atoi(EnvOr("VSA_E2E_TIME_SCALE", "1").c_str());
    if (scale < 1) scale = 1;
    if (scale > 1000) scale = 1000;
  }
  return scale;
}

// With the scale capped at 1000, a 10000 ms wait becomes at most 10,000,000 ms, well within a
// DWORD.
DWORD Scaled(int milliseconds) { return static_cast<DWORD>(milliseconds) * static_cast<DWORD>(TimeScale()); }

// A Linux path (as the harness passes it) becomes the Z: path Wine maps it to.
std::string WindowsPath(std::string path) {
  // "/tmp/a.wav" becomes "Z:\tmp\a.wav". A path that does not start with a slash is returned as it
  // is, forward slashes inside it included.
  if (!path.empty() && path[0] == '/') {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    path = "Z:" + path;
  }
  return path;
}

// Input and result of FindTopLevel. A null caption accepts any caption, owner is the window to
// pass over, and found stays null until a dialog matches.
struct FindData {
  DWORD processId;
  const char* caption;
  HWND owner;
  HWND found;
};

// Returning TRUE moves EnumWindows on to the next window, FALSE ends it at the first match.
// Process and class are checked before the caption, because reading the caption sends a message to
// the window.
BOOL CALLBACK FindTopLevel(HWND window, LPARAM param) {
  FindData* data = reinterpret_cast<FindData*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != data->processId || !IsWindowVisible(window) || window == data->owner) return TRUE;
  // #32770 is the system's window class for dialogs, message boxes included.
  if (ClassName(window) != "#32770") return TRUE;
  if (data->caption && Text(window) != data->caption) return TRUE;
  data->found = window;
  return FALSE;
}

struct ChildSearch {
  int id;
  const char* className;
  HWND found;
};

// EnumChildWindows also visits the children of children, so an edit field nested in a combo box is
// reached. Id and class must both match, since nested controls can share an id.
BOOL CALLBACK FindChildById(HWND window, LPARAM param) {
  ChildSearch* search = reinterpret_cast<ChildSearch*>(param);
  if (GetDlgCtrlID(window) == search->id && ClassName(window) == search->className) {
    search->found = window;
  }
  return TRUE;  // keep going: the innermost match is the last one
}

// Appends each static control's text on a line of its own, in enumeration order. Controls without
// text are skipped, so they leave no blank line.
BOOL CALLBACK CollectStatic(HWND window, LPARAM param) {
  std::string* text = reinterpret_cast<std::string*>(param);
  if (ClassName(window) == "Static" || ClassName(window) == "STATIC") {
    std::string t = Text(window);
    if (!t.empty()) {
      if (!text->empty()) *text += "\n";
      *text += t;
    }
  }
  return TRUE;
}

// ---- PNG writing (stored deflate blocks: no compression library needed) -------------

uint32_t Crc32(const unsigned char* data, size_t size, uint32_t crc = 0) {
  // The register is kept inverted outside the loop. The default crc of 0 therefore starts it at
  // all ones, and passing an earlier result continues that sum over further bytes.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the reflected
    // CRC-32 polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG lengths and checksums are stored high byte first: 13 is written as 00 00 00 0D.
void PutBE32(std::vector<unsigned char>& out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

// The length counts the data alone, while the checksum covers the type and the data. An empty
// chunk such as IEND thus has length 0 and a checksum over its four type letters.
void PutChunk(std::vector<unsigned char>& out, const char* type,
              const std::vector<unsigned char>& data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  std::vector<unsigned char> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  PutBE32(out, Crc32(body.data(), body.size()));
}

// Needs width * height * 3 bytes in rgb, top row first. The rows go into one raw buffer, which is
// wrapped as a zlib stream of stored blocks and becomes the single IDAT chunk.
std::vector<unsigned char> EncodePng(int width, int height, const std::vector<unsigned char>& rgb) {
  std::vector<unsigned char> raw;
  for (int y = 0; y < height; ++y) {
    // Every PNG row starts with its filter type; 0 means the bytes are unfiltered. A 2 x 2 image
    // thus makes 2 * (1 + 6) = 14 raw bytes.
    raw.push_back(0);
    raw.insert(raw.end(), rgb.begin() + static_cast<size_t>(y) * width * 3,
               rgb.begin() + static_cast<size_t>(y + 1) * width * 3);
  }
  // The two-byte zlib header: deflate with a 32 KB window. Read as one big-endian number it has to
  // be a multiple of 31, and 0x7801 is.
  std::vector<unsigned char> z = {0x78, 0x01};
  size_t offset = 0;
  // The test stands at the end so that even empty input writes one final block, which a deflate
  // stream must have.
  do {
    size_t n = raw.size() - offset;
    // A stored block has a 16-bit length. 70000 raw bytes are split into a block of 65535 and a
    // last one of 4465.
    if (n > 65535) n = 65535;
    // 1 marks the last block; the type bits above it stay 0 for "stored". The length follows low
    // byte first, then its complement: 4465 (0x1171) is written as 71 11 8E EE.
    z.push_back(offset + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<unsigned char>(n));
    z.push_back(static_cast<unsigned char>(n >> 8));
    z.push_back(static_cast<unsigned char>(~n));
    z.push_back(static_cast<unsigned char>(~n >> 8));
    z.insert(z.end(), raw.begin() + offset, raw.begin() + offset + n);
    offset += n;
  } while (offset < raw.size());
  // Adler-32 over the uncompressed bytes, filter bytes included. A single byte of 97 gives a = 98
  // and b = 98, so 0x00620062. It is stored high byte first, unlike the block lengths.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  PutBE32(z, (b << 16) | a);

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<unsigned char> header;
  PutBE32(header, width);
  PutBE32(header, height);
  // Eight bits per sample, colour type 2 (RGB without alpha), then the standard compression and
  // filter methods and no interlacing.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", {});
  return png;
}

}  // namespace

// Wine answers a face-less, variable-pitch Shift-JIS font request (the panel's font) with
// the first Japanese family it finds, the fixed-width IPA Gothic, whose wider glyphs
// overflow the status boxes. Windows answers with its proportional UI font; the prefix's
// replacement for Arial, the first face Wine tries, gives the same under Wine.
void PreferProportionalJapaneseFont() {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Fonts\\Replacements", 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    // Without the key the font stays as it was, and the run goes on.
    return;
  }
  const char face[] = "IPAPGothic";
  // sizeof counts the terminating zero, which the stored size of a REG_SZ value has to include.
  RegSetValueExA(key, "Arial", 0, REG_SZ, reinterpret_cast<const BYTE*>(face), sizeof(face));
  RegCloseKey(key);
}

// VSA_EXE may be a Linux path, since the result goes through WindowsPath. The default lies one
// folder above this driver's own.
std::string AppPath() { return WindowsPath(EnvOr("VSA_EXE", ProgramDir() + "..\\vsa.exe")); }

// Only joins text and does not look for the file, so name may hold a wildcard, as
// TemporaryWaveFiles passes. When the program's path has no folder, name is returned alone.
std::string ProgramBesideApp(const std::string& name) {
  std::string app = AppPath();
  size_t slash = app.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : app.substr(0, slash + 1)) + name;
}

// The wait is stretched by TimeScale. A program that outlasts it is ended, and the result is -1
// then too, because code is read only after a normal end.
int RunProgram(const std::string& exe, const std::string& arguments, int timeoutMs) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // The quotes keep a path with spaces together as the first argument.
  std::string commandLine = "\"" + exe + "\" " + arguments;
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return -1;
  }
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, Scaled(timeoutMs)) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

bool StartApp(App* app, std::string* error) {
  // Done before the process is created, so that the replacement is in place when the program
  // starts.
  PreferProportionalJapaneseFont();
  std::string exe = AppPath();
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  std::string commandLine = "\"" + exe + "\"";
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  // The program writes its temporary files next to itself; run it from its own folder.
  if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &app->process)) {
    *error = "cannot start " + exe;
    return false;
  }
  // The loop runs while this is null, and StopApp reads it when no window turns up, so it must not
  // keep an old value.
  app->window = nullptr;
  // 200 tries of 50 ms make about 10 seconds, times the scale.
  for (int i = 0; i < 200 * TimeScale() && !app->window; ++i) {
    HWND candidate = nullptr;
    // Each search continues behind the previous candidate, so the windows of other running copies
    // are passed over until one belongs to the process started here.
    while ((candidate = FindWindowExA(nullptr, candidate, "V_S_ANA32GUI", nullptr)) != nullptr) {
      DWORD pid = 0;
      GetWindowThreadProcessId(candidate, &pid);
      if (pid == app->process.dwProcessId && IsWindowVisible(candidate)) {
        app->window = candidate;
        break;
      }
    }
    if (!app->window) Sleep(50);
  }
  if (!app->window) {
    *error = "no window of class V_S_ANA32GUI from " + exe;
    // With no window to close, StopApp waits for the process to end by itself, then terminates it
    // and closes the handles.
    StopApp(app);
    return false;
  }
  // A pointer left over a toolbar button by an earlier run would put its tooltip into
  // every screenshot.
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
  Settle(*app);
  return true;
}

void StopApp(App* app) {
  // The process record is cleared at the end, so a second call returns here.
  if (!app->process.hProcess) return;
  // Posted, not sent, so a prompt the program opens while closing cannot hold the driver; the
  // timeout below deals with it.
  if (app->window && IsWindow(app->window)) PostMessageA(app->window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(app->process.hProcess, Scaled(10000)) != WAIT_OBJECT_0) {
    TerminateProcess(app->process.hProcess, 1);
    WaitForSingleObject(app->process.hProcess, 5000);
  }
  CloseHandle(app->process.hThread);
  CloseHandle(app->process.hProcess);
  app->process = PROCESS_INFORMATION();
  app->window = nullptr;
}

HWND Child(const App& app, int id) { return GetDlgItem(app.window, id); }

// Sends WM_GETTEXT itself, because GetWindowText does not fetch the text of a control in another
// process. The system carries this message's buffer across. Texts are cut at 1023 bytes, and a
// window that does not answer within 5 seconds gives an empty text.
std::string Text(HWND window) {
  char text[1024] = "";
  DWORD_PTR length = 0;
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof(text), reinterpret_cast<LPARAM>(text),
                      SMTO_ABORTIFHUNG, 5000, &length);
  return std::string(text, strnlen(text, sizeof(text)));
}

std::string ControlText(const App& app, int id) { return Text(Child(app, id)); }

std::string ClassName(HWND window) {
  char name[128] = "";
  GetClassNameA(window, name, sizeof(name));
  return name;
}

RECT ClientRectOf(const App& app, HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  // A null source window means screen coordinates. The RECT is passed as two points, its top left
  // and bottom right corners.
  MapWindowPoints(nullptr, app.window, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Looks like a menu command: no notification code and no control handle. A handler that opens a
// modal window would hold this call for its full 10 seconds; PostCommand is for those.
void Command(const App& app, int id) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(app.window, WM_COMMAND, MAKEWPARAM(id, 0), 0, SMTO_NORMAL, 10000, &result);
}

void PostCommand(const App& app, int id) { PostMessageA(app.window, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

// Goes to the main window with the bar's handle in lParam, as a scroll bar control notifies its
// parent. The bar moves only if the handler moves it. The position half of wParam is 0, so this
// suits line and page requests, not thumb positions.
void Scroll(const App& app, int barId, int request) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(app.window, WM_HSCROLL, MAKEWPARAM(request, 0),
                      reinterpret_cast<LPARAM>(Child(app, barId)), SMTO_NORMAL, 10000, &result);
}

int ScrollPos(const App& app, int barId) {
  return static_cast<int>(SendMessageA(Child(app, barId), SBM_GETPOS, 0, 0));
}

// Takes the button's command id, whereas HoverTooltip takes its index in the toolbar.
bool ButtonEnabled(const App& app, int command) {
  return SendMessageA(Child(app, 8196), TB_ISBUTTONENABLED, command, 0) != 0;
}

bool ButtonHidden(const App& app, int command) {
  return SendMessageA(Child(app, 8196), TB_ISBUTTONHIDDEN, command, 0) != 0;
}

namespace {

struct TooltipSearch {
  DWORD processId;
  std::string text;
};

// Stops at the first visible tooltip window of the process. If its text is still empty,
// HoverTooltip asks again.
BOOL CALLBACK FindTooltip(HWND window, LPARAM param) {
  TooltipSearch* search = reinterpret_cast<TooltipSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == search->processId && IsWindowVisible(window) &&
      ClassName(window) == "tooltips_class32") {
    search->text = Text(window);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::string HoverTooltip(const App& app, int buttonIndex) {
  HWND toolbar = Child(app, 8196);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                               app.process.dwProcessId);
  if (!process) return "";
  // The toolbar writes the rectangle through the pointer it gets, and the system does not
  // translate pointers in toolbar messages. The RECT therefore has to lie in the program's memory
  // and is copied back from there.
  void* remote = VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  RECT r = {};
  bool ok = remote && SendMessageA(toolbar, TB_GETITEMRECT, buttonIndex, reinterpret_cast<LPARAM>(remote)) &&
            ReadProcessMemory(process, remote, &r, sizeof(r), nullptr);
  // Freed before ok is tested, so that the failing path releases the memory too.
  if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  if (!ok) return "";
  POINT centre = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(toolbar, &centre);
  // Come in from outside the button so the toolbar sees the mouse enter it.
  SetCursorPos(centre.x, centre.y + 200);
  Sleep(300);
  SetCursorPos(centre.x, centre.y);
  TooltipSearch search = {app.process.dwProcessId, ""};
  // Polls for up to 4 seconds, since a tooltip appears only after the mouse has rested for a
  // while.
  for (int i = 0; i < 40 && search.text.empty(); ++i) {
    Sleep(100);
    EnumWindows(FindTooltip, reinterpret_cast<LPARAM>(&search));
  }
  return search.text;
}

// Keyboard input goes to whichever window has the focus, so the main window is brought to the
// front first. For {VK_CONTROL, 'O'} the order is Ctrl down, O down, O up, Ctrl up.
void PressKeys(const App& app, const std::vector<BYTE>& keys) {
  SetForegroundWindow(app.window);
  Settle(app);
  for (BYTE key : keys) keybd_event(key, 0, 0, 0);
  for (size_t i = keys.size(); i-- > 0;) keybd_event(keys[i], 0, KEYEVENTF_KEYUP, 0);
  Sleep(300);
  Settle(app);
}

bool ClickToolbarButton(const App& app, int command) {
  HWND toolbar = Child(app, 8196);
  // TB_GETITEMRECT wants an index, not a command id; an unknown command gives -1.
  int index = static_cast<int>(SendMessageA(toolbar, TB_COMMANDTOINDEX, command, 0));
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                               app.process.dwProcessId);
  if (!process || index < 0) return false;
  void* remote = VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  RECT r = {};
  bool ok = remote && SendMessageA(toolbar, TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(remote)) &&
            ReadProcessMemory(process, remote, &r, sizeof(r), nullptr);
  if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  if (!ok) return false;
  // The message goes straight to the toolbar, so the point stays in its client coordinates and the
  // real mouse pointer does not move.
  LPARAM point = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  PostMessageA(toolbar, WM_LBUTTONDOWN, MK_LBUTTON, point);
  PostMessageA(toolbar, WM_LBUTTONUP, 0, point);
  return true;
}

void MoveMouseTo(const App& app, int clientX, int clientY) {
  POINT p = {clientX, clientY};
  ClientToScreen(app.window, &p);
  SetCursorPos(p.x, p.y);
  Sleep(200);
  Settle(app);
}

void ClickSelector(const App& app, bool up) {
  HWND selector = Child(app, 8194);
  RECT r;
  GetClientRect(selector, &r);
  // Aims at the middle of the upper or the lower half: in a control 20 pixels high, y is 5 or 15.
  LPARAM point = MAKELPARAM((r.right - r.left) / 2, up ? (r.bottom / 4) : (r.bottom * 3 / 4));
  SendMessageA(selector, WM_LBUTTONDOWN, MK_LBUTTON, point);
  SendMessageA(selector, WM_LBUTTONUP, 0, point);
  Settle(app);
}

void Settle(const App& app) {
  // A sent message is handled only once the program is back in its message loop; the
  // repaint follows from the queue.
  DWORD_PTR result = 0;
  SendMessageTimeoutA(app.window, WM_NULL, 0, 0, SMTO_NORMAL, Scaled(10000), &result);
  UpdateWindow(app.window);
  Sleep(30);
  // The second empty message waits for work the program took up during the pause. Neither result
  // is checked, so a program that does not answer only delays the caller.
  SendMessageTimeoutA(app.window, WM_NULL, 0, 0, SMTO_NORMAL, Scaled(10000), &result);
}

bool DropFiles(const App& app, const std::vector<std::string>& paths) {
  std::vector<unsigned char> block(20, 0);
  block[0] = 20;  // offset of the file list; no point, client area, narrow names
  // Each path ends in a zero and one more zero ends the list: "a.wav" and "b.wav" make 20 + 6 + 6
  // + 1 = 33 bytes.
  for (const std::string& p : paths) {
    block.insert(block.end(), p.begin(), p.end());
    block.push_back(0);
  }
  block.push_back(0);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, app.process.dwProcessId);
  if (!process) return false;
  void* remote = VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  bool ok = remote && WriteProcessMemory(process, remote, block.data(), block.size(), nullptr);
  CloseHandle(process);
  if (!ok) return false;
  // Fixed global memory is addressed by its pointer, so the block serves as the handle.
  PostMessageA(app.window, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0);
  // True means the message was posted, not that the files were taken. The block stays allocated
  // because the program reads it later.
  return true;
}

// Looks at least once, even with a timeout of 0. The unsigned tick difference stays right when the
// counter wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
HWND WaitForDialog(const App& app, const char* caption, int timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    FindData data = {app.process.dwProcessId, caption, app.window, nullptr};
    EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&data));
    if (data.found) return data.found;
    if (GetTickCount() - start >= Scaled(timeoutMs)) return nullptr;
    Sleep(20);
  }
}

bool ConfirmFileDialog(const App& app, HWND dialog, const std::string& path) {
  // 1148 is the file name field of the common file dialogs; the class picks the edit control
  // itself rather than a combo box around it.
  ChildSearch search = {1148, "Edit", nullptr};
  EnumChildWindows(dialog, FindChildById, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return false;
  SendMessageA(search.found, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  // Posted, because confirming may open a further modal window, which would block a sent message.
  // A dialog that stays open makes the loop below run out and return false.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  for (int i = 0; i < 200 * TimeScale(); ++i) {
    if (!IsWindow(dialog)) return true;
    Sleep(50);
  }
  return false;
}

bool OpenThroughDialog(const App& app, const std::string& path, std::string* why) {
  PostCommand(app, 16384);
  // Any dialog of the program is accepted, so none may be open when this function is called.
  HWND dialog = WaitForDialog(app, nullptr, 10000);
  if (!dialog) {
    *why = "no open dialog";
    return false;
  }
  if (!ConfirmFileDialog(app, dialog, path)) {
    *why = "the open dialog did not take " + path;
    return false;
  }
  // The dialog is gone before the program has necessarily finished with the file; this waits until
  // it handles messages again.
  Settle(app);
  return true;
}

// Call this once the conversion has disabled the main window. While the window is still enabled,
// the loop ends at once.
bool WaitForConversionEnd(const App& app, int timeoutMs) {
  DWORD start = GetTickCount();
  while (!IsWindowEnabled(app.window)) {
    if (GetTickCount() - start >= static_cast<DWORD>(timeoutMs)) return false;
    Sleep(50);
  }
  Settle(app);
  return true;
}

std::string MessageBoxText(HWND box) {
  std::string text;
  EnumChildWindows(box, CollectStatic, reinterpret_cast<LPARAM>(&text));
  return text;
}

// Waits up to 5 seconds for the dialog to go and reports nothing, so a caller that depends on it
// has to check the window.
void CloseDialog(HWND dialog, int buttonId) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), 0);
  for (int i = 0; i < 100 && IsWindow(dialog); ++i) Sleep(50);
}

std::string OutputDir() {
  std::string dir = WindowsPath(EnvOr("VSA_E2E_OUT", ""));
  if (dir.empty()) dir = ".";
  // Creates the last folder of the path only. The result is ignored, since the folder usually
  // exists already.
  CreateDirectoryA(dir.c_str(), nullptr);
  if (dir.back() != '\\') dir += '\\';
  return dir;
}

void Screenshot(const App& app, const std::string& name) {
  Settle(app);
  ScreenshotOf(app.window, name);
}

// Copies the window's rectangle from the screen, so whatever lies over the window is in the
// picture too. The result is empty when no bitmap could be made; ScreenshotOf then writes no file.
std::vector<unsigned char> CapturePixels(HWND window, int* width, int* height) {
  RECT r;
  GetWindowRect(window, &r);
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  std::vector<unsigned char> rgb;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = *width;
  // A negative height makes the bitmap's rows run from the top down, the order EncodePng expects.
  info.bmiHeader.biHeight = -*height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, *width, *height, screen, r.left, r.top, SRCCOPY);
    // GDI may still hold the copy in its batch; the pixels must not be read through bits before it
    // is carried out.
    GdiFlush();
    const size_t count = static_cast<size_t>(*width) * *height;
    rgb.resize(count * 3);
    const unsigned char* p = static_cast<const unsigned char*>(bits);
    for (size_t i = 0; i < count; ++i) {
      // The bitmap stores blue, green, red and an unused byte, so 10 20 30 00 becomes 30 20 10.
      rgb[i * 3] = p[i * 4 + 2];
      rgb[i * 3 + 1] = p[i * 4 + 1];
      rgb[i * 3 + 2] = p[i * 4];
    }
    // A bitmap cannot be deleted while it is selected into a device context.
    SelectObject(memory, old);
  }
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return rgb;
}

void ScreenshotOf(HWND window, const std::string& name) {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb = CapturePixels(window, &width, &height);
  if (!rgb.empty()) WriteFileBytes(OutputDir() + name + ".png", EncodePng(width, height, rgb));
}

std::string SourceFile(const std::string& relative) {
  std::string path = WindowsPath(std::string(VSA_SOURCE_DIR) + "/" + relative);
  // WindowsPath changes only paths that start with a slash; this also turns the slashes of a
  // source folder given with a drive letter.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::vector<std::string> TemporaryWaveFiles() {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(ProgramBesideApp("*.wav").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = found.cFileName;
    // 14 digits and ".wav" make 18 characters. Only the digits are tested, not whether they form a
    // real date.
    bool digits = name.size() == 18;
    for (size_t i = 0; digits && i < 14; ++i) digits = name[i] >= '0' && name[i] <= '9';
    if (digits) names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

std::string ScratchDir() {
  static std::string dir;
  if (dir.empty()) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The process id keeps the folders of runs going on at the same time apart.
    dir = std::string(temp) + "vsa_e2e_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(dir.c_str(), nullptr);
  }
  return dir;
}

bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write; its own failure
  // counts because buffered bytes may be written only then.
  return fclose(f) == 0 && ok;
}

// A file that cannot be opened gives the same empty result as an empty file.
std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::vector<unsigned char> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  unsigned char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  return bytes;
}

std::vector<unsigned char> MakeSineWave(int sampleRate, int channels, int frames) {
  auto put16 = [](std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
  };
  auto put32 = [&](std::vector<unsigned char>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
  };
  uint32_t dataBytes = static_cast<uint32_t>(frames) * channels * 2;
  std::vector<unsigned char> out = {'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own 8 header bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36. One second of stereo at 8000 Hz has 32000 data bytes, so 32036 is
  // written here and the file is 32044 bytes long.
  put32(out, 36 + dataBytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(out, 16);
  put16(out, 1);
  put16(out, channels);
  put32(out, sampleRate);
  put32(out, sampleRate * channels * 2);
  put16(out, channels * 2);
  put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put32(out, dataBytes);
  // Samples are interleaved, one per channel in each frame. Channels after the second repeat the
  // second one's sine.
  for (int j = 0; j < frames; ++j) {
    for (int c = 0; c < channels; ++c) {
      // 1 kHz on the first channel, 3 kHz at half level on the second.
      double f = c == 0 ? 1000.0 : 3000.0;
      double a = c == 0 ? 20000.0 : 10000.0;
      int v = static_cast<int>(std::lround(a * std::sin(2.0 * 3.14159265358979 * f * j / sampleRate)));
      // Stored as two's complement, low byte first: at 8000 Hz, frame 2 of the first channel is
      // the peak of 20000 (20 4E), and -20000 is E0 B1.
      put16(out, static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
  }
  return out;
}

}  // namespace e2e
