// Conversion of compressed files into a temporary WAVE file, with the decoding window.
#include <windows.h>

#include "app/app.h"
#include "host/conversion.h"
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

// The decoding window stands while the conversion runs, the main window disabled.
void ShowDecodeWindow(const char*) {
  g_main.decodeWindow = CreateDialogParamA(g_main.instance, MAKEINTRESOURCEA(103), g_main.window,
                                           DecodeDialogProc, 0);
  if (g_main.decodeWindow) ShowWindow(g_main.decodeWindow, SW_SHOW);
  EnableWindow(g_main.window, FALSE);
  g_main.converting = true;
}

void HideDecodeWindow() {
  g_main.converting = false;
  EnableWindow(g_main.window, TRUE);
  if (g_main.decodeWindow) DestroyWindow(g_main.decodeWindow);
  g_main.decodeWindow = nullptr;
}

}  // namespace

void AttachPlugins() {
  RegisterPlugins();
  SetConversionPump(PumpForConversion);
}

void DetachPlugins() { UnregisterPlugins(); }

bool ConvertIfNeeded(const char* path) {
  const ConversionNotice notice = {ShowDecodeWindow, HideDecodeWindow};
  const int prepared = PrepareAnalysisFile(path, &notice, WINDOW_CONVERSION_MAX_BYTES);
  if (prepared == ANALYSIS_FILE_AS_IS) return true;
  if (ConversionQuitSeen()) PostQuitMessage(0);
  if (g_main.closeRequested) {
    // The window was closed while decoding; it goes now that nothing is on the stack.
    ReleaseAnalysisFile();
    DestroyWindow(g_main.window);
    return false;
  }
  return prepared == ANALYSIS_FILE_CONVERTED;
}

}  // namespace vsa
