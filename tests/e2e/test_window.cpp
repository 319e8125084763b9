// End-to-end tests of the real vsa.exe: layout, settings, opening, scrolling, the step
// selector, saving the picture and the running modes, each state photographed.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "analysis/display.h"
#include "analysis/bitmap_export.h"
#include "analysis/painter.h"
#include "analysis/raster.h"
#include "analysis/analysis_state.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "tests/e2e/driver.h"

namespace {

using e2e::App;

// Starts a fresh program for each test, so settings changed by one test never reach the next and
// every test begins at the defaults with no file open.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(e2e::StartApp(&app_, &error)) << error;
  }
  void TearDown() override { e2e::StopApp(&app_); }

  std::string Line(int id) { return e2e::ControlText(app_, id); }

  // Opens a file through the open dialog, as a user would.
  void OpenThroughDialog(const std::string& path) {
    std::string why;
    ASSERT_TRUE(e2e::OpenThroughDialog(app_, path, &why)) << why;
  }

  // Two seconds of stereo: 88200 frames at 44100 Hz. The positions and times expected below derive
  // from these numbers. Each call rewrites the same path, so a second file in one test needs a
  // name of its own.
  std::string StereoFile() {
    std::string path = e2e::ScratchDir() + "stereo44100.wav";
    e2e::WriteFileBytes(path, e2e::MakeSineWave(44100, 2, 88200));
    return path;
  }

  App app_ = {};
};

// The whole settings line at start. Tests compare the full text, so a command that changes a
// second setting by mistake is noticed.
const char kSettingsDefault[] = "窓関数 ブラックマン, 解析幅 4096, 対数, CH番号 0, 波形倍率 1";

TEST_F(Window, LayoutControlsAndToolbarAtStart) {
  char title[64] = "";
  GetWindowTextA(app_.window, title, sizeof(title));
  EXPECT_STREQ(title, "VELK/SPECTRUM-ANALYZER!");
  RECT client;
  GetClientRect(app_.window, &client);
  // The client area, without frame and caption. The picture tests build on this size: 634 wide,
  // and 445 - 121 = 324 rows high.
  EXPECT_EQ(client.right, 634);
  EXPECT_EQ(client.bottom, 445);
  LONG style = GetWindowLongA(app_.window, GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_TRUE(GetWindowLongA(app_.window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);

  struct Expected {
    int id;
    const char* className;
    const char* text;
    int x, y, width, height;
  };
  // Positions are in client coordinates of the main window. The texts are those of the closed
  // state, before any file is opened.
  const Expected controls[] = {
      {8192, "Button", "操作", 7, 34, 622, 82},
      {8193, "Edit", "", 540, 67, 56, 22},
      {8194, "msctls_updown32", "", 600, 67, 40, 22},
      {8195, "ScrollBar", "", 16, 68, 420, 20},
      {8208, "Static", kSettingsDefault, 280, 10, 350, 14},
      {8209, "Static", "フォーマット ---", 16, 50, 180, 14},
      {8210, "Static", "", 448, 50, 168, 14},
      {8211, "Static", "", 208, 50, 228, 14},
      {8212, "Static", "サンプル移動量", 448, 72, 88, 22},
      {8213, "Static", "File not open.", 16, 94, 420, 14},
      {8214, "Static", "レベル調整 x1", 448, 94, 88, 14},
      {8198, "ScrollBar", "", 540, 92, 76, 18},
  };
  for (const Expected& c : controls) {
    HWND control = e2e::Child(app_, c.id);
    ASSERT_NE(control, nullptr) << c.id;
    // Compared without regard to case, since window class names are case-insensitive.
    EXPECT_STRCASEEQ(e2e::ClassName(control).c_str(), c.className) << c.id;
    EXPECT_EQ(e2e::Text(control), c.text) << c.id;
    RECT r = e2e::ClientRectOf(app_, control);
    if (c.id == 8194) {
      // The up-down control takes its standard arrow width, inside the given box.
      EXPECT_GE(r.left, c.x) << r.left << ".." << r.right;
      EXPECT_LE(r.right, c.x + c.width);
      EXPECT_EQ(r.top, c.y);
      EXPECT_EQ(r.bottom - r.top, c.height);
      continue;
    }
    EXPECT_EQ(r.left, c.x) << c.id;
    EXPECT_EQ(r.top, c.y) << c.id;
    EXPECT_EQ(r.right - r.left, c.width) << c.id;
    EXPECT_EQ(r.bottom - r.top, c.height) << c.id;
  }
  // Closed state: nothing to scroll or step through.
  EXPECT_FALSE(IsWindowEnabled(e2e::Child(app_, 8195)));
  EXPECT_FALSE(IsWindowEnabled(e2e::Child(app_, 8193)));
  EXPECT_FALSE(IsWindowEnabled(e2e::Child(app_, 8198)));

  HWND toolbar = e2e::Child(app_, 8196);
  ASSERT_NE(toolbar, nullptr);
  EXPECT_STREQ(e2e::ClassName(toolbar).c_str(), "ToolbarWindow32");
  // The count covers every item, not just those with a command in the table below: its 13 commands
  // leave the indexes 2, 4 and 11 to other items.
  EXPECT_EQ(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0), 16);
  struct Button {
    int command, index;
    bool enabled, hidden;
  };
  // The index is the position in the toolbar and the command is the id sent on a click. Play
  // (16418) and stop (16419) start disabled because nothing is open or running.
  const Button buttons[] = {
      {16384, 0, true, false},  {16385, 1, true, false},  {16386, 3, true, false},
      {16402, 5, true, false},  {16403, 6, true, false},  {16404, 7, true, false},
      {16405, 8, true, false},  {16406, 9, true, false},  {16416, 10, true, true},
      {16417, 12, true, false},  {16418, 13, false, false}, {16419, 14, false, false},
      {16420, 15, true, false},
  };
  for (const Button& b : buttons) {
    EXPECT_EQ(SendMessageA(toolbar, TB_COMMANDTOINDEX, b.command, 0), b.index) << b.command;
    // The enabled state is left unchecked for the hidden button; its index and its being hidden
    // are still checked.
    if (!b.hidden) {
      EXPECT_EQ(e2e::ButtonEnabled(app_, b.command), b.enabled) << b.command;
    }
    EXPECT_EQ(e2e::ButtonHidden(app_, b.command), b.hidden) << b.command;
  }
  e2e::Screenshot(app_, "01_start");
}

// FALSE leaves every message to the dialog manager's default handling, which is all a dialog needs
// that is only read and photographed.
INT_PTR CALLBACK QuietDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The program's resources: the toolbar strip, the icon in both sizes, the decoding window.
TEST(Resources, StripIconAndDecodingWindow) {
  // Mapped as data only: the resources can be read, but none of the program's code runs in the
  // test process.
  HMODULE exe = LoadLibraryExA(e2e::AppPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr) << e2e::AppPath();
  HBITMAP strip = static_cast<HBITMAP>(LoadImageA(exe, MAKEINTRESOURCEA(101), IMAGE_BITMAP, 0, 0, 0));
  ASSERT_NE(strip, nullptr);
  BITMAP info;
  GetObjectA(strip, sizeof(info), &info);
  // 14 pictures of 16 pixels side by side, 224 in all. The toolbar has more items than the strip
  // has pictures.
  EXPECT_EQ(info.bmWidth, 14 * 16);
  EXPECT_EQ(info.bmHeight, 15);
  DeleteObject(strip);
  // LoadImage may convert the bitmap to the screen's colour depth, so the depth is read from the
  // raw resource, which begins with its BITMAPINFOHEADER.
  HRSRC header = FindResourceA(exe, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(2));  // RT_BITMAP
  ASSERT_NE(header, nullptr);
  const BITMAPINFOHEADER* bits = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(exe, header)));
  EXPECT_EQ(bits->biBitCount, 4);  // 16 colours
  for (int size : {32, 16}) {
    HICON icon = static_cast<HICON>(LoadImageA(exe, "VSA_ICON", IMAGE_ICON, size, size, 0));
    EXPECT_NE(icon, nullptr) << size;
    ICONINFO parts;
    // GetIconInfo hands out copies of the bitmaps that the caller must delete. The colour bitmap
    // is null for a monochrome icon, whose mask is double height, so only the width is compared.
    if (icon && GetIconInfo(icon, &parts)) {
      BITMAP mask;
      GetObjectA(parts.hbmMask, sizeof(mask), &mask);
      EXPECT_EQ(mask.bmWidth, size);
      DeleteObject(parts.hbmMask);
      if (parts.hbmColor) DeleteObject(parts.hbmColor);
    }
    if (icon) DestroyIcon(icon);
  }
  // The decoding window, built here from the program's template, to read and photograph.
  HRSRC dialogResource = FindResourceA(exe, MAKEINTRESOURCEA(103), MAKEINTRESOURCEA(5));  // RT_DIALOG
  ASSERT_NE(dialogResource, nullptr);
  const DLGTEMPLATE* form = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(exe, dialogResource)));
  // These sizes are in dialog units, which depend on the font, and not in pixels.
  EXPECT_EQ(form->cx, 103);
  EXPECT_EQ(form->cy, 44);
  EXPECT_TRUE(form->style & DS_MODALFRAME);
  EXPECT_TRUE(form->style & WS_POPUP);
  EXPECT_FALSE(form->style & WS_CAPTION);
  HWND dialog = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), form, nullptr,
                                           QuietDialogProc, 0);
  ASSERT_NE(dialog, nullptr);
  SetWindowPos(dialog, HWND_TOP, 100, 100, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  EXPECT_EQ(e2e::MessageBoxText(dialog), "デコード中です。");
  // Id 2 is IDCANCEL, so the Escape key reaches the same command as a click on this button.
  HWND abort = GetDlgItem(dialog, 2);
  EXPECT_EQ(e2e::Text(abort), "中止");
  EXPECT_TRUE(GetWindowLongA(abort, GWL_STYLE) & BS_DEFPUSHBUTTON);
  MSG msg;
  // The dialog belongs to this thread, so it paints only while messages are dispatched here. Ten
  // rounds of 20 ms give it about 200 ms before the photograph.
  for (int i = 0; i < 10; ++i) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(20);
  }
  e2e::ScreenshotOf(dialog, "00_decoding_window");
  DestroyWindow(dialog);
  // Freed last, because the template and the other locked resources point into this mapping.
  FreeLibrary(exe);
}

TEST_F(Window, SettingCyclesRewriteTheSettingsLine) {
  // The entries are not in the order of the presses: the test reads index 2, then 0, then 1, and
  // the fourth press brings back the default.
  const char* afterWindow[] = {
      "窓関数 ハニング, 解析幅 4096, 対数, CH番号 0, 波形倍率 1",
      "窓関数 ハミング, 解析幅 4096, 対数, CH番号 0, 波形倍率 1",
      "窓関数 方形, 解析幅 4096, 対数, CH番号 0, 波形倍率 1",
  };
  // Blackman is the default, so one press reaches rectangular, then Hanning and Hamming.
  e2e::Command(app_, 16402);
  EXPECT_EQ(Line(8208), afterWindow[2]);
  e2e::Command(app_, 16402);
  EXPECT_EQ(Line(8208), afterWindow[0]);
  e2e::Command(app_, 16402);
  EXPECT_EQ(Line(8208), afterWindow[1]);
  e2e::Command(app_, 16402);
  EXPECT_EQ(Line(8208), kSettingsDefault);

  // The first press wraps from 4096 to 256 and each further one doubles the width, so five presses
  // end at the default again.
  const int widths[] = {256, 512, 1024, 2048, 4096};
  for (int w : widths) {
    e2e::Command(app_, 16403);
    EXPECT_EQ(Line(8208), "窓関数 ブラックマン, 解析幅 " + std::to_string(w) +
                              ", 対数, CH番号 0, 波形倍率 1");
    if (w == 256) e2e::Screenshot(app_, "02_width_256");
  }
  e2e::Command(app_, 16404);
  EXPECT_EQ(Line(8208), "窓関数 ブラックマン, 解析幅 4096, リニア, CH番号 0, 波形倍率 1");
  e2e::Screenshot(app_, "03_linear_axis");
  e2e::Command(app_, 16404);
  EXPECT_EQ(Line(8208), kSettingsDefault);

  // Eight presses from scale 1: the first seven give 2 to 8 and the eighth wraps to 1, which is
  // the case s == 9.
  for (int s = 2; s <= 9; ++s) {
    e2e::Command(app_, 16406);
    EXPECT_EQ(Line(8208), "窓関数 ブラックマン, 解析幅 4096, 対数, CH番号 0, 波形倍率 " +
                              std::to_string(s == 9 ? 1 : s));
  }
  // Nothing open: no channel to choose.
  e2e::Command(app_, 16405);
  EXPECT_EQ(Line(8208), kSettingsDefault);
}

TEST_F(Window, OpenScrollStepAndChannelsOnAStereoFile) {
  std::string path = StereoFile();
  OpenThroughDialog(path);
  EXPECT_EQ(Line(8209), "フォーマット 44100 Hz, 16 Bit, 2 ch");
  EXPECT_EQ(Line(8210), "時間   0.000 / 2.000 (秒)");
  EXPECT_EQ(Line(8211), "サンプル位置         0 / 88200");
  EXPECT_EQ(Line(8213), path);
  // The default step is a hundredth of a second: 44100 / 100 = 441. It is entry 7 of the selector,
  // checked below.
  EXPECT_EQ(Line(8193), "441");
  EXPECT_TRUE(e2e::ButtonEnabled(app_, 16418));
  EXPECT_TRUE(IsWindowEnabled(e2e::Child(app_, 8195)));
  EXPECT_EQ(SendMessageA(e2e::Child(app_, 8194), UDM_GETPOS32, 0, 0), 7);
  e2e::Screenshot(app_, "04_opened_stereo");

  // One line step moves by the step in the edit box: 441 samples, or 441 / 44100 = 0.010 s.
  e2e::Scroll(app_, 8195, SB_LINERIGHT);
  EXPECT_EQ(e2e::ScrollPos(app_, 8195), 441);
  EXPECT_EQ(Line(8210), "時間   0.010 / 2.000 (秒)");
  EXPECT_EQ(Line(8211), "サンプル位置       441 / 88200");
  e2e::Scroll(app_, 8195, SB_PAGERIGHT);
  // A page is ten steps: 441 + 10 * 441 = 4851. One step and one page back then lead to 0.
  EXPECT_EQ(e2e::ScrollPos(app_, 8195), 4851);
  e2e::Scroll(app_, 8195, SB_LINELEFT);
  e2e::Scroll(app_, 8195, SB_PAGELEFT);
  EXPECT_EQ(e2e::ScrollPos(app_, 8195), 0);

  // A typed step drives the line steps; the selector then moves to the neighbouring entries.
  SendMessageA(e2e::Child(app_, 8193), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("1000"));
  e2e::Scroll(app_, 8195, SB_LINERIGHT);
  EXPECT_EQ(e2e::ScrollPos(app_, 8195), 1000);
  EXPECT_EQ(Line(8211), "サンプル位置      1000 / 88200");
  // The selector was at entry 7, but the click starts from the typed value: the next entry above
  // 1000 is 1102, a fortieth of a second rounded down, at position 9 and not 8.
  e2e::ClickSelector(app_, true);
  EXPECT_EQ(Line(8193), "1102");
  EXPECT_EQ(SendMessageA(e2e::Child(app_, 8194), UDM_GETPOS32, 0, 0), 9);
  e2e::Scroll(app_, 8195, SB_LINERIGHT);
  EXPECT_EQ(e2e::ScrollPos(app_, 8195), 2102);
  SendMessageA(e2e::Child(app_, 8193), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("1000"));
  // Downwards from a typed 1000 the nearest entry is 882, a fiftieth of a second, at position 8.
  e2e::ClickSelector(app_, false);
  EXPECT_EQ(Line(8193), "882");
  EXPECT_EQ(SendMessageA(e2e::Child(app_, 8194), UDM_GETPOS32, 0, 0), 8);
  e2e::Screenshot(app_, "05_step_882");
  // A zero step falls back to the selector's entry.
  SendMessageA(e2e::Child(app_, 8193), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("0"));
  e2e::Scroll(app_, 8195, SB_LINELEFT);
  // The typed 0 would leave the bar where it is. With the selector's 882 it moves from 2102 to
  // 1220.
  EXPECT_EQ(e2e::ScrollPos(app_, 8195), 2102 - 882);

  // Page right near the end stops at the scroll bar's maximum.
  for (int i = 0; i < 12; ++i) e2e::Scroll(app_, 8195, SB_PAGERIGHT);
  // Pages are now 8820 samples, so twelve of them from 1220 would pass the end. The maximum leaves
  // the smallest width, 256 samples: 88200 - 256 = 87944.
  EXPECT_EQ(e2e::ScrollPos(app_, 8195), 88200 - 256);
  // The analysed frame has to fit into the file, so its start is held at 88200 - 4096 = 84104,
  // although the bar stands at 87944.
  EXPECT_EQ(Line(8211), "サンプル位置     84104 / 88200");
  // The time follows the bar and not the frame start: 87944 / 44100 = 1.994.
  EXPECT_EQ(Line(8210), "時間   1.994 / 2.000 (秒)");
  e2e::Screenshot(app_, "06_end_of_file");
  // Width 4096 -> 256 (four presses pass 256 first): the frame start follows the bar.
  e2e::Command(app_, 16403);
  // With a width of 256 the frame fits at the bar's own position, 88200 - 256 = 87944, so the two
  // agree again.
  EXPECT_EQ(Line(8211), "サンプル位置     87944 / 88200");
  e2e::Screenshot(app_, "07_width_256_at_end");

  // The number runs up to the file's channel count and then returns to 0, so a stereo file needs
  // three presses. With no file open the same command changes nothing.
  const char* channels[] = {"1", "2", "0"};
  for (const char* c : channels) {
    e2e::Command(app_, 16405);
    EXPECT_EQ(Line(8208), std::string("窓関数 ブラックマン, 解析幅 256, 対数, CH番号 ") + c +
                              ", 波形倍率 1");
  }

  // The factor is the bar's position plus one: position 1 shows x2 and the maximum of 63 shows
  // x64.
  e2e::Scroll(app_, 8198, SB_LINERIGHT);
  EXPECT_EQ(Line(8214), "レベル調整 x2");
  e2e::Scroll(app_, 8198, SB_PAGERIGHT);
  // More pages than the bar has room for, to show that it stops at its maximum and does not run
  // past it.
  for (int i = 0; i < 10; ++i) e2e::Scroll(app_, 8198, SB_PAGERIGHT);
  EXPECT_EQ(e2e::ScrollPos(app_, 8198), 63);
  EXPECT_EQ(Line(8214), "レベル調整 x64");
  e2e::Screenshot(app_, "08_level_x64");

  // Closing also resets the level, which stood at x64, and empties the step box. The expectations
  // below equal the closed state at program start.
  e2e::Command(app_, 16385);
  EXPECT_EQ(Line(8213), "File not open.");
  EXPECT_EQ(Line(8209), "フォーマット ---");
  EXPECT_EQ(Line(8210), "");
  EXPECT_EQ(Line(8211), "");
  EXPECT_EQ(Line(8193), "");
  EXPECT_EQ(Line(8214), "レベル調整 x1");
  EXPECT_FALSE(e2e::ButtonEnabled(app_, 16418));
  EXPECT_FALSE(IsWindowEnabled(e2e::Child(app_, 8195)));
  e2e::Screenshot(app_, "09_closed");
}

TEST_F(Window, FileThatIsNotAudioIsReported) {
  std::string path = e2e::ScratchDir() + "notes.wav";
  // Nothing here resembles a RIFF header. A .wav name gets a message when it fails, while a failed
  // conversion of an .mp3 stays silent, as a later test checks.
  std::string junk(20000, 'x');
  e2e::WriteFileBytes(path, std::vector<unsigned char>(junk.begin(), junk.end()));
  // The dialog is driven step by step instead of through the fixture's helper, because an error
  // box is due right after it is confirmed.
  e2e::PostCommand(app_, 16384);
  HWND dialog = e2e::WaitForDialog(app_, nullptr, 10000);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(e2e::ConfirmFileDialog(app_, dialog, path));
  HWND box = e2e::WaitForDialog(app_, "error", 10000);
  ASSERT_NE(box, nullptr) << "no message box";
  // The window's message, and why the file did not open.
  EXPECT_EQ(e2e::MessageBoxText(box), "オープンできない音声ファイルです。\nRIFF WAVE ファイルではありません。");
  e2e::Screenshot(app_, "10_not_audio");
  // The box must be answered before the main window's state is read, as the open command is not
  // finished until then.
  e2e::CloseDialog(box, IDOK);
  e2e::Settle(app_);
  EXPECT_EQ(Line(8213), "File not open.");
  EXPECT_FALSE(e2e::ButtonEnabled(app_, 16418));
  // The input file is never touched.
  EXPECT_EQ(e2e::ReadFileBytes(path).size(), 20000u);
}

// The picture the window saves equals one painted here by the same modules for the same
// file, position and settings.
TEST_F(Window, SavedPictureMatchesAnIndependentRender) {
  std::string path = StereoFile();
  OpenThroughDialog(path);
  // Three pages of ten default steps: 3 * 4410 = 13230. Position, window function, axis, waveform
  // scale and level all leave their defaults, so a setting lost on the way to the picture shows up
  // as a difference.
  for (int i = 0; i < 3; ++i) e2e::Scroll(app_, 8195, SB_PAGERIGHT);
  e2e::Command(app_, 16402);  // rectangular
  e2e::Command(app_, 16404);  // linear
  e2e::Command(app_, 16406);  // waveform x2
  e2e::Scroll(app_, 8198, SB_LINERIGHT);  // level x2
  int position = e2e::ScrollPos(app_, 8195);
  // An ASSERT, because the command line for vsatool below carries this position as a fixed number.
  ASSERT_EQ(position, 13230);
  e2e::Screenshot(app_, "11_before_save");

  std::string saved = e2e::ScratchDir() + "analyze.bmp";
  // An old picture under this name must not stand in for the one about to be saved.
  DeleteFileA(saved.c_str());
  e2e::PostCommand(app_, 16386);
  HWND dialog = e2e::WaitForDialog(app_, nullptr, 10000);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(e2e::ConfirmFileDialog(app_, dialog, saved));
  e2e::Settle(app_);
  std::vector<unsigned char> got = e2e::ReadFileBytes(saved);
  // The harness compares these with the Linux vsatool's render of the same file.
  e2e::WriteFileBytes(e2e::OutputDir() + "saved_picture.bmp", got);
  e2e::WriteFileBytes(e2e::OutputDir() + "saved_picture.wav", e2e::ReadFileBytes(path));
  ASSERT_EQ(got.size(), 1078u + 636u * 324u);

  RECT client;
  GetClientRect(app_.window, &client);
  vsa::DisplayStartup();
  // The raster must have the size of the window's drawing area, the client height less 121 rows,
  // or the two files could not match byte for byte.
  vsa::ResizeRaster(client.right, client.bottom - 121);
  ASSERT_TRUE(vsa::OpenAnalysis(path.c_str()));
  // Starts from the current settings and changes just the three that the commands changed. The
  // value 3 is the rectangular window, and 0 for logAxis is the linear axis.
  vsa::AnalysisSettings s = vsa::GetSettings();
  s.window = 3;
  s.logAxis = 0;
  s.waveScale = 2;
  vsa::SetSettings(s);
  // Level and position are set apart from the settings, and all of them must be in place before
  // Repaint draws the picture that ExportBitmap writes.
  vsa::SetLevelGain(2);
  vsa::SetPosition(position);
  vsa::Repaint();
  std::string mine = e2e::ScratchDir() + "render.bmp";
  vsa::ExportBitmap(mine.c_str());
  vsa::DisplayShutdown();
  std::vector<unsigned char> want = e2e::ReadFileBytes(mine);
  // Must hold before the loop, which reads both buffers by the same index.
  ASSERT_EQ(want.size(), got.size());
  size_t differing = 0;
  for (size_t i = 0; i < got.size(); ++i) differing += got[i] != want[i];
  EXPECT_EQ(differing, 0u);
  // vsatool paints the same picture from its command line.
  std::string tool = e2e::ProgramBesideApp("vsatool.exe");
  std::string fromTool = e2e::ScratchDir() + "vsatool.bmp";
  ASSERT_EQ(e2e::RunProgram(tool, "render \"" + path + "\" \"" + fromTool +
                                      "\" --position 13230 --window rect --linear --wave-scale 2 --level 2",
                            60000),
            0)
      << tool;
  // Third rendering of the same picture. The options repeat the settings made above, so a change
  // to one of the three places needs the other two changed as well.
  EXPECT_TRUE(e2e::ReadFileBytes(fromTool) == got) << "vsatool render differs from the saved picture";
  // Blue (first trace) and red (second trace) pixels are both in the picture.
  size_t blue = 0, red = 0;
  // Starts behind the 1078 bytes of header and palette, whose values could equal a colour index by
  // chance. The counts show that the equal pictures are not merely empty.
  for (size_t i = 1078; i < got.size(); ++i) {
    blue += got[i] == 3;
    red += got[i] == 1;
  }
  EXPECT_GT(blue, 100u);
  EXPECT_GT(red, 100u);
}

TEST_F(Window, EnlargedLayoutFromTheWindowMenu) {
  // The command is a toggle in the window menu: sent once it enlarges the layout, sent again it
  // restores it.
  SendMessageA(app_.window, WM_SYSCOMMAND, 0x0190, 0);
  e2e::Settle(app_);
  RECT client;
  GetClientRect(app_.window, &client);
  // The enlarged client area is 160 wider and 120 higher than the standard 634 by 445.
  EXPECT_EQ(client.right, 794);
  EXPECT_EQ(client.bottom, 565);
  EXPECT_EQ(Line(8208), kSettingsDefault);
  e2e::Screenshot(app_, "12_enlarged");
  SendMessageA(app_.window, WM_SYSCOMMAND, 0x0190, 0);
  e2e::Settle(app_);
  GetClientRect(app_.window, &client);
  EXPECT_EQ(client.right, 634);
  EXPECT_EQ(client.bottom, 445);
  // The raster stays at the enlarged size; the window shows its top-left part.
  e2e::Screenshot(app_, "12_standard_again");
  // The same switch from the keyboard: Ctrl+E.
  e2e::PressKeys(app_, {VK_CONTROL, 'E'});
  GetClientRect(app_.window, &client);
  EXPECT_EQ(client.right, 794);
  e2e::PressKeys(app_, {VK_CONTROL, 'E'});
  GetClientRect(app_.window, &client);
  EXPECT_EQ(client.right, 634);
}

TEST_F(Window, LiveInputAndPlayFailures) {
  // This test needs a working capture device: any dialog within half a second counts as a failure
  // to start, and its text goes into the report.
  e2e::Command(app_, 16420);
  // Live capture either runs or was reported; the toolbar must say which.
  HWND box = e2e::WaitForDialog(app_, nullptr, 500);
  ASSERT_EQ(box, nullptr) << "capture could not start: " << e2e::MessageBoxText(box);
  // During live input the file name line reads "mic", which other tests use to recognise this
  // state.
  EXPECT_EQ(Line(8213), "mic");
  EXPECT_TRUE(e2e::ButtonEnabled(app_, 16419));
  EXPECT_TRUE(e2e::ButtonEnabled(app_, 16418));
  EXPECT_TRUE(e2e::ButtonEnabled(app_, 16420));
  // Opening a file and changing the window function are locked while input runs. During playback,
  // in contrast, the window function stays available.
  EXPECT_FALSE(e2e::ButtonEnabled(app_, 16384));
  EXPECT_FALSE(e2e::ButtonEnabled(app_, 16402));
  // Gives the capture time to deliver samples, so that the photograph shows a running display.
  Sleep(600);
  e2e::Screenshot(app_, "13_live_input");
  // Play during live input tries a file named "mic".
  e2e::PostCommand(app_, 16418);
  box = e2e::WaitForDialog(app_, "error.", 10000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(e2e::MessageBoxText(box), "再生に失敗しました。");
  e2e::CloseDialog(box, IDOK);
  // Stopping live input leads to the closed state, with no file to return to, so opening is
  // allowed again.
  e2e::Command(app_, 16419);
  EXPECT_EQ(Line(8213), "File not open.");
  EXPECT_FALSE(e2e::ButtonEnabled(app_, 16419));
  EXPECT_TRUE(e2e::ButtonEnabled(app_, 16384));
}

TEST_F(Window, PlaybackRunsAndStops) {
  std::string path = StereoFile();
  OpenThroughDialog(path);
  e2e::Command(app_, 16418);
  // The wait for an error box and the pause below take about 0.8 s together, well inside the two
  // seconds of the file, so playback is still running when its position is read.
  HWND box = e2e::WaitForDialog(app_, nullptr, 300);
  ASSERT_EQ(box, nullptr) << "playback did not start: " << e2e::MessageBoxText(box);
  EXPECT_TRUE(e2e::ButtonEnabled(app_, 16419));
  EXPECT_TRUE(e2e::ButtonEnabled(app_, 16402));
  EXPECT_FALSE(e2e::ButtonEnabled(app_, 16384));
  EXPECT_FALSE(e2e::ButtonEnabled(app_, 16418));
  Sleep(500);
  e2e::Settle(app_);
  e2e::Screenshot(app_, "14_playing");
  // The display follows the played position; the user's scrolling is ignored meanwhile.
  int before = e2e::ScrollPos(app_, 8195);
  // Nothing has scrolled in this test, so a position above 0 can only come from the playback.
  EXPECT_GT(before, 0);
  // Stopping playback keeps the file open, so play is enabled again, unlike after live input.
  e2e::Command(app_, 16419);
  EXPECT_FALSE(e2e::ButtonEnabled(app_, 16419));
  EXPECT_TRUE(e2e::ButtonEnabled(app_, 16418));
  EXPECT_TRUE(e2e::ButtonEnabled(app_, 16384));
}

// The same registry vsa.exe is built with: the MP3 cases need its MPEG audio decoder.
bool MpegDecoderBuiltIn() {
  // Registers in the test process, not in the running program. The answer is read before
  // UnregisterPlugins and kept in a plain bool.
  vsa::RegisterPlugins();
  bool present = vsa::GetPluginTable(vsa::SLOT_MPEG)->decoder.open != nullptr;
  vsa::UnregisterPlugins();
  return present;
}

// Waits for the captionless decoding window; nullptr when the conversion ended first.
HWND WaitForDecodingWindow(const App& app, int timeoutMs) {
  // The unsigned subtraction gives the right elapsed time even when the tick counter wraps to 0
  // between the two readings.
  DWORD start = GetTickCount();
  while (GetTickCount() - start < static_cast<DWORD>(timeoutMs)) {
    // Asks without waiting, every 5 ms, because the window may be open only briefly. The text is
    // compared as well, so another dialog without a caption is not taken for it.
    HWND dialog = e2e::WaitForDialog(app, "", 0);
    if (dialog && e2e::MessageBoxText(dialog) == "デコード中です。") return dialog;
    Sleep(5);
  }
  return nullptr;
}

TEST_F(Window, CompressedFileIsConvertedAnalysedAndItsTemporaryFileDeleted) {
  if (!MpegDecoderBuiltIn()) GTEST_SKIP() << "this build has no MPEG audio decoder";
  // The same tone as Layer III and as Layer II.
  for (const char* name : {"tone.mp3", "tone.mp2"}) {
    SCOPED_TRACE(name);
    // The list is taken anew in each round. The round ends by closing the file and expecting
    // exactly this list, so a file left behind is noticed under the name that caused it.
    std::vector<std::string> before = e2e::TemporaryWaveFiles();
    std::string path = e2e::SourceFile(std::string("tests/e2e/data/") + name);
    OpenThroughDialog(path);
    e2e::WaitForConversionEnd(app_, 30000);
    EXPECT_TRUE(IsWindowEnabled(app_.window));
    EXPECT_EQ(Line(8213), path);
    EXPECT_EQ(Line(8209), "フォーマット 44100 Hz, 16 Bit, 2 ch");
    // 3 s of audio, give or take the encoder's padding.
    std::string samples = Line(8211);
    size_t slash = samples.find("/ ");
    ASSERT_NE(slash, std::string::npos) << samples;
    int total = atoi(samples.c_str() + slash + 2);
    // Three seconds at 44100 Hz are 132300 samples. The upper limit allows four more frames of
    // 1152 samples, the frame length of both layers at this rate.
    EXPECT_GE(total, 132300);
    EXPECT_LE(total, 132300 + 4 * 1152);
    // The window shows a converted copy, so exactly one temporary file must exist while it is
    // open. Closing deletes it.
    EXPECT_EQ(e2e::TemporaryWaveFiles().size(), before.size() + 1);
    // name + 5 skips "tone.", which leaves "mp3" or "mp2" for the picture's name.
    e2e::Screenshot(app_, std::string("15_converted_") + (name + 5));
    e2e::Command(app_, 16385);
    EXPECT_EQ(e2e::TemporaryWaveFiles(), before);
  }
}

// Wine's own wmvcore.dll decodes through its 32-bit GStreamer plug-ins (scripts/setup).
TEST_F(Window, WindowsMediaFileIsConvertedByTheRuntime) {
  std::vector<std::string> before = e2e::TemporaryWaveFiles();
  std::string path = e2e::SourceFile("tests/e2e/data/tone.wma");
  OpenThroughDialog(path);
  // The runtime decodes through GStreamer, slowly on a busy machine.
  e2e::WaitForConversionEnd(app_, 30000);
  EXPECT_TRUE(IsWindowEnabled(app_.window));
  EXPECT_EQ(Line(8213), path);
  EXPECT_EQ(Line(8209), "フォーマット 44100 Hz, 16 Bit, 2 ch");
  // 3 s of audio, give or take the codec's delay and its last frame.
  std::string samples = Line(8211);
  size_t slash = samples.find("/ ");
  ASSERT_NE(slash, std::string::npos) << samples;
  int total = atoi(samples.c_str() + slash + 2);
  // Unlike in the MPEG test, the length may also fall short: 130252 to 136396 samples are accepted
  // around the 132300 of three seconds.
  EXPECT_GE(total, 132300 - 2048);
  EXPECT_LE(total, 132300 + 4096);
  EXPECT_EQ(e2e::TemporaryWaveFiles().size(), before.size() + 1);
  e2e::Screenshot(app_, "15_converted_wma");
  e2e::Command(app_, 16385);
  EXPECT_EQ(e2e::TemporaryWaveFiles(), before);
}

TEST_F(Window, AbortedConversionShowsWhatWasDecoded) {
  if (!MpegDecoderBuiltIn()) GTEST_SKIP() << "this build has no MPEG audio decoder";
  std::vector<std::string> before = e2e::TemporaryWaveFiles();
  // Twenty minutes: forty copies of a 30-second stream, one after another.
  std::vector<unsigned char> piece = e2e::ReadFileBytes(e2e::SourceFile("tests/e2e/data/long.mp3"));
  ASSERT_FALSE(piece.empty());
  std::vector<unsigned char> stream;
  // MPEG audio frames follow one another without an overall header, so the joined copies decode as
  // one stream. 40 * 30 s are long enough to catch the conversion while it runs.
  for (int i = 0; i < 40; ++i) stream.insert(stream.end(), piece.begin(), piece.end());
  std::string path = e2e::ScratchDir() + "twenty minutes.mp3";
  ASSERT_TRUE(e2e::WriteFileBytes(path, stream));
  // Driven step by step, because the decoding window has to be caught while the conversion is
  // still going on.
  e2e::PostCommand(app_, 16384);
  HWND dialog = e2e::WaitForDialog(app_, nullptr, 10000);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(e2e::ConfirmFileDialog(app_, dialog, path));
  HWND decoding = WaitForDecodingWindow(app_, 10000);
  ASSERT_NE(decoding, nullptr) << "the decoding window never showed";
  // The main window is disabled for as long as the decoding window is up, so no other command can
  // start during the conversion.
  EXPECT_FALSE(IsWindowEnabled(app_.window));
  HWND abort = GetDlgItem(decoding, 2);
  EXPECT_EQ(e2e::Text(abort), "中止");
  e2e::Screenshot(app_, "16_decoding");
  // Sends 2, the id of the abort button read above.
  e2e::CloseDialog(decoding, 2);
  EXPECT_FALSE(IsWindow(decoding));
  e2e::Settle(app_);
  EXPECT_TRUE(IsWindowEnabled(app_.window));
  // An abort is not a failure: the part decoded so far stays open under the name of the chosen
  // file.
  EXPECT_EQ(Line(8213), path);
  std::string samples = Line(8211);
  size_t slash = samples.find("/ ");
  ASSERT_NE(slash, std::string::npos) << samples;
  int total = atoi(samples.c_str() + slash + 2);
  // The lower limit shows that some audio was kept. The upper one is half of twenty minutes at
  // 24000 samples per second, 14,400,000.
  EXPECT_GE(total, 8000);
  EXPECT_LT(total, 20 * 60 * 24000 / 2) << "the abort did not stop the decoding";
  e2e::Screenshot(app_, "17_aborted_conversion");
  // Even a partial conversion owns one temporary file, which goes away when it is closed.
  EXPECT_EQ(e2e::TemporaryWaveFiles().size(), before.size() + 1);
  e2e::Command(app_, 16385);
  EXPECT_EQ(e2e::TemporaryWaveFiles(), before);
}

TEST_F(Window, FailedConversionLeavesTheDisplayClosedWithoutAMessage) {
  std::vector<std::string> before = e2e::TemporaryWaveFiles();
  std::string path = e2e::ScratchDir() + "broken.mp3";
  // 5000 equal bytes hold no MPEG frame, so the conversion has nothing to decode.
  std::string junk(5000, 'z');
  e2e::WriteFileBytes(path, std::vector<unsigned char>(junk.begin(), junk.end()));
  OpenThroughDialog(path);
  // Waits a full second for a dialog that must not come, so neither an error box nor a decoding
  // window may remain.
  EXPECT_EQ(e2e::WaitForDialog(app_, nullptr, 1000), nullptr);
  EXPECT_TRUE(IsWindowEnabled(app_.window));
  EXPECT_EQ(Line(8213), "File not open.");
  EXPECT_FALSE(e2e::ButtonEnabled(app_, 16418));
  // The failed conversion must not leave its temporary file behind, though no close command is
  // sent here.
  EXPECT_EQ(e2e::TemporaryWaveFiles(), before);
}

TEST_F(Window, DroppingSeveralFilesOpensTheFirst) {
  std::string first = StereoFile();
  std::string second = e2e::ScratchDir() + "mono8000.wav";
  // Differs from the first file in rate, channels and length, so each line checked below changes
  // with the replacement.
  e2e::WriteFileBytes(second, e2e::MakeSineWave(8000, 1, 16000));
  ASSERT_TRUE(e2e::DropFiles(app_, {first, second}));
  // Polls for up to five seconds until the name line shows the file. If it never does, the loop
  // just ends and the check below reports it.
  for (int i = 0; i < 100 && Line(8213) != first; ++i) Sleep(50);
  e2e::Settle(app_);
  EXPECT_EQ(Line(8213), first);
  EXPECT_EQ(Line(8209), "フォーマット 44100 Hz, 16 Bit, 2 ch");
  // Dropping the other file over an open one replaces it.
  ASSERT_TRUE(e2e::DropFiles(app_, {second}));
  for (int i = 0; i < 100 && Line(8213) != second; ++i) Sleep(50);
  e2e::Settle(app_);
  EXPECT_EQ(Line(8213), second);
  EXPECT_EQ(Line(8209), "フォーマット 8000 Hz, 16 Bit, 1 ch");
  EXPECT_EQ(Line(8211), "サンプル位置         0 / 16000");
  // Again a hundredth of a second: 8000 / 100 = 80. The step is worked out anew for each file.
  EXPECT_EQ(Line(8193), "80");
  e2e::Screenshot(app_, "19_dropped_mono");
}

// A play list is no audio: the conversion finds no decoder, so nothing opens, nothing is
// reported and the name reserved for the temporary file is given back.
TEST_F(Window, PlayListOpensNothingQuietly) {
  std::vector<std::string> before = e2e::TemporaryWaveFiles();
  std::string list = e2e::ScratchDir() + "songs.m3u";
  // The list names a WAVE file that exists and can be opened, so a program that followed the entry
  // would show it and fail the checks below.
  std::string entry = StereoFile() + "\r\n";
  e2e::WriteFileBytes(list, std::vector<unsigned char>(entry.begin(), entry.end()));
  OpenThroughDialog(list);
  EXPECT_EQ(e2e::WaitForDialog(app_, nullptr, 1000), nullptr) << "a message was shown";
  EXPECT_TRUE(IsWindowEnabled(app_.window));
  EXPECT_EQ(Line(8213), "File not open.");
  EXPECT_EQ(Line(8209), "フォーマット ---");
  EXPECT_FALSE(e2e::ButtonEnabled(app_, 16418));
  EXPECT_EQ(e2e::TemporaryWaveFiles(), before);
  e2e::Screenshot(app_, "20_play_list");
}

// A dropped file ends what runs before it is opened: no playback or capture goes on
// behind it, and the toolbar is idle again.
TEST_F(Window, DroppingAFileEndsPlaybackAndLiveInput) {
  std::string stereo = StereoFile();
  std::string other = e2e::ScratchDir() + "other44100.wav";
  // Same format and length as the first file, so only the name line tells the two apart.
  e2e::WriteFileBytes(other, e2e::MakeSineWave(44100, 2, 88200));
  OpenThroughDialog(stereo);
  e2e::Command(app_, 16418);
  ASSERT_EQ(e2e::WaitForDialog(app_, nullptr, 300), nullptr) << "playback did not start";
  ASSERT_TRUE(e2e::ButtonEnabled(app_, 16419));
  ASSERT_TRUE(e2e::DropFiles(app_, {other}));
  for (int i = 0; i < 100 && Line(8213) != other; ++i) Sleep(50);
  e2e::Settle(app_);
  EXPECT_EQ(Line(8213), other);
  EXPECT_FALSE(e2e::ButtonEnabled(app_, 16419)) << "playback of the earlier file still runs";
  EXPECT_TRUE(e2e::ButtonEnabled(app_, 16384));
  EXPECT_TRUE(e2e::ButtonEnabled(app_, 16418));
  // The dropped file plays to its end, undisturbed by the end of the earlier playback.
  e2e::Command(app_, 16418);
  ASSERT_EQ(e2e::WaitForDialog(app_, nullptr, 300), nullptr) << "playback did not start";
  // Play becomes enabled again when playback ends. The two-second file gets up to ten seconds for
  // it.
  for (int i = 0; i < 200 && !e2e::ButtonEnabled(app_, 16418); ++i) Sleep(50);
  e2e::Settle(app_);
  EXPECT_TRUE(e2e::ButtonEnabled(app_, 16418)) << "playback did not end";
  // 87944, the bar's maximum. A late end message of the first playback, taken for one of the
  // second, would leave the bar short of it.
  EXPECT_EQ(e2e::ScrollPos(app_, 8195), 88200 - 256) << "playback was cut short";

  e2e::Command(app_, 16420);
  ASSERT_EQ(e2e::WaitForDialog(app_, nullptr, 300), nullptr) << "capture could not start";
  ASSERT_EQ(Line(8213), "mic");
  ASSERT_TRUE(e2e::DropFiles(app_, {stereo}));
  for (int i = 0; i < 100 && Line(8213) != stereo; ++i) Sleep(50);
  Sleep(600);  // capture messages would be arriving meanwhile
  e2e::Settle(app_);
  EXPECT_EQ(Line(8213), stereo);
  // The bar is still at the start, so no capture data moved the display of the dropped file.
  EXPECT_EQ(Line(8211), "サンプル位置         0 / 88200");
  EXPECT_FALSE(e2e::ButtonEnabled(app_, 16419)) << "live input still runs";
  EXPECT_TRUE(e2e::ButtonEnabled(app_, 16402));
  e2e::Screenshot(app_, "21_dropped_over_live_input");
}

TEST_F(Window, ToolbarTooltipsNameTheCommands) {
  struct Tip {
    int index;
    const char* text;
  };
  // The numbers are toolbar positions and not command ids: 0, 6 and 15 belong to the commands
  // 16384, 16403 and 16420 in the table of the layout test.
  const Tip tips[] = {{0, "WAVEファイルを開く"}, {6, "解析幅の切り替え"}, {15, "入力解析"}};
  for (const Tip& t : tips) {
    EXPECT_EQ(e2e::HoverTooltip(app_, t.index), t.text) << t.index;
    if (t.index == 6) e2e::Screenshot(app_, "18_tooltip");
  }
}

// Messages a device posted before it was closed arrive late; they must not touch the
// next state.
TEST_F(Window, LateDeviceMessagesDoNotDisturbTheNextState) {
  // Posted straight to the window, as a device would do it late. If either were obeyed, the time
  // or position line would no longer be empty.
  PostMessageA(app_.window, 1274, 0, 44100);  // capture data while idle
  PostMessageA(app_.window, 1125, 0, 5000);   // played position while idle
  e2e::Settle(app_);
  EXPECT_EQ(Line(8210), "");
  EXPECT_EQ(Line(8211), "");
  e2e::Command(app_, 16420);
  ASSERT_EQ(e2e::WaitForDialog(app_, nullptr, 300), nullptr) << "capture could not start";
  ASSERT_TRUE(e2e::ButtonEnabled(app_, 16419));
  // Playback and live input share the stop button, so an end message taken without a look at the
  // running mode would end the capture.
  PostMessageA(app_.window, 1124, 0, 0);  // end of an earlier playback
  e2e::Settle(app_);
  EXPECT_TRUE(e2e::ButtonEnabled(app_, 16419)) << "live input was stopped by a playback message";
  EXPECT_EQ(Line(8213), "mic");
  // A real stop still works after the ignored messages and leaves the time line empty.
  e2e::Command(app_, 16419);
  EXPECT_EQ(Line(8213), "File not open.");
  EXPECT_EQ(Line(8210), "");
}

}  // namespace
