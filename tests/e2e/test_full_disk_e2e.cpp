// The window's conversion on a full disk: vsa.exe runs from a small file system (a tmpfs
// that scripts/test mounts, with vsa.exe copied onto it and little room to spare), where
// the temporary WAVE file of an MP3 cannot be written whole. The conversion must end as a
// failed one: nothing opened, no message, no temporary file left next to the program.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/driver.h"

namespace {

const int kFileLine = 8213;

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[1024];
    DWORD n = GetEnvironmentVariableA("VSA_E2E_SMALL_DISK", dir, sizeof dir);
    if (n == 0 || n >= sizeof dir) GTEST_SKIP() << "no small file system was mounted for this run";
    std::string exe = std::string(dir) + "\\vsa.exe";
    char previous[1024];
    DWORD p = GetEnvironmentVariableA("VSA_EXE", previous, sizeof previous);
    previousExe_ = p > 0 && p < sizeof previous ? previous : "";
    SetEnvironmentVariableA("VSA_EXE", exe.c_str());
    changedExe_ = true;
    std::string error;
    ASSERT_TRUE(e2e::StartApp(&app_, &error)) << error;
  }
  void TearDown() override {
    e2e::StopApp(&app_);
    if (changedExe_) SetEnvironmentVariableA("VSA_EXE", previousExe_.empty() ? nullptr : previousExe_.c_str());
  }

  e2e::App app_ = {};
  std::string previousExe_;
  bool changedExe_ = false;
};

TEST_F(FullDisk, ConversionThatDoesNotFitEndsAsAFailedOne) {
  ASSERT_TRUE(e2e::TemporaryWaveFiles().empty());
  // Forty copies of the three-second tone decode to about 21 MB: far more than the room left.
  const std::vector<unsigned char> tone = e2e::ReadFileBytes(e2e::SourceFile("tests/e2e/data/tone.mp3"));
  ASSERT_FALSE(tone.empty());
  std::vector<unsigned char> stream;
  for (int i = 0; i < 40; ++i) stream.insert(stream.end(), tone.begin(), tone.end());
  const std::string path = e2e::ScratchDir() + "too long.mp3";
  ASSERT_TRUE(e2e::WriteFileBytes(path, stream));

  ASSERT_TRUE(e2e::DropFiles(app_, {path}));
  // The decoding window comes (perhaps too briefly to be seen) and goes; then the main
  // window is back, with nothing open.
  HWND decoding = nullptr;
  for (int waited = 0; waited < 3000 && !decoding; waited += 2) {
    HWND dialog = e2e::WaitForDialog(app_, "", 0);
    if (dialog && e2e::MessageBoxText(dialog) == "デコード中です。") decoding = dialog;
    Sleep(2);
  }
  for (int waited = 0; waited < 60000 && decoding && IsWindow(decoding); waited += 50) Sleep(50);
  for (int waited = 0; waited < 10000 && !IsWindowEnabled(app_.window); waited += 50) Sleep(50);
  e2e::Settle(app_);
  EXPECT_TRUE(IsWindowEnabled(app_.window));
  EXPECT_EQ(e2e::WaitForDialog(app_, nullptr, 1000), nullptr) << "a failed conversion shows no message";
  EXPECT_EQ(e2e::ControlText(app_, kFileLine), "File not open.");
  EXPECT_TRUE(e2e::TemporaryWaveFiles().empty()) << "a temporary file was left next to the program";
  e2e::Screenshot(app_, "full_disk_01_failed_conversion");

  // The disk still takes a file that fits: a short WAVE opens as usual.
  const std::string small = e2e::ScratchDir() + "fits.wav";
  ASSERT_TRUE(e2e::WriteFileBytes(small, e2e::MakeSineWave(22050, 1, 22050)));
  ASSERT_TRUE(e2e::DropFiles(app_, {small}));
  e2e::Settle(app_);
  EXPECT_EQ(e2e::ControlText(app_, kFileLine), small);
}

}  // namespace
