// Conversion of compressed files into a temporary WAVE file, with the decoding window.
#include <windows.h>

#include "app/app.h"
#include "host/registry.h"

namespace vsa {

namespace {

int PumpForConversion() { return PumpMessages() ? 1 : 0; }

// The decoding window: its abort button stops the conversion at the next block.
INT_PTR CALLBACK DecodeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
    StopConversion();
    DestroyWindow(dialog);
  } else if (message == WM_DESTROY && dialog == g_main.decodeWindow) {
    g_main.decodeWindow = nullptr;
  }
  return FALSE;
}

}  // namespace

void AttachPlugins() {
  RegisterPlugins();
  SetConversionPump(PumpForConversion);
}

void DetachPlugins() { UnregisterPlugins(); }

bool ConvertIfNeeded(const char* path, char* tempName, size_t size) {
  tempName[0] = '\0';
  if (!PrepareConversion(path, tempName, size)) {
    tempName[0] = '\0';
    return true;
  }
  g_main.decodeWindow = CreateDialogParamA(g_main.instance, MAKEINTRESOURCEA(103), g_main.window,
                                           DecodeDialogProc, 0);
  if (g_main.decodeWindow) ShowWindow(g_main.decodeWindow, SW_SHOW);
  EnableWindow(g_main.window, FALSE);
  g_main.converting = true;
  int converted = ConvertToWave(path, tempName);
  g_main.converting = false;
  EnableWindow(g_main.window, TRUE);
  if (g_main.decodeWindow) DestroyWindow(g_main.decodeWindow);
  g_main.decodeWindow = nullptr;
  if (ConversionQuitSeen()) PostQuitMessage(0);
  if (g_main.closeRequested) {
    // The window was closed while decoding; it goes now that nothing is on the stack.
    DeleteTempWave(tempName);
    DestroyWindow(g_main.window);
    return false;
  }
  if (!converted) {
    tempName[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace vsa
