// Entry point and main window of the analyser.
#include <windows.h>

namespace {

// Registers one window class, shows a window of fixed size and runs messages until that window is
// destroyed. WM_DESTROY posts the quit message that ends the loop in WinMain; the other messages
// go to DefWindowProcA.
const char kClassName[] = "V_S_ANA32GUI";
const char kTitle[] = "VELK/SPECTRUM-ANALYZER!";

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = MainWindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  if (!RegisterClassA(&wc)) return 0;
  HWND window = CreateWindowExA(0, kClassName, kTitle, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                CW_USEDEFAULT, CW_USEDEFAULT, 640, 451 + GetSystemMetrics(SM_CYCAPTION), nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 0;
  ShowWindow(window, showCommand);
  UpdateWindow(window);
  MSG msg;
  // GetMessageA gives 0 for WM_QUIT and -1 on an error, so testing for more than 0 ends the loop
  // in both cases.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return static_cast<int>(msg.wParam);
}
