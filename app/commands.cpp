// Commands, notifications and scrolling: the display settings, the position and level
// scroll bars, the step selector and the status lines.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>

#include "analysis/painter.h"
#include "analysis/analysis_state.h"
#include "app/app.h"
#include "app/step_rules.h"
#include "audio/playback.h"

namespace vsa {

namespace {

const char* const kWindowNames[4] = {"ハニング", "ハミング", "ブラックマン", "方形"};

struct Tooltip {
  int command;
  const char* text;
};

const Tooltip kTooltips[] = {
    {CMD_OPEN, "WAVEファイルを開く"},
    {CMD_CLOSE, "WAVEファイルを閉じる"},
    {CMD_SAVE_IMAGE, "結果を画像として保存する"},
    {CMD_WINDOW_FUNCTION, "窓関数の切り替え"},
    {CMD_ANALYSIS_WIDTH, "解析幅の切り替え"},
    {CMD_LOG_LINEAR, "対数、リニア表示の切り替え"},
    {CMD_CHANNEL, "解析チャンネルの切り替え"},
    {CMD_WAVE_SCALE, "波形の描画倍率の切り替え"},
    {CMD_LAYOUT, "標準、拡大の切り替え"},
    {CMD_SETTINGS, "設定変更"},
    {CMD_PLAY, "再生"},
    {CMD_STOP, "停止"},
    {CMD_LIVE_INPUT, "入力解析"},
};

const char* TooltipText(int command) {
  for (const Tooltip& tip : kTooltips) {
    if (tip.command == command) return tip.text;
  }
  return nullptr;
}

// SetWindowPos takes the outer size, so the caption height is added to a fixed height: with a
// 23-pixel caption the window becomes 640 x 474, or 800 x 594 enlarged. SWP_NOMOVE makes the two
// zero coordinates ignored.
void ResizeForLayout(int enlarged) {
  int caption = GetSystemMetrics(SM_CYCAPTION);
  int width = enlarged ? 800 : 640;
  int height = (enlarged ? 571 : 451) + caption;
  SetWindowPos(g_main.window, nullptr, 0, 0, width, height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ChangeSetting(int command) {
  AnalysisSettings settings = GetSettings();
  AnalysisSummary summary = GetSummary();
  switch (command) {
    case CMD_WINDOW_FUNCTION:
      settings.window = (settings.window + 1) % 4;
      break;
    case CMD_ANALYSIS_WIDTH:
      settings.widthLog2 += 1;
      if (settings.widthLog2 > ANALYSIS_MAX_WIDTH_LOG2) settings.widthLog2 = ANALYSIS_MIN_WIDTH_LOG2;
      break;
    case CMD_LOG_LINEAR:
      settings.logAxis = settings.logAxis == 1 ? 0 : 1;
      break;
    case CMD_CHANNEL:
      settings.channel += 1;
      // Wraps to 0 after the file's last channel: a stereo file cycles 0, 1, 2, 0.
      if (settings.channel > static_cast<int32_t>(summary.channels)) settings.channel = 0;
      break;
    case CMD_WAVE_SCALE:
      // Cycles through 1 to 8 and never yields 0: 3 becomes 4, and 8 becomes 8 % 8 + 1 = 1.
      settings.waveScale = (settings.waveScale % 8) + 1;
      break;
    case CMD_LAYOUT:
      settings.enlarged = settings.enlarged ? 0 : 1;
      ResizeForLayout(settings.enlarged);
      break;
  }
  // The edits exist only in the local copy until this call, so it must precede Repaint and
  // WriteSettingsLine, which fetches the settings afresh.
  SetSettings(settings);
  Repaint();
  InvalidateDisplay();
  WriteSettingsLine();
  if (command == CMD_ANALYSIS_WIDTH) UpdatePositionLines(g_main.positionFrame);
}

void OnStepEditChanged() {
  char text[129];
  GetWindowTextA(Control(ID_STEP_EDIT), text, sizeof(text));
  uint32_t value;
  // Text that does not parse leaves the previous custom step in force. A typed 0 means no custom
  // step, and scrolling falls back to the selector's table entry.
  if (ParseNumber(text, &value)) g_main.customStep = value;
}

void ShowStep(int32_t frames) {
  char text[16];
  FormatInt(frames, text);
  SetWindowTextA(Control(ID_STEP_EDIT), text);
}

int64_t ClampScroll(int64_t position, int64_t minimum, int64_t highest) {
  if (position < minimum) position = minimum;
  if (position > highest) position = highest;
  return position;
}

// New position for a scroll request, or -1 when the request does nothing.
int64_t ScrollTarget(int request, const SCROLLINFO& info, int64_t line) {
  int64_t position = info.nPos;
  switch (request) {
    case SB_LINELEFT: position -= line; break;
    case SB_LINERIGHT: position += line; break;
    case SB_PAGELEFT: position -= 10 * line; break;
    case SB_PAGERIGHT: position += 10 * line; break;
    case SB_THUMBTRACK: position = info.nTrackPos; break;
    // Releasing the thumb arrives as another request and ends here, the drag having been followed
    // through SB_THUMBTRACK. Real targets are clamped to 0 or more, so -1 cannot be mistaken for a
    // position.
    default: return -1;
  }
  // The page takes up part of the range: nMax 99 with nPage 10 gives 90 as the highest position.
  // nPage is unsigned, so the 64-bit casts let a page larger than the range come out negative and
  // be caught below.
  int64_t highest = static_cast<int64_t>(info.nMax) - static_cast<int64_t>(info.nPage) + 1;
  return ClampScroll(position, 0, highest < 0 ? 0 : highest);
}

// The frame a position bar request leads to, or false when it does nothing. Steps go in
// frames from the frame shown; a dragged thumb goes by the bar's scale.
bool PositionTarget(int request, const SCROLLINFO& info, int64_t line, uint64_t* frame) {
  const PositionBar& bar = g_main.positionBar;
  switch (request) {
    case SB_LINELEFT: *frame = MoveOnBar(bar, g_main.positionFrame, -line); return true;
    case SB_LINERIGHT: *frame = MoveOnBar(bar, g_main.positionFrame, line); return true;
    case SB_PAGELEFT: *frame = MoveOnBar(bar, g_main.positionFrame, -10 * line); return true;
    case SB_PAGERIGHT: *frame = MoveOnBar(bar, g_main.positionFrame, 10 * line); return true;
    case SB_THUMBTRACK: *frame = FrameOfBarUnit(bar, info.nTrackPos); return true;
    default: return false;
  }
}

}  // namespace

void OnCommand(int id, int code, HWND control) {
  switch (id) {
    case ID_STEP_EDIT:
      if (code == EN_CHANGE) OnStepEditChanged();
      break;
    case CMD_OPEN: OnOpenCommand(); break;
    case CMD_CLOSE: ResetDisplay(); break;
    case CMD_SAVE_IMAGE: OnSaveImageCommand(); break;
    case CMD_WINDOW_FUNCTION:
    case CMD_ANALYSIS_WIDTH:
    case CMD_LOG_LINEAR:
    case CMD_CHANNEL:
    case CMD_WAVE_SCALE:
    case CMD_LAYOUT:
      ChangeSetting(id);
      break;
    case CMD_SETTINGS:
      OnSettingsCommand();
      break;
    case CMD_PLAY: OnPlayCommand(); break;
    case CMD_STOP: OnStopCommand(); break;
    case CMD_LIVE_INPUT: OnLiveInputCommand(); break;
  }
}

LRESULT OnNotify(int controlId, NMHDR* notification) {
  // Tooltip requests carry the tooltip control's own id rather than the toolbar's, so they get
  // past this test.
  if (!notification || controlId == ID_TOOLBAR) return 0;
  if (notification->idFrom == ID_STEP_SELECTOR && notification->code == UDN_DELTAPOS) {
    NMUPDOWN* change = reinterpret_cast<NMUPDOWN*>(notification);
    if (g_main.stepCount <= 0) return 0;
    int index = ChooseStepIndex(g_main.stepTable, g_main.stepCount, g_main.customStep, change->iPos,
                                change->iDelta);
    // The control adds the delta itself once we allow the change: steer it to the index.
    change->iDelta = index - change->iPos;
    ShowStep(g_main.stepTable[index]);
    // Must follow ShowStep: setting the edit text raises EN_CHANGE, and OnStepEditChanged then
    // stores the shown number as a custom step. Clearing it afterwards leaves the selector's table
    // entry in charge.
    g_main.customStep = 0;
    return 0;
  }
  // The toolbar's tooltips may ask in either character set.
  if (notification->code == TTN_GETDISPINFOA) {
    NMTTDISPINFOA* info = reinterpret_cast<NMTTDISPINFOA*>(notification);
    const char* text = TooltipText(static_cast<int>(notification->idFrom));
    // The text is a string literal, so the pointer stays valid after the handler returns. An id
    // without a tip leaves the structure untouched.
    if (text) info->lpszText = const_cast<char*>(text);
    return 0;
  }
  if (notification->code == TTN_GETDISPINFOW) {
    NMTTDISPINFOW* info = reinterpret_cast<NMTTDISPINFOW*>(notification);
    const char* text = TooltipText(static_cast<int>(notification->idFrom));
    // Static because the tooltip control reads the text after this handler has returned; each
    // request overwrites the previous one.
    static wchar_t wide[80];
    // The tip bytes are read as code page 932 (Shift-JIS). The length -1 converts the terminator
    // too, and a result of 0, as when 80 characters are too few, leaves lpszText alone.
    if (text && MultiByteToWideChar(932, 0, text, -1, wide, 80) > 0) info->lpszText = wide;
    return 0;
  }
  return 0;
}

void OnHScroll(int request, HWND scrollBar) {
  SCROLLINFO info = {};
  info.cbSize = sizeof(info);
  // SIF_ALL includes nTrackPos, the live thumb position in full 32 bits; the scroll message itself
  // carries only 16.
  info.fMask = SIF_ALL;
  if (scrollBar == Control(ID_POSITION_BAR)) {
    GetScrollInfo(scrollBar, SB_CTL, &info);
    // Scrolling by hand is ignored during playback, before the bar or the stored frame is touched.
    if (IsPlaying()) return;
    int64_t step = g_main.customStep;
    if (step == 0 && g_main.stepCount > 0) {
      int index = static_cast<int>(SendMessageA(Control(ID_STEP_SELECTOR), UDM_GETPOS32, 0, 0));
      // Both limits keep the table read inside its filled entries, whatever position the selector
      // reports.
      if (index < 0) index = 0;
      if (index >= g_main.stepCount) index = g_main.stepCount - 1;
      step = g_main.stepTable[index];
    }
    uint64_t target = 0;
    if (!PositionTarget(request, info, step, &target)) return;
    ShowPosition(target);
    Repaint();
    InvalidateDisplay();
  } else if (scrollBar == Control(ID_LEVEL_BAR)) {
    GetScrollInfo(scrollBar, SB_CTL, &info);
    int64_t target = ScrollTarget(request, info, 1);
    if (target < 0) return;
    SetScrollPos(scrollBar, SB_CTL, static_cast<int>(target), TRUE);
    // Besides writing the line this sets the gain, so it has to come before Repaint.
    WriteLevelLine(static_cast<int>(target));
    Repaint();
    InvalidateDisplay();
  }
}

void WriteSettingsLine() {
  AnalysisSettings s = GetSettings();
  // A window number outside 0 to 3 is shown under the last name instead of reading past the table.
  const char* name = kWindowNames[(s.window >= 0 && s.window < 4) ? s.window : 3];
  const int width = 1 << AnalysisWidthLog2(s.widthLog2);
  // What the last open did to the range goes first, where the narrow line still shows it.
  char note[64] = "";
  if (RangeFitAtOpen() == RANGE_CLAMPED)
    snprintf(note, sizeof note, "範囲を %d-%d Hz に制限, ", static_cast<int>(s.rangeLow), static_cast<int>(s.rangeHigh));
  else if (RangeFitAtOpen() == RANGE_DROPPED)
    snprintf(note, sizeof note, "範囲指定を解除, ");
  char text[224];
  snprintf(text, sizeof(text), "%s窓関数 %s, 解析幅 %d, %s, CH番号 %d, 波形倍率 %d", note, name, width,
           s.logAxis == 1 ? "対数" : "リニア", static_cast<int>(s.channel),
           static_cast<int>(s.waveScale));
  SetWindowTextA(Control(ID_SETTINGS_LINE), text);
}

void WriteLevelLine(int position) {
  char text[64];
  snprintf(text, sizeof(text), "レベル調整 x%d", position + 1);
  SetWindowTextA(Control(ID_LEVEL_LINE), text);
  // Bar position 0 stands for gain 1, so the bar's lowest end is x1 and not silence.
  SetLevelGain(position + 1);
}

void UpdatePositionLines(uint64_t frame) {
  // Frames beyond the signed 64-bit maximum are stored as that maximum, since a plain cast would
  // turn them negative.
  SetPosition(frame > 0x7FFFFFFFFFFFFFFFull ? 0x7FFFFFFFFFFFFFFFll : static_cast<int64_t>(frame));
  AnalysisSummary summary = GetSummary();
  // The time is cut to whole milliseconds and printed from that count: going through a
  // float would show 441 frames at 44100 Hz as 0.009. (frame / rate) * 1000 plus the
  // remainder's share keeps the product inside 64 bits for any frame.
  uint64_t ms = 0;
  // A sample rate of 0 leaves the time at 0.000 and avoids dividing by zero. At 44100 Hz, frame
  // 66150 gives 1000 + 22050 * 1000 / 44100 = 1500 ms, printed as 1.500.
  if (summary.sampleRate != 0)
    ms = frame / summary.sampleRate * 1000u + frame % summary.sampleRate * 1000u / summary.sampleRate;
  char now[40], total[32], text[128];
  snprintf(now, sizeof(now), "%llu.%03u", static_cast<unsigned long long>(ms / 1000), static_cast<unsigned>(ms % 1000));
  FormatFixed3(summary.duration, total);
  snprintf(text, sizeof(text), "時間   %s / %s (秒)", now, total);
  SetWindowTextA(Control(ID_TIME_LINE), text);

  // Shows the position read back from the analysis state, whereas the time above comes from the
  // frame passed in.
  FormatSampleLine(text, sizeof text, static_cast<uint64_t>(GetPosition()), summary.totalFrames);
  SetWindowTextA(Control(ID_SAMPLE_LINE), text);
}

void ShowPosition(uint64_t frame) {
  // Keeps the exact frame, because one bar unit may stand for many frames and later steps start
  // from this value. SetScrollPos sends no scroll message, so OnHScroll is not entered again.
  g_main.positionFrame = frame;
  SetScrollPos(Control(ID_POSITION_BAR), SB_CTL, BarUnitOfFrame(g_main.positionBar, frame), TRUE);
  UpdatePositionLines(frame);
}

void BuildStepTable(uint32_t sampleRate) {
  g_main.stepCount = MakeStepTable(static_cast<int32_t>(sampleRate), g_main.stepTable);
  HWND selector = Control(ID_STEP_SELECTOR);
  // The range goes first because the selector limits a new position to its current range.
  SendMessageA(selector, UDM_SETRANGE32, 0, g_main.stepCount - 1);
  // Starts at the ninth entry from the end of the ascending table: index 7 when all 16 are filled.
  int index = g_main.stepCount - 9;
  SendMessageA(selector, UDM_SETPOS32, 0, index);
  ShowStep(g_main.stepTable[index]);
}

}  // namespace vsa
