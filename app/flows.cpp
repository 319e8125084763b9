// Opening, closing, saving, playback and live input, and the toolbar state that follows
// them.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "analysis/bitmap_export.h"
#include "analysis/painter.h"
#include "analysis/analysis_state.h"
#include "app/app.h"
#include "audio/capture.h"
#include "audio/playback.h"
#include "audio/wave_reader.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "platform/platform.h"

namespace vsa {

namespace {

const char kOpenFailed[] = "オープンできない音声ファイルです。";
const char kPlayFailed[] = "再生に失敗しました。";
const char kSaveFailed[] = "画像を保存できませんでした: ";

const char kConversionCut[] = "ファイルが長すぎるため、最初の 2.1 GB だけを変換しました。";

// Why a file did not open, by WaveOpenError: the reader's reasons in the window's words.
const char* const kOpenReasons[] = {
    "",
    "ファイルを開けません。",
    "ファイルの読み込みに失敗しました。",
    "RIFF WAVE ファイルではありません。",
    "fmt チャンクがありません。",
    "data チャンクがありません。",
    "チャンネル数が 0 です。",
    "対応していないサンプル形式です (8 から 32 ビットの整数 PCM または 32 ビット浮動小数点、8000 Hz 以上)。",
    "短すぎます (8000 サンプル未満)。",
    "メモリが足りません。",
};
static_assert(sizeof kOpenReasons / sizeof kOpenReasons[0] == WAVE_OPEN_ERROR_COUNT, "one reason per error");

const int kManagedButtons[] = {CMD_OPEN, CMD_CLOSE, CMD_WINDOW_FUNCTION, CMD_ANALYSIS_WIDTH,
                               CMD_LOG_LINEAR, CMD_CHANNEL, CMD_WAVE_SCALE, CMD_PLAY,
                               CMD_LIVE_INPUT};
const int kPlaybackButtons[] = {CMD_WINDOW_FUNCTION, CMD_ANALYSIS_WIDTH, CMD_LOG_LINEAR,
                                CMD_CHANNEL, CMD_WAVE_SCALE};
const int kLiveButtons[] = {CMD_PLAY, CMD_LIVE_INPUT};

void EnableButton(int command, bool enabled) {
  SendMessageA(Control(ID_TOOLBAR), TB_ENABLEBUTTON, command, MAKELPARAM(enabled ? TRUE : FALSE, 0));
}

// A file of more frames than the bar has units is mapped onto it (PositionBar).
void SetPositionBarRange(uint64_t totalFrames) {
  g_main.positionBar = MakePositionBar(totalFrames);
  g_main.positionFrame = 0;
  SCROLLINFO info = {};
  info.cbSize = sizeof(info);
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMax = g_main.positionBar.highestUnit;
  info.nPage = 1;
  SetScrollInfo(Control(ID_POSITION_BAR), SB_CTL, &info, TRUE);
}

void SayOpenFailed(int why) {
  char text[400];
  const char* reason = why > 0 && why < WAVE_OPEN_ERROR_COUNT ? kOpenReasons[why] : "";
  wsprintfA(text, "%s%s%s", kOpenFailed, reason[0] ? "\n" : "", reason);
  MessageBoxA(g_main.window, text, "error", MB_OK);
}

// The open and save dialogs: owned by the main window, first filter, explorer style,
// no read-only box. file (260 characters) holds the preset name and receives the choice.
bool FileChosen(char* file, const char* filter, bool save) {
  OPENFILENAMEA dialog = {};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = g_main.window;
  dialog.lpstrFilter = filter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file;
  dialog.nMaxFile = 260;
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
  return save ? GetSaveFileNameA(&dialog) != 0 : GetOpenFileNameA(&dialog) != 0;
}

}  // namespace

bool OpenSource(const char* path) {
  ResetDisplay();
  if (path && !ConvertIfNeeded(path)) return false;
  const char* analysed = path && TemporaryWavePath()[0] ? TemporaryWavePath() : path;
  if (!OpenAnalysis(analysed)) {
    SayOpenFailed(path ? AnalysisOpenError() : WAVE_OPEN_OK);
    // A converted file the analysis refuses is of no use to anyone: do not leave it behind.
    ReleaseAnalysisFile();
    return false;
  }
  AnalysisSummary summary = GetSummary();
  if (path) {
    SetPositionBarRange(summary.totalFrames);
    EnableWindow(Control(ID_POSITION_BAR), TRUE);
    EnableWindow(Control(ID_STEP_EDIT), TRUE);
    EnableWindow(Control(ID_STEP_SELECTOR), TRUE);
    SetWindowTextA(Control(ID_FILE_LINE), path);
    EnableButton(CMD_PLAY, true);
  } else {
    SetWindowTextA(Control(ID_FILE_LINE), "mic");
  }
  SetScrollPos(Control(ID_LEVEL_BAR), SB_CTL, 0, TRUE);
  EnableWindow(Control(ID_LEVEL_BAR), TRUE);
  WriteLevelLine(0);
  if (summary.dataBytes != 0) {
    char text[96];
    wsprintfA(text, "フォーマット %d Hz, %d Bit, %d ch", static_cast<int>(summary.sampleRate),
              static_cast<int>(summary.bitsPerSample), static_cast<int>(summary.channels));
    SetWindowTextA(Control(ID_FORMAT_LINE), text);
  }
  BuildStepTable(summary.sampleRate);
  UpdatePositionLines(0);
  // The open may have fitted the frequency range to the new rate.
  WriteSettingsLine();
  InvalidateDisplay();
  // The window keeps its temporary file below 2.1 GB: say so when the rest was left out.
  if (path && ConversionCut()) MessageBoxA(g_main.window, kConversionCut, "VSA", MB_OK | MB_ICONINFORMATION);
  return true;
}

void ResetDisplay() {
  CloseAnalysis();
  Repaint();
  InvalidateDisplay();
  ReleaseAnalysisFile();
  g_main.customStep = 0;
  g_main.positionBar = MakePositionBar(0);
  g_main.positionFrame = 0;
  SetWindowTextA(Control(ID_TIME_LINE), "");
  SetWindowTextA(Control(ID_SAMPLE_LINE), "");
  SetWindowTextA(Control(ID_FILE_LINE), "File not open.");
  SetWindowTextA(Control(ID_FORMAT_LINE), "フォーマット ---");
  EnableWindow(Control(ID_POSITION_BAR), FALSE);
  EnableWindow(Control(ID_STEP_SELECTOR), FALSE);
  EnableWindow(Control(ID_STEP_EDIT), FALSE);
  SetWindowTextA(Control(ID_STEP_EDIT), "");
  EnableButton(CMD_PLAY, false);
  WriteLevelLine(0);
  EnableWindow(Control(ID_LEVEL_BAR), FALSE);
}

void SetToolbarState(int mode, bool running) {
  const int* kept = nullptr;
  int keptCount = 0;
  if (mode == RUN_PLAYBACK) {
    kept = kPlaybackButtons;
    keptCount = sizeof(kPlaybackButtons) / sizeof(kPlaybackButtons[0]);
  } else if (mode == RUN_LIVE) {
    kept = kLiveButtons;
    keptCount = sizeof(kLiveButtons) / sizeof(kLiveButtons[0]);
  }
  for (int command : kManagedButtons) EnableButton(command, !running);
  for (int i = 0; i < keptCount; ++i) EnableButton(kept[i], true);
  EnableButton(CMD_STOP, running);
}

// Once a device is closed nothing posts any more; what it posted before must not reach
// the next run (a late end message would stop it, a late capture message would write
// its time over the closed display).
void DiscardPosted(UINT first, UINT last) {
  MSG msg;
  while (PeekMessageA(&msg, g_main.window, first, last, PM_REMOVE)) {
  }
}

void StopRunning() {
  if (g_main.runMode == RUN_PLAYBACK) {
    SetToolbarState(RUN_PLAYBACK, false);
    ClosePlayback();
    DiscardPosted(UM_PLAYBACK_END, UM_PLAYBACK_POS);
  } else if (g_main.runMode == RUN_LIVE) {
    SetToolbarState(RUN_LIVE, false);
    StopCapture();
    DiscardPosted(UM_CAPTURE_DATA, UM_CAPTURE_DATA);
    ResetDisplay();
  }
  g_main.runMode = RUN_IDLE;
}

void OnOpenCommand() {
  char file[260] = "";
  if (FileChosen(file, "Wave files(*.wav)\0*.wav;\0", false)) OpenSource(file);
}

void OnDropFiles(HDROP drop) {
  char file[260] = "";
  UINT length = DragQueryFileA(drop, 0, file, sizeof(file));
  DragFinish(drop);
  // A drop taken by the pump during a conversion would start a second one over the
  // writer the first is still using.
  if (length == 0 || g_main.converting) return;
  // The open button is off while something runs; a drop ends that run first, so that
  // playback or capture never goes on behind a different file.
  StopRunning();
  OpenSource(file);
}

void OnSaveImageCommand() {
  char file[260] = "analyze.bmp";
  if (!FileChosen(file, "BMP files(*.bmp)\0*.bmp;\0", true) || ExportBitmap(file)) return;
  // The earlier picture is still there; the user learns that the new one is not.
  char text[sizeof kSaveFailed + 260 + 96];
  snprintf(text, sizeof text, "%s%s\n%s", kSaveFailed, file, LastFileError());
  MessageBoxA(g_main.window, text, "error", MB_OK);
}

void OnPlayCommand() {
  char name[513] = "";
  if (TemporaryWavePath()[0]) {
    strcpy(name, TemporaryWavePath());
  } else {
    GetWindowTextA(Control(ID_FILE_LINE), name, 512);
  }
  if (name[0] && OpenPlayback(name, reinterpret_cast<intptr_t>(g_main.window))) {
    // Playback counts frames in 32 bits.
    const uint64_t frame = g_main.positionFrame;
    SeekPlayback(static_cast<uint32_t>(frame > 0xFFFFFFFFu ? 0xFFFFFFFFu : frame));
    // Only claim the running state when the output device really started.
    if (StartPlayback()) {
      SetToolbarState(RUN_PLAYBACK, true);
      g_main.runMode = RUN_PLAYBACK;
      return;
    }
    ClosePlayback();
  }
  MessageBoxA(nullptr, kPlayFailed, "error.", MB_OK);
}

void OnStopCommand() { StopRunning(); }

void OnLiveInputCommand() {
  StopRunning();
  // A capture that cannot start has already been reported; stay idle.
  if (!OpenSource(nullptr)) return;
  SetToolbarState(RUN_LIVE, true);
  g_main.runMode = RUN_LIVE;
}

}  // namespace vsa
