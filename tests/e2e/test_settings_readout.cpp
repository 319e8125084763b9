// End-to-end: the settings dialog (range, scale, normalisation, Cancel, a bad range) and
// the cursor readout over the real window, checked in saved pictures and on screen.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "analysis/display.h"
#include "analysis/analysis_state.h"
#include "analysis/bitmap_export.h"
#include "analysis/painter.h"
#include "analysis/raster.h"
#include "analysis/readout.h"
#include "tests/e2e/driver.h"

namespace {

using e2e::App;

// The dialog's controls.
enum { kCustomRange = 1001, kLow = 1002, kHigh = 1003, kLinearScale = 1011, kScale100 = 1012, kScale50 = 1013,
       kNormPeak = 1021, kNorm8192 = 1022, kNorm819 = 1023 };

// Reads an 8-bit BMP as saved by the window or by ExportBitmap. The pixels start at 1078: 54 bytes
// of headers plus 256 palette entries of 4 bytes. Pixel returns a palette index, not a colour.
struct Bitmap {
  std::vector<unsigned char> bytes;
  // Width and height stand at offsets 18 and 22 of the header. A file too short to hold the
  // headers, such as an empty one after a failed save, counts as 0 by 0.
  int width() const { return bytes.size() < 54 ? 0 : *reinterpret_cast<const int32_t*>(&bytes[18]); }
  int height() const { return bytes.size() < 54 ? 0 : *reinterpret_cast<const int32_t*>(&bytes[22]); }
  // No bounds are checked here, so callers compare the file size first.
  int Pixel(int x, int y) const {
    // Rows are padded to a multiple of 4 bytes: 636 stays 636, while 634 would become 636.
    const int stride = (width() + 3) & ~3;
    // The rows are stored bottom up, so y = 0, the top of the picture, is the last row in the
    // file.
    return bytes[1078 + static_cast<size_t>(height() - 1 - y) * stride + x];
  }
};

class SettingsAndReadout : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. Each test gets a program started
  // afresh, which is why the tests can count on default settings.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(e2e::StartApp(&app_, &error)) << error;
  }
  void TearDown() override { e2e::StopApp(&app_); }

  Bitmap SavePicture(const std::string& name) {
    std::string path = e2e::ScratchDir() + name;
    // Removing an earlier file of this name first means that a save that fails cannot pass off an
    // old picture as the new one.
    DeleteFileA(path.c_str());
    e2e::PostCommand(app_, 16386);
    HWND dialog = e2e::WaitForDialog(app_, nullptr, 10000);
    EXPECT_NE(dialog, nullptr) << "no save dialog";
    if (dialog) {
      EXPECT_TRUE(e2e::ConfirmFileDialog(app_, dialog, path));
    }
    e2e::Settle(app_);
    return Bitmap{e2e::ReadFileBytes(path)};
  }

  // The ASSERT lines leave only this method, not the test that called it, so callers look at
  // HasFatalFailure() before going on.
  void OpenFile(const std::string& path) {
    e2e::PostCommand(app_, 16384);
    HWND open = e2e::WaitForDialog(app_, nullptr, 10000);
    ASSERT_NE(open, nullptr) << "no open dialog";
    ASSERT_TRUE(e2e::ConfirmFileDialog(app_, open, path));
    e2e::Settle(app_);
  }

  // ASSERT cannot be used in a method that returns a value, so a failure is recorded with EXPECT
  // and the null handle is left for the caller to assert on.
  HWND OpenSettings() {
    EXPECT_TRUE(e2e::ClickToolbarButton(app_, 16417));
    HWND dialog = e2e::WaitForDialog(app_, "設定変更", 10000);
    EXPECT_NE(dialog, nullptr) << "the settings dialog did not open";
    return dialog;
  }

  static bool Checked(HWND dialog, int id) {
    return SendMessageA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  // Lets a dialog finish painting, then photographs it.
  void Photograph(HWND dialog, const std::string& name) {
    UpdateWindow(dialog);
    e2e::Settle(app_);
    Sleep(200);
    e2e::ScreenshotOf(dialog, name);
    e2e::ScreenshotOf(app_.window, name + "_over_window");
  }
  // BM_CLICK makes the button behave as if the user had pressed it, so a check box toggles and its
  // dialog is notified. The message is sent, so the click has been handled when this returns.
  static void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
  // WM_SETTEXT replaces the whole text instead of adding to it.
  static void Type(HWND dialog, int id, const char* text) {
    SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  }
  void Close(HWND dialog, int button) {
    e2e::CloseDialog(dialog, button);
    EXPECT_FALSE(IsWindow(dialog));
    e2e::Settle(app_);
  }

  App app_ = {};
};

// The same picture painted here by the program's modules, nothing open.
Bitmap IndependentRender(const std::function<void(vsa::AnalysisSettings&)>& edit) {
  // The order matters: the settings are read after startup, edited and stored before the repaint,
  // and the repaint comes before the export. Since no file is opened here, the result can only be
  // compared with a window that has none open either.
  vsa::DisplayStartup();
  vsa::ResizeRaster(vsa::STANDARD_VIEW_WIDTH, vsa::STANDARD_VIEW_HEIGHT);
  vsa::AnalysisSettings s = vsa::GetSettings();
  edit(s);
  vsa::SetSettings(s);
  vsa::Repaint();
  std::string path = e2e::ScratchDir() + "independent.bmp";
  vsa::ExportBitmap(path.c_str());
  vsa::DisplayShutdown();
  return Bitmap{e2e::ReadFileBytes(path)};
}

TEST_F(SettingsAndReadout, DialogSetsRangeAndScaleCancelKeepsThePicture) {
  ASSERT_FALSE(e2e::ButtonHidden(app_, 16417));
  e2e::Command(app_, 16404);  // linear axis
  HWND dialog = OpenSettings();
  ASSERT_NE(dialog, nullptr);
  // Every start begins with the defaults.
  EXPECT_FALSE(Checked(dialog, kCustomRange));
  EXPECT_EQ(e2e::Text(GetDlgItem(dialog, kLow)), "20");
  EXPECT_EQ(e2e::Text(GetDlgItem(dialog, kHigh)), "22050");
  // The two range fields are disabled until the custom range box is ticked.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, kLow)));
  EXPECT_TRUE(Checked(dialog, kScale100));
  EXPECT_TRUE(Checked(dialog, kNorm8192));
  Photograph(dialog, "30_settings_dialog");

  Click(dialog, kCustomRange);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, kLow)));
  Type(dialog, kLow, "100");
  Type(dialog, kHigh, "5000");
  Photograph(dialog, "31_settings_range_100_5000");
  Close(dialog, IDOK);
  Bitmap ranged = SavePicture("range.bmp");
  // Headers and palette plus 636 by 324 pixels of one byte, 207142 in all. Knowing the size, the
  // Pixel calls below stay inside the file.
  ASSERT_EQ(ranged.bytes.size(), 1078u + 636u * 324u);

  // The linear grid over 100 .. 5000 Hz: a span of 4900 gives a line every 200 Hz from
  // the first multiple at or below 100, columns truncated, those left of the axis left out.
  const int left = 54, W = 530, base = 300, row = base - 10;
  std::set<int> ticks;
  // Starts at 0, which lands at column -10 and is dropped. 200 Hz gives 100 * 530 / 4900 = 10.8,
  // so column 10; 400 Hz gives column 32. The multiples from 200 to 5000 are the 25 lines expected
  // below.
  for (int f = 100 - 100 % 200; f <= 5000; f += 200) {
    int x = static_cast<int>(std::trunc((f - 100) * static_cast<double>(W) / 4900));
    if (x >= 0) ticks.insert(x);
  }
  EXPECT_EQ(ticks.size(), 25u);
  // The last line, 5000 Hz, falls on column 530, so it is in the set but beyond the columns
  // compared here. Column 0 is left out as well.
  for (int x = 1; x < W; ++x) {
    EXPECT_EQ(ranged.Pixel(left + x, row), ticks.count(x) ? 5 : 255) << "column " << x;
  }
  // Whole files are compared, headers and palette included, so one differing pixel anywhere is
  // enough to fail.
  EXPECT_TRUE(ranged.bytes == IndependentRender([](vsa::AnalysisSettings& s) {
    s.logAxis = 0;
    s.customRange = 1;
    s.rangeLow = 100;
    s.rangeHigh = 5000;
  }).bytes) << "the window's picture differs from the range rule's";
  e2e::Screenshot(app_, "32_range_100_5000_linear");

  // 50 dB: only the bottom label changes while nothing is open.
  dialog = OpenSettings();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(Checked(dialog, kCustomRange));
  // The dialog has to come back with the values stored by the last OK, not with the defaults.
  EXPECT_EQ(e2e::Text(GetDlgItem(dialog, kLow)), "100");
  Click(dialog, kScale50);
  Close(dialog, IDOK);
  Bitmap fifty = SavePicture("fifty.bmp");
  ASSERT_EQ(fifty.bytes.size(), ranged.bytes.size());
  int changed = 0, outsideLabel = 0;
  for (int y = 0; y < 324; ++y)
    for (int x = 0; x < 636; ++x)
      if (fifty.Pixel(x, y) != ranged.Pixel(x, y)) {
        ++changed;
        // The label's box is columns 26 to 53 and rows 295 to 307. A changed pixel anywhere else
        // adds one.
        outsideLabel += !(x >= 26 && x < 54 && y >= base - 5 && y < base - 5 + 13);
      }
  // Without this, a scale change that had no effect would pass the next check too, as no pixel
  // would have changed outside the label.
  EXPECT_GT(changed, 10);
  EXPECT_EQ(outsideLabel, 0);
  EXPECT_TRUE(fifty.bytes == IndependentRender([](vsa::AnalysisSettings& s) {
    s.logAxis = 0;
    s.customRange = 1;
    s.rangeLow = 100;
    s.rangeHigh = 5000;
    s.ampScale = 2;
  }).bytes);
  e2e::Screenshot(app_, "33_scale_50dB");

  // Cancel after changing every control: the same picture, and the dialog shows the
  // stored values again.
  dialog = OpenSettings();
  ASSERT_NE(dialog, nullptr);
  // The custom range was on, so this click switches it off. After Cancel the box has to be ticked
  // again.
  Click(dialog, kCustomRange);
  Click(dialog, kLinearScale);
  Click(dialog, kNormPeak);
  Type(dialog, kLow, "300");
  EXPECT_TRUE(Checked(dialog, kLinearScale));
  Close(dialog, IDCANCEL);
  EXPECT_TRUE(SavePicture("cancelled.bmp").bytes == fifty.bytes) << "Cancel changed the picture";
  dialog = OpenSettings();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(Checked(dialog, kCustomRange));
  EXPECT_EQ(e2e::Text(GetDlgItem(dialog, kLow)), "100");
  EXPECT_TRUE(Checked(dialog, kScale50));
  EXPECT_TRUE(Checked(dialog, kNorm8192));
  Close(dialog, IDCANCEL);
}

TEST_F(SettingsAndReadout, BadRangeIsReportedAndTheDialogStaysOpen) {
  // In turn: low above high, a low end of 0, a high end one above the 22050 Hz limit, and an empty
  // field.
  const char* bad[][2] = {{"5000", "100"}, {"0", "100"}, {"1", "22051"}, {"", "5000"}};
  Bitmap before = SavePicture("before.bmp");
  HWND dialog = OpenSettings();
  ASSERT_NE(dialog, nullptr);
  Click(dialog, kCustomRange);
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
    const char* const* range = bad[i];
    Type(dialog, kLow, range[0]);
    Type(dialog, kHigh, range[1]);
    // Posted, not sent: the message box is modal, and a sent message would not return until that
    // box was closed, which is the job of the lines below.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    HWND box = e2e::WaitForDialog(app_, "error", 5000);
    ASSERT_NE(box, nullptr) << range[0] << ".." << range[1] << " was accepted";
    std::string message = e2e::MessageBoxText(box);
    EXPECT_NE(message.find("周波数範囲が正しくありません。"), std::string::npos) << message;
    // The message has to name the limit in force, which is 22050 Hz with nothing open.
    EXPECT_NE(message.find("22050"), std::string::npos) << message;
    if (i == 0) Photograph(box, "34_bad_range");
    e2e::CloseDialog(box, IDOK);
    // The next pair is typed into this same dialog, so it has to outlive the message box.
    EXPECT_TRUE(IsWindow(dialog)) << "the dialog closed on a bad range";
  }
  Close(dialog, IDCANCEL);
  EXPECT_TRUE(SavePicture("after.bmp").bytes == before.bytes);

  // With a 8000 Hz file open the limit is 4000 Hz.
  std::string path = e2e::ScratchDir() + "mono8000.wav";
  // One channel at 8000 Hz, so half the rate is 4000 Hz.
  e2e::WriteFileBytes(path, e2e::MakeSineWave(8000, 1, 16000));
  OpenFile(path);
  if (HasFatalFailure()) return;
  dialog = OpenSettings();
  ASSERT_NE(dialog, nullptr);
  Click(dialog, kCustomRange);
  Type(dialog, kLow, "100");
  // One above the limit is refused here, and exactly 4000 is accepted below, which pins the limit
  // as inclusive.
  Type(dialog, kHigh, "4001");
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  HWND box = e2e::WaitForDialog(app_, "error", 5000);
  ASSERT_NE(box, nullptr);
  EXPECT_NE(e2e::MessageBoxText(box).find("4000"), std::string::npos);
  e2e::CloseDialog(box, IDOK);
  Type(dialog, kHigh, "4000");
  Close(dialog, IDOK);
}

// A range set for a faster file, then an 8000 Hz file opened: the range ends at 4000 Hz and
// the settings line says so until the next change of a setting.
TEST_F(SettingsAndReadout, ARangeThatNoLongerFitsIsCutAndTheLineSaysSo) {
  // The line for the default settings. It does not mention the range, so the same text is expected
  // before and after one is set.
  const std::string plain = "窓関数 ブラックマン, 解析幅 4096, 対数, CH番号 0, 波形倍率 1";
  HWND dialog = OpenSettings();
  ASSERT_NE(dialog, nullptr);
  Click(dialog, kCustomRange);
  Type(dialog, kLow, "100");
  Type(dialog, kHigh, "22050");
  Close(dialog, IDOK);
  EXPECT_EQ(e2e::ControlText(app_, 8208), plain);
  std::string path = e2e::ScratchDir() + "range8000.wav";
  ASSERT_TRUE(e2e::WriteFileBytes(path, e2e::MakeSineWave(8000, 1, 16000)));
  OpenFile(path);
  if (HasFatalFailure()) return;
  // The notice is put in front of the usual line, which otherwise stays the same.
  EXPECT_EQ(e2e::ControlText(app_, 8208), "範囲を 100-4000 Hz に制限, " + plain);
  e2e::Screenshot(app_, "37_range_cut_to_4000");
  dialog = OpenSettings();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(Checked(dialog, kCustomRange));
  EXPECT_EQ(e2e::Text(GetDlgItem(dialog, kLow)), "100");
  EXPECT_EQ(e2e::Text(GetDlgItem(dialog, kHigh)), "4000");
  // OK with nothing edited already counts as a change of a setting, so the notice goes.
  Close(dialog, IDOK);
  EXPECT_EQ(e2e::ControlText(app_, 8208), plain);

  // A range wholly above the next file's half rate is switched off.
  e2e::Command(app_, 16385);  // close: the limit is 22050 Hz again
  dialog = OpenSettings();
  ASSERT_NE(dialog, nullptr);
  // The custom range is still ticked from before, so it is not clicked again; a click would switch
  // it off.
  Type(dialog, kLow, "5000");
  Type(dialog, kHigh, "20000");
  Close(dialog, IDOK);
  OpenFile(path);
  if (HasFatalFailure()) return;
  // Both ends, 5000 and 20000, lie above 4000 Hz, so there is nothing left to cut the range to.
  EXPECT_EQ(e2e::ControlText(app_, 8208), "範囲指定を解除, " + plain);
  // Choosing another window function is the next change of a setting here, and it takes the notice
  // away.
  e2e::Command(app_, 16402);
  EXPECT_EQ(e2e::ControlText(app_, 8208), "窓関数 方形, 解析幅 4096, 対数, CH番号 0, 波形倍率 1");
}

// Counts the pixels of the display area (client rows from 121) that differ.
int DisplayDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int width,
                      int height, int clientTop) {
  // Both captures must have the given width and height, with three bytes per pixel and no row
  // padding. A pixel counts once however many of its channels differ.
  int n = 0;
  for (int y = clientTop + 121; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      size_t i = (static_cast<size_t>(y) * width + x) * 3;
      n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    }
  return n;
}

int CrossHairPixels(const std::vector<unsigned char>& rgb) {
  int n = 0;
  // Only the exact colour RGB(0, 150, 0) counts, so a blended or slightly different green is not
  // taken for a hair line.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += rgb[i] == 0 && rgb[i + 1] == 150 && rgb[i + 2] == 0;
  return n;
}

// The label over raster point (x, y) as the readout formats it here from a copy of the file
// the window has open, in the window's state after the open.
std::string ExpectedLabelText(const std::string& copy, int x, int y) {
  // Paints with the default settings, so it matches the window only while no setting has been
  // changed there. The text is empty if the file does not open or the point lies in neither plot.
  vsa::DisplayStartup();
  vsa::ResizeRaster(vsa::STANDARD_VIEW_WIDTH, vsa::STANDARD_VIEW_HEIGHT);
  std::string text;
  if (vsa::OpenAnalysis(copy.c_str())) {
    vsa::Repaint();
    vsa::SpectrumReadout spectrum;
    vsa::WaveformReadout wave;
    char label[256] = "";
    // The spectrum is asked first and the waveform only if the point is not in it, so at most one
    // of the two fills the label.
    if (vsa::ReadSpectrumAt(x, y, &spectrum))
      vsa::FormatSpectrumReadout(spectrum, label, sizeof label);
    else if (vsa::ReadWaveformAt(x, y, &wave))
      vsa::FormatWaveformReadout(wave, label, sizeof label);
    text = label;
    vsa::CloseAnalysis();
  }
  vsa::DisplayShutdown();
  return text;
}

// The label box the overlay draws for `text` (black frame, white inside, black text in the
// window's 12-pixel Shift-JIS font), as RGB rows.
std::vector<unsigned char> DrawLabel(const std::string& text, int* width, int* height) {
  // The text is measured first, and the box is made 8 pixels wider and 6 higher, which leaves 4 at
  // each side and 3 above and below. The result is empty if the bitmap cannot be made, though
  // width and height are set even then.
  LOGFONTA logFont = {};
  logFont.lfHeight = 12;
  logFont.lfWeight = FW_NORMAL;
  logFont.lfCharSet = SHIFTJIS_CHARSET;
  logFont.lfPitchAndFamily = VARIABLE_PITCH;
  HFONT font = CreateFontIndirectA(&logFont);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ oldFont = SelectObject(dc, font);
  RECT box = {0, 0, 0, 0};
  // DT_CALCRECT only measures and draws nothing. DT_NOPREFIX keeps an ampersand as a character
  // instead of an underline mark, and both calls need it for the size to fit the text.
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &box, DT_CALCRECT | DT_NOPREFIX);
  *width = box.right + 8;
  *height = box.bottom + 6;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = *width;
  // A negative height makes the bitmap top down, so its first row is the top one, as
  // LabelDifference expects.
  info.bmiHeader.biHeight = -*height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::vector<unsigned char> rgb;
  if (bitmap && bits) {
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    // Draws the frame with the selected pen and fills the inside with the selected brush in one
    // call.
    Rectangle(dc, 0, 0, *width, *height);
    RECT inside = {4, 3, *width - 4, *height - 3};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &inside, DT_NOPREFIX);
    // GDI may hold drawing calls back in a batch. They have to be finished before the bitmap's
    // memory is read directly.
    GdiFlush();
    const size_t count = static_cast<size_t>(*width) * *height;
    const unsigned char* p = static_cast<const unsigned char*>(bits);
    rgb.resize(count * 3);
    for (size_t i = 0; i < count; ++i) {
      // A 32-bit DIB stores blue, green, red and an unused byte, so the order is turned round. Its
      // rows need no padding, which lets one index run over the whole picture.
      rgb[i * 3] = p[i * 4 + 2];
      rgb[i * 3 + 1] = p[i * 4 + 1];
      rgb[i * 3 + 2] = p[i * 4];
    }
    // The old objects go back into the device context first, because a GDI object must not be
    // deleted while it is selected.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBitmap);
    DeleteObject(pen);
  }
  if (bitmap) DeleteObject(bitmap);
  SelectObject(dc, oldFont);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  DeleteObject(font);
  return rgb;
}

// Pixels of `label` (w x h) that differ from the capture at (left, top).
int LabelDifference(const std::vector<unsigned char>& capture, int captureWidth, int captureHeight,
                    const std::vector<unsigned char>& label, int w, int h, int left, int top) {
  int n = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int cx = left + x, cy = top + y;
      // A label pixel that falls outside the capture counts as different, so a label cut off at
      // the window's edge cannot pass as a match.
      if (cx < 0 || cy < 0 || cx >= captureWidth || cy >= captureHeight) {
        ++n;
        continue;
      }
      const size_t i = (static_cast<size_t>(cy) * captureWidth + cx) * 3, j = (static_cast<size_t>(y) * w + x) * 3;
      n += capture[i] != label[j] || capture[i + 1] != label[j + 1] || capture[i + 2] != label[j + 2];
    }
  return n;
}

TEST_F(SettingsAndReadout, ReadoutOverAToneIsOnScreenOnly) {
  std::string path = e2e::ScratchDir() + "tone1k.wav";
  e2e::WriteFileBytes(path, e2e::MakeSineWave(44100, 2, 88200));
  const std::string copy = e2e::ScratchDir() + "tone1k-here.wav";
  // Made with the same arguments as the first file, so the label worked out here rests on the same
  // samples as the window's.
  e2e::WriteFileBytes(copy, e2e::MakeSineWave(44100, 2, 88200));
  OpenFile(path);
  if (HasFatalFailure()) return;
  // Where the client area starts inside the captured window.
  RECT frame;
  // The capture covers the whole window with its title bar and borders, while the mouse positions
  // count from the client area. The difference between the two origins converts one into the
  // other.
  GetWindowRect(app_.window, &frame);
  POINT origin = {0, 0};
  ClientToScreen(app_.window, &origin);
  const int clientTop = origin.y - frame.top, clientLeft = origin.x - frame.left;

  SetForegroundWindow(app_.window);
  e2e::MoveMouseTo(app_, 3, 60);  // the panel, away from every control
  int width = 0, height = 0;
  std::vector<unsigned char> plain = e2e::CapturePixels(app_.window, &width, &height);
  ASSERT_FALSE(plain.empty());
  Bitmap without = SavePicture("without.bmp");
  // With none of this green in the plain window, what is counted later belongs to the readout.
  EXPECT_EQ(CrossHairPixels(plain), 0);

  // Over the spectrum at 1 kHz on the logarithmic axis.
  const int x = 54 + static_cast<int>((3.0 - std::log10(20.0)) / (std::log10(22050.0) - std::log10(20.0)) * 530);
  // x comes to 54 + 295 = 349, as 1.699 / 3.042 * 530 is 295.97 and gets truncated. The raster
  // begins at client row 121, so its row 200 is client row 321.
  e2e::MoveMouseTo(app_, x, 121 + 200);
  std::vector<unsigned char> over = e2e::CapturePixels(app_.window, &width, &height);
  e2e::Screenshot(app_, "35_readout_spectrum_1kHz");
  EXPECT_GT(DisplayDifference(plain, over, width, height, clientTop), 200);
  EXPECT_GT(CrossHairPixels(over), 143 + 500);  // both hair lines
  // The label beside the cursor is the readout's text with its notes ("993.8 Hz B5 +11 ...",
  // "ピーク 1000.0 Hz B5 +21 ..."), pixel for pixel as drawn here in the window's font.
  const std::string expected = ExpectedLabelText(copy, x, 200);
  // These three pin the expected text itself, as the pixel comparison below only shows that the
  // window and this process agree.
  EXPECT_NE(expected.find(" Hz B5 "), std::string::npos) << expected;
  EXPECT_NE(expected.find("\nピーク 1000.0 Hz B5 +21  "), std::string::npos) << expected;
  EXPECT_NE(expected.find("\nピーク2 2999.9 Hz F#7 +23  "), std::string::npos) << expected;
  int labelWidth = 0, labelHeight = 0;
  const std::vector<unsigned char> label = DrawLabel(expected, &labelWidth, &labelHeight);
  ASSERT_FALSE(label.empty());
  // The label's corner sits 12 pixels right of and below the cursor, and no pixel in its box may
  // differ.
  EXPECT_EQ(LabelDifference(over, width, height, label, labelWidth, labelHeight, clientLeft + x + 12,
                            clientTop + 121 + 200 + 12), 0)
      << labelWidth << " x " << labelHeight << ": " << expected;
  Bitmap with = SavePicture("with.bmp");
  EXPECT_TRUE(with.bytes == without.bytes) << "the saved picture holds the readout";
  // Two saves that both failed would give equal empty files and pass the comparison above.
  ASSERT_FALSE(with.bytes.empty());

  // Raster column 254, row 51, in the waveform plot.
  e2e::MoveMouseTo(app_, 54 + 200, 121 + 71 - 20);
  std::vector<unsigned char> wave = e2e::CapturePixels(app_.window, &width, &height);
  e2e::Screenshot(app_, "36_readout_waveform");
  EXPECT_GT(DisplayDifference(plain, wave, width, height, clientTop), 200);
  // The waveform's label as it always was: the time and the two sample values.
  const std::string waveText = ExpectedLabelText(copy, 54 + 200, 71 - 20);
  // Two line breaks make three lines.
  EXPECT_EQ(std::count(waveText.begin(), waveText.end(), '\n'), 2) << waveText;
  EXPECT_NE(waveText.find(" ms\nサンプル値 "), std::string::npos) << waveText;
  const std::vector<unsigned char> waveLabel = DrawLabel(waveText, &labelWidth, &labelHeight);
  EXPECT_EQ(LabelDifference(wave, width, height, waveLabel, labelWidth, labelHeight, clientLeft + 54 + 200 + 12,
                            clientTop + 121 + 71 - 20 + 12), 0)
      << labelWidth << " x " << labelHeight << ": " << waveText;

  // Leaving the plot takes it away again.
  e2e::MoveMouseTo(app_, 3, 60);
  std::vector<unsigned char> after = e2e::CapturePixels(app_.window, &width, &height);
  // No differing pixel is allowed, so a leftover piece of hair line or label fails.
  EXPECT_EQ(DisplayDifference(plain, after, width, height, clientTop), 0);
  // Goes back over the spectrum first, so that there is a readout to take away when the pointer
  // leaves the window straight from the plot.
  e2e::MoveMouseTo(app_, x, 121 + 200);
  e2e::MoveMouseTo(app_, -50, -50);  // out of the window altogether
  // Gives the program time to notice that the pointer has gone and to repaint before the capture.
  Sleep(300);
  e2e::Settle(app_);
  after = e2e::CapturePixels(app_.window, &width, &height);
  EXPECT_EQ(DisplayDifference(plain, after, width, height, clientTop), 0);
}

}  // namespace
