// The main window's state and the operations its handlers share.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstddef>
#include <cstdint>

#include "app/position_rules.h"

namespace vsa {

// Control ids of the panel.
enum {
  ID_PANEL_FRAME = 8192,
  ID_STEP_EDIT = 8193,
  ID_STEP_SELECTOR = 8194,
  ID_POSITION_BAR = 8195,
  ID_TOOLBAR = 8196,
  ID_LEVEL_BAR = 8198,
  ID_SETTINGS_LINE = 8208,
  ID_FORMAT_LINE = 8209,
  ID_TIME_LINE = 8210,
  ID_SAMPLE_LINE = 8211,
  ID_STEP_CAPTION = 8212,
  ID_FILE_LINE = 8213,
  ID_LEVEL_LINE = 8214,
};

// Command ids.
enum {
  CMD_OPEN = 16384,
  CMD_CLOSE = 16385,
  CMD_SAVE_IMAGE = 16386,
  CMD_WINDOW_FUNCTION = 16402,
  CMD_ANALYSIS_WIDTH = 16403,
  CMD_LOG_LINEAR = 16404,
  CMD_CHANNEL = 16405,
  CMD_WAVE_SCALE = 16406,
  CMD_LAYOUT = 16409,
  CMD_UNUSED = 16416,
  CMD_SETTINGS = 16417,
  CMD_PLAY = 16418,
  CMD_STOP = 16419,
  CMD_LIVE_INPUT = 16420,
};

// The system-menu item that issues CMD_LAYOUT (system-menu ids keep their low four
// bits clear).
const UINT kLayoutMenuId = 0x0190;

// First client row below the control panel; the raster is shown from here down.
const int kPanelHeight = 121;

enum { RUN_IDLE = 0, RUN_PLAYBACK = 1, RUN_LIVE = 2 };

struct MainWindowState {
  HINSTANCE instance;
  HWND window;
  HFONT controlFont;
  HACCEL accelerators;
  int clientWidth;           // pixels, refreshed on every size change
  int clientHeight;
  int runMode;               // RUN_IDLE, RUN_PLAYBACK or RUN_LIVE
  uint32_t customStep;       // frames typed into the step box, 0 for none
  int32_t stepTable[16];     // ascending steps in frames
  int stepCount;
  HWND decodeWindow;         // the decoding window while a conversion runs
  bool converting;           // a conversion is on the stack
  bool closeRequested;       // the window was closed during a conversion
  PositionBar positionBar;   // how the open file's frames map onto the position bar
  uint64_t positionFrame;    // the frame the position bar stands for
};

extern MainWindowState g_main;

inline HWND Control(int id) { return GetDlgItem(g_main.window, id); }

// main_window.cpp
void InvalidateDisplay();
bool PumpMessages();

// commands.cpp
void OnCommand(int id, int code, HWND control);
LRESULT OnNotify(int controlId, NMHDR* notification);
void OnHScroll(int request, HWND scrollBar);
void WriteSettingsLine();
void WriteLevelLine(int position);
void UpdatePositionLines(uint64_t frame);
// Moves the position bar to frame (on its scale) and shows it in the status lines.
void ShowPosition(uint64_t frame);
void BuildStepTable(uint32_t sampleRate);

// settings_dialog.cpp
// The settings dialog; OK stores its values and repaints.
void OnSettingsCommand();

// readout_overlay.cpp
// The cursor readout over the picture: mouse tracking, and the drawing on top of the
// copied raster (the raster itself never holds it).
void OnDisplayMouseMove(int x, int y);
void OnDisplayMouseLeave();
bool ReadoutShown();
// Draws the readout into a DC whose row 0 is client row originY.
void DrawReadout(HDC dc, int originY);

// conversion.cpp
void AttachPlugins();
void DetachPlugins();
// For a file that needs decoding, converts it into the host's temporary WAVE file
// (TemporaryWavePath) while the decoding window is shown. False when a conversion failed.
bool ConvertIfNeeded(const char* path);

// flows.cpp
// True when the source is open for analysis.
bool OpenSource(const char* pathOrNullForLive);
void ResetDisplay();
void SetToolbarState(int mode, bool running);
void StopRunning();
void OnOpenCommand();
void OnDropFiles(HDROP drop);
void OnSaveImageCommand();
void OnPlayCommand();
void OnStopCommand();
void OnLiveInputCommand();

}  // namespace vsa
