// Entry point and main window: class, controls, message loop and the window procedure.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "analysis/display.h"
#include "analysis/painter.h"
#include "analysis/raster.h"
#include "app/app.h"
#include "audio/capture.h"
#include "audio/playback.h"
#include "host/conversion.h"
#include "host/registry.h"

namespace vsa {

// Builds the analyser's window and hands its messages to the rest of the program. Creating the
// window in WinMain enters MainWindowProc with WM_CREATE, where OnCreate makes the controls,
// starts the display and attaches the plug-ins; OnDestroy takes that down again. The picture is
// kept as a raster, which OnPaint copies below the control panel after InvalidateDisplay has asked
// for it. g_main carries the handles, client size and run mode that these functions share with the
// other window code. During a conversion PumpMessages stands in for the main loop.
MainWindowState g_main;

namespace {

const char kClassName[] = "V_S_ANA32GUI";
const char kTitle[] = "VELK/SPECTRUM-ANALYZER!";

struct ControlSpec {
  int id;
  const char* className;
  const char* text;
  DWORD style;
  DWORD exStyle;
  int x, y, width, height;
};

// Positions are client pixels. The toolbar has no size here because TB_AUTOSIZE gives it one at
// the end of SetUpToolbar.
const ControlSpec kControls[] = {
    {ID_PANEL_FRAME, "BUTTON", "操作", BS_GROUPBOX, 0, 7, 34, 622, 82},
    {ID_STEP_EDIT, "EDIT", "", ES_NUMBER | ES_RIGHT, WS_EX_CLIENTEDGE, 540, 67, 56, 22},
    {ID_STEP_SELECTOR, UPDOWN_CLASSA, "", UDS_ALIGNRIGHT | UDS_NOTHOUSANDS, 0, 600, 67, 40, 22},
    {ID_POSITION_BAR, "SCROLLBAR", "", SBS_HORZ, 0, 16, 68, 420, 20},
    {ID_TOOLBAR, TOOLBARCLASSNAMEA, "", WS_BORDER | TBSTYLE_TOOLTIPS, 0, 0, 0, 0, 0},
    {ID_SETTINGS_LINE, "STATIC", "", 0, 8, 280, 10, 350, 14},
    {ID_FORMAT_LINE, "STATIC", "", 0, 0, 16, 50, 180, 14},
    {ID_TIME_LINE, "STATIC", "", 0, 0, 448, 50, 168, 14},
    {ID_SAMPLE_LINE, "STATIC", "", 0, 0, 208, 50, 228, 14},
    {ID_STEP_CAPTION, "STATIC", "サンプル移動量", 0, 0, 448, 72, 88, 22},
    {ID_FILE_LINE, "STATIC", "", 0, 0, 16, 94, 420, 14},
    {ID_LEVEL_LINE, "STATIC", "レベル調整", 0, 0, 448, 94, 88, 14},
    {ID_LEVEL_BAR, "SCROLLBAR", "", SBS_HORZ, 0, 540, 92, 76, 18},
};

// Toolbar buttons in order; image -1 is a separator.
struct ButtonSpec {
  int image;
  int command;
  BYTE state;
};

// SetUpToolbar writes the row count, 16, as a literal in its array, its loop and its
// TB_ADDBUTTONSA call, so a new row means changing all three. Play and Stop start greyed with
// state 0: OpenSource enables Play for an opened file, SetToolbarState enables Stop during a run.
const ButtonSpec kButtons[] = {
    {0, CMD_OPEN, TBSTATE_ENABLED},
    {1, CMD_CLOSE, TBSTATE_ENABLED},
    {-1, 0, 0},
    {2, CMD_SAVE_IMAGE, TBSTATE_ENABLED},
    {-1, 0, 0},
    {3, CMD_WINDOW_FUNCTION, TBSTATE_ENABLED},
    {4, CMD_ANALYSIS_WIDTH, TBSTATE_ENABLED},
    {5, CMD_LOG_LINEAR, TBSTATE_ENABLED},
    {6, CMD_CHANNEL, TBSTATE_ENABLED},
    {7, CMD_WAVE_SCALE, TBSTATE_ENABLED},
    {8, CMD_UNUSED, TBSTATE_HIDDEN},
    {-1, 0, 0},
    {9, CMD_SETTINGS, TBSTATE_ENABLED},
    {10, CMD_PLAY, 0},
    {11, CMD_STOP, 0},
    {12, CMD_LIVE_INPUT, TBSTATE_ENABLED},
};

// The font of the status texts: the description of the raster's label font.
HFONT CreateControlFont() {
  LOGFONTA font = {};
  font.lfHeight = 12;
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = SHIFTJIS_CHARSET;
  font.lfPitchAndFamily = VARIABLE_PITCH;
  return CreateFontIndirectA(&font);
}

// Runs once with the new font and again from OnDestroy with a stock font. The loop covers the ids
// from ID_SETTINGS_LINE to ID_LEVEL_LINE, so a status text gets the font only if its id lies in
// that range.
void SetPanelFont(HFONT font) {
  SendMessageA(Control(ID_PANEL_FRAME), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  // The step box too: in the system font a five-digit step (11025 and up) does not fit.
  SendMessageA(Control(ID_STEP_EDIT), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  for (int id = ID_SETTINGS_LINE; id <= ID_LEVEL_LINE; ++id) {
    SendMessageA(Control(id), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
}

void SetUpScrollBar(int id, int maximum) {
  SCROLLINFO info = {};
  info.cbSize = sizeof(info);
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  info.nMax = maximum;
  // The highest position a scroll bar reaches is nMax - (nPage - 1). With a page of 1 that is nMax
  // itself, so the level bar runs over the full 0 to 63.
  info.nPage = 1;
  info.nPos = 0;
  SetScrollInfo(Control(id), SB_CTL, &info, TRUE);
}

void SetUpToolbar(HINSTANCE instance) {
  HWND toolbar = Control(ID_TOOLBAR);
  SendMessageA(toolbar, TB_BUTTONSTRUCTSIZE, 20, 0);
  // With the settings button shown the default 23-pixel buttons would push the last one
  // under the settings line (x = 280); 21 pixels keep the whole row left of it.
  SendMessageA(toolbar, TB_SETPADDING, 0, MAKELPARAM(5, 6));
  TBADDBITMAP strip = {};
  strip.hInst = instance;
  strip.nID = 101;
  SendMessageA(toolbar, TB_ADDBITMAP, 16, reinterpret_cast<LPARAM>(&strip));
  TBBUTTON buttons[16] = {};
  for (int i = 0; i < 16; ++i) {
    const ButtonSpec& button = kButtons[i];
    if (button.image < 0) {
      buttons[i].fsStyle = TBSTYLE_SEP;
    } else {
      buttons[i].iBitmap = button.image;
      buttons[i].idCommand = button.command;
      buttons[i].fsState = button.state;
      buttons[i].fsStyle = TBSTYLE_BUTTON;
    }
  }
  SendMessageA(toolbar, TB_ADDBUTTONSA, 16, reinterpret_cast<LPARAM>(buttons));
  SendMessageA(toolbar, TB_SETBUTTONSIZE, 0, MAKELPARAM(21, 22));
  SendMessageA(toolbar, TB_AUTOSIZE, 0, 0);
}

// OnPaint, InvalidateDisplay and the readout work from this stored size, so it must be read again
// after each size change and before the raster is resized.
void ReadClientSize() {
  RECT client;
  GetClientRect(g_main.window, &client);
  g_main.clientWidth = client.right - client.left;
  g_main.clientHeight = client.bottom - client.top;
}

void ResizeDisplayToClient() {
  int height = g_main.clientHeight - kPanelHeight;
  // A client area no taller than the panel would give a height of zero or less; the raster then
  // keeps one row.
  ResizeRaster(g_main.clientWidth, height > 0 ? height : 1);
}

// The standard/enlarged switch has no toolbar button: the window menu offers it.
void AddLayoutMenuItem() {
  // FALSE returns this window's own copy of the menu, which may be changed. Its items arrive as
  // WM_SYSCOMMAND, not WM_COMMAND. The Ctrl+E in the label is only text; the key itself works
  // through the accelerator table made in WinMain.
  HMENU menu = GetSystemMenu(g_main.window, FALSE);
  if (!menu) return;
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, kLayoutMenuId, "標準、拡大の切り替え\tCtrl+E");
}

void OnCreate(HWND window, const CREATESTRUCTA* create) {
  // CreateWindowExA has not yet returned to WinMain at this point, so the handle is stored first
  // for the helpers below that read g_main.window.
  g_main.window = window;
  HINSTANCE instance = create->hInstance;
  for (const ControlSpec& control : kControls) {
    CreateWindowExA(control.exStyle, control.className, control.text, WS_CHILD | WS_VISIBLE | control.style,
                    control.x, control.y, control.width, control.height, window,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance, nullptr);
  }
  g_main.controlFont = CreateControlFont();
  SetPanelFont(g_main.controlFont);
  // A range of 0 to 0 until a file is open; OpenSource then sets the real one from the frame
  // count.
  SetUpScrollBar(ID_POSITION_BAR, 0);
  SetUpScrollBar(ID_LEVEL_BAR, 63);
  SetUpToolbar(instance);
  AddLayoutMenuItem();
  ReadClientSize();
  DisplayStartup();
  ResizeDisplayToClient();
  SetCaptureWindow(reinterpret_cast<intptr_t>(window));
  g_main.runMode = RUN_IDLE;
  WriteSettingsLine();
  WriteLevelLine(0);
  ResetDisplay();
  AttachPlugins();
}

// The order matters: StopRunning closes the playback or capture device first, and ResetDisplay
// still repaints, so it has to come before DisplayShutdown.
void OnDestroy() {
  StopRunning();
  ResetDisplay();
  DisplayShutdown();
  // The child windows still exist during the parent's WM_DESTROY, so they are moved to a stock
  // font before the one they use is deleted.
  SetPanelFont(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
  if (g_main.controlFont) DeleteObject(g_main.controlFont);
  g_main.controlFont = nullptr;
  DetachPlugins();
}

// Without a readout the raster goes straight to the window. With one, raster and readout are put
// together in a memory bitmap and copied over in one step. If that bitmap cannot be made, the
// target stays the window and the picture appears without the readout.
void OnPaint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  const Raster& raster = GetRaster();
  int height = g_main.clientHeight - kPanelHeight;
  if (raster.bits && raster.info && height > 0) {
    int width = g_main.clientWidth < raster.width ? g_main.clientWidth : raster.width;
    if (height > raster.height) height = raster.height;
    // Bottom-up rows: the top-left corner of the picture lies height rows above the
    // bitmap's last row.
    HDC target = dc;
    int targetY = kPanelHeight;
    HDC memory = nullptr;
    HBITMAP buffer = nullptr;
    HGDIOBJ old = nullptr;
    if (ReadoutShown()) {
      // The readout goes over a copy, assembled off screen so that it does not flicker.
      memory = CreateCompatibleDC(dc);
      buffer = memory ? CreateCompatibleBitmap(dc, width, height) : nullptr;
      if (buffer) {
        old = SelectObject(memory, buffer);
        target = memory;
        targetY = 0;
      }
    }
    // With a raster of 400 rows and 300 visible ones the source starts at row 100 from the bottom,
    // so the lowest 100 rows are cut off and the top of the picture stays in place.
    SetDIBitsToDevice(target, 0, targetY, width, height, 0, raster.height - height, 0,
                      raster.height, raster.bits, reinterpret_cast<const BITMAPINFO*>(raster.info),
                      DIB_RGB_COLORS);
    if (target == memory) {
      // The memory bitmap begins at the display's first row, not the window's; passing
      // kPanelHeight as origin makes DrawReadout subtract the panel from its rows.
      DrawReadout(memory, kPanelHeight);
      BitBlt(dc, 0, kPanelHeight, width, height, memory, 0, 0, SRCCOPY);
      // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
      SelectObject(memory, old);
    }
    if (buffer) DeleteObject(buffer);
    if (memory) DeleteDC(memory);
  }
  EndPaint(window, &paint);
}

void OnWindowPosChanged(HWND window, WINDOWPOS* position) {
  // Moves and changes of stacking order leave the raster as it is.
  if (position->flags & SWP_NOSIZE) return;
  SendMessageA(Control(ID_TOOLBAR), WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(position));
  ReadClientSize();
  ResizeDisplayToClient();
  Repaint();
  InvalidateDisplay();
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      OnCreate(window, reinterpret_cast<const CREATESTRUCTA*>(lParam));
      return 0;
    case WM_DESTROY:
      OnDestroy();
      PostQuitMessage(0);
      return 0;
    case WM_SETFOCUS:
      return 0;
    case WM_PAINT:
      OnPaint(window);
      return 0;
    case WM_CLOSE:
      if (g_main.converting) {
        // Plug-ins and display must outlive the conversion that uses them.
        g_main.closeRequested = true;
        // The window is not destroyed here: ConvertIfNeeded sees closeRequested after the decoder
        // has returned and destroys it then.
        StopConversion();
        return 0;
      }
      DestroyWindow(window);
      return 0;
    case WM_WINDOWPOSCHANGED:
      OnWindowPosChanged(window, reinterpret_cast<WINDOWPOS*>(lParam));
      return 0;
    case WM_NOTIFY:
      return OnNotify(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam));
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command itself, so they are masked off;
      // kLayoutMenuId must have them clear to match.
      if ((wParam & 0xFFF0) == kLayoutMenuId) {
        OnCommand(CMD_LAYOUT, 0, nullptr);
        return 0;
      }
      break;
    case WM_HSCROLL:
      OnHScroll(LOWORD(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_MOUSEMOVE:
      // The coordinates are signed: 0xFFFF has to become -1, not 65535.
      OnDisplayMouseMove(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
      return 0;
    case WM_MOUSELEAVE:
      OnDisplayMouseLeave();
      return 0;
    case WM_LBUTTONDOWN:
      // A click on the window takes the keyboard focus away from the step box.
      SetFocus(window);
      return 0;
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wParam));
      return 0;
    case UM_PLAYBACK_END:
      if (g_main.runMode == RUN_PLAYBACK) StopRunning();
      return 0;
    case UM_PLAYBACK_POS:
      // A position message left over from a run that has ended must not move the display.
      if (g_main.runMode != RUN_PLAYBACK) return 0;
      ShowPosition(static_cast<uint32_t>(lParam));
      Repaint();
      InvalidateDisplay();
      return 0;
    case UM_CAPTURE_DATA:
      if (g_main.runMode != RUN_LIVE) return 0;
      UpdatePositionLines(static_cast<uint32_t>(lParam));
      Repaint();
      InvalidateDisplay();
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

bool TranslateKeys(MSG* msg) {
  return g_main.accelerators && TranslateAcceleratorA(g_main.window, g_main.accelerators, msg);
}

}  // namespace

// Only the area below the panel is marked, and without erasing, since a background fill before
// each copy would flicker.
void InvalidateDisplay() {
  RECT area = {0, kPanelHeight, g_main.clientWidth, g_main.clientHeight};
  InvalidateRect(g_main.window, &area, FALSE);
}

// Empties the queue without waiting, so the conversion goes on as soon as no message is left.
// Accelerators are not translated here, so Ctrl+E does nothing meanwhile.
bool PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // This takes WM_QUIT out of the queue, where the main loop would miss it. The false result
    // reports it, and ConvertIfNeeded posts it again when ConversionQuitSeen says so.
    if (msg.message == WM_QUIT) return false;
    // Gives the decoding window its dialog keys, such as Escape for its abort button.
    if (g_main.decodeWindow && IsDialogMessageA(g_main.decodeWindow, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return true;
}

}  // namespace vsa

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  using namespace vsa;
  g_main.instance = instance;
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
  // The toolbar and up-down classes must be registered before OnCreate makes controls of them.
  InitCommonControlsEx(&controls);

  WNDCLASSA wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = MainWindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(instance, "VSA_ICON");
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  if (!RegisterClassA(&wc)) return 0;

  ACCEL keys[] = {{FVIRTKEY | FCONTROL, 'E', CMD_LAYOUT}};
  g_main.accelerators = CreateAcceleratorTableA(keys, 1);

  // WS_EX_ACCEPTFILES is what brings WM_DROPFILES to the window. The caption height is added to
  // the outer height, so a taller caption does not shrink the client area.
  HWND window = CreateWindowExA(WS_EX_ACCEPTFILES | WS_EX_DLGMODALFRAME, kClassName, kTitle,
                                WS_VISIBLE | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
                                CW_USEDEFAULT, 640, 451 + GetSystemMetrics(SM_CYCAPTION), nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 0;
  ShowWindow(window, showCommand);
  UpdateWindow(window);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    // A translated key has already been sent to the window as CMD_LAYOUT and must not be
    // dispatched a second time.
    if (TranslateKeys(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (g_main.accelerators) DestroyAcceleratorTable(g_main.accelerators);
  return static_cast<int>(msg.wParam);
}
