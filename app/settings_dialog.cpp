// The settings dialog (template 102): frequency range, amplitude scale and the
// normalisation reference. OK stores them and repaints; Cancel leaves everything alone.
#include <windows.h>

#include <cstdio>

#include "analysis/analysis_state.h"
#include "analysis/painter.h"
#include "app/app.h"
#include "app/settings_rules.h"

namespace vsa {
namespace {

// Control ids of template 102 (resources/vsa.rc).
enum {
  IDC_CUSTOM_RANGE = 1001,
  IDC_RANGE_LOW = 1002,
  IDC_RANGE_HIGH = 1003,
  IDC_SCALE_LINEAR = 1011,  // 1011..1013 follow ampScale 0..2
  IDC_NORM_PEAK = 1021,     // 1021..1023 follow normalization 0..2
};

// Only the enabled state changes, so the typed text survives switching the box off and on again.
void ShowRangeEdits(HWND dialog) {
  BOOL on = IsDlgButtonChecked(dialog, IDC_CUSTOM_RANGE) == BST_CHECKED;
  EnableWindow(GetDlgItem(dialog, IDC_RANGE_LOW), on);
  EnableWindow(GetDlgItem(dialog, IDC_RANGE_HIGH), on);
}

// Anything outside 0..2 becomes 1, not the nearest end: both -1 and 7 give 1. This keeps the id
// passed to CheckRadioButton inside its group of three.
int Clamp02(int32_t v) { return v < 0 || v > 2 ? 1 : v; }

void Fill(HWND dialog) {
  const AnalysisSettings s = GetSettings();
  CheckDlgButton(dialog, IDC_CUSTOM_RANGE, s.customRange != 0 ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemInt(dialog, IDC_RANGE_LOW, static_cast<UINT>(s.rangeLow), TRUE);
  SetDlgItemInt(dialog, IDC_RANGE_HIGH, static_cast<UINT>(s.rangeHigh), TRUE);
  CheckRadioButton(dialog, IDC_SCALE_LINEAR, IDC_SCALE_LINEAR + 2, IDC_SCALE_LINEAR + Clamp02(s.ampScale));
  CheckRadioButton(dialog, IDC_NORM_PEAK, IDC_NORM_PEAK + 2, IDC_NORM_PEAK + Clamp02(s.normalization));
  // Must follow the CheckDlgButton call above, because it reads the box's state back from the
  // dialog.
  ShowRangeEdits(dialog);
}

// Returns the offset of the checked button from first, which is the value stored in the settings.
// With none checked, the caller's fallback keeps the old value.
int CheckedOf(HWND dialog, int first, int fallback) {
  for (int i = 0; i < 3; ++i)
    if (IsDlgButtonChecked(dialog, first + i) == BST_CHECKED) return i;
  return fallback;
}

// Stores the dialog's values; false (dialog stays open) when the range is not usable.
bool Store(HWND dialog) {
  // Starting from the current settings preserves whatever the dialog does not set, including the
  // old range limits when the custom range is off.
  AnalysisSettings s = GetSettings();
  const AnalysisSummary summary = GetSummary();
  const bool custom = IsDlgButtonChecked(dialog, IDC_CUSTOM_RANGE) == BST_CHECKED;
  if (custom) {
    char low[32] = "", high[32] = "";
    GetDlgItemTextA(dialog, IDC_RANGE_LOW, low, sizeof low);
    GetDlgItemTextA(dialog, IDC_RANGE_HIGH, high, sizeof high);
    const int32_t limit = RangeLimitHz(summary.dataBytes, summary.sampleRate);
    if (!CheckRange(low, high, limit, &s.rangeLow, &s.rangeHigh)) {
      char text[256];
      snprintf(text, sizeof text,
               "周波数範囲が正しくありません。\n下限と上限には 1 から %d までの整数 (Hz) を、"
               "下限が上限より小さくなるように入力してください。",
               static_cast<int>(limit));
      MessageBoxA(dialog, text, "error", MB_OK | MB_ICONEXCLAMATION);
      // Point at the value that is wrong: the low one unless it would fit.
      int32_t lo = 0;
      // With a limit of 22050, low 500 and high 30000 select the high field. A low of 22050 is
      // itself at fault, since no higher value is allowed. For 5000 and 400 the low value fits, so
      // the high field is selected.
      const bool lowFits = ParseHertz(low, &lo) && lo >= 1 && lo < limit;
      HWND edit = GetDlgItem(dialog, lowFits ? IDC_RANGE_HIGH : IDC_RANGE_LOW);
      SetFocus(edit);
      SendMessageA(edit, EM_SETSEL, 0, -1);
      return false;
    }
  }
  s.customRange = custom ? 1 : 0;
  s.ampScale = CheckedOf(dialog, IDC_SCALE_LINEAR, s.ampScale);
  s.normalization = CheckedOf(dialog, IDC_NORM_PEAK, s.normalization);
  // Reached only after the range check has passed, so a rejected entry changes no setting, not
  // even the radio choices.
  SetSettings(s);
  return true;
}

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      Fill(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_CUSTOM_RANGE:
          ShowRangeEdits(dialog);
          return TRUE;
        case IDOK:
          if (Store(dialog)) EndDialog(dialog, IDOK);
          return TRUE;
        // Esc and the close box arrive here too, as the dialog manager turns them into IDCANCEL.
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

void OnSettingsCommand() {
  INT_PTR result = DialogBoxParamA(g_main.instance, MAKEINTRESOURCEA(102), g_main.window, SettingsDialogProc, 0);
  // The call is modal, so on IDOK Store has already saved the settings. A dialog that could not be
  // created returns 0 or -1 and is treated like Cancel.
  if (result != IDOK) return;
  Repaint();
  InvalidateDisplay();
  WriteSettingsLine();
}

}  // namespace vsa
