// End-to-end tests of MP3 files in the real vsa.exe: dropped files, the decoding window,
// the temporary WAVE file's life and MPEG audio inside a ".wav" file.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/driver.h"

namespace {

using e2e::App;
typedef std::vector<unsigned char> Bytes;

const int kOpen = 16384, kClose = 16385;
const int kFormatLine = 8209, kSamplesLine = 8211, kFileLine = 8213;

class Mp3 : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = e2e::TemporaryWaveFiles();
    std::string error;
    ASSERT_TRUE(e2e::StartApp(&app_, &error)) << error;
  }
  void TearDown() override { e2e::StopApp(&app_); }

  std::string Line(int id) { return e2e::ControlText(app_, id); }

  int TotalSamples() {
    const std::string samples = Line(kSamplesLine);
    const size_t slash = samples.find("/ ");
    return slash == std::string::npos ? -1 : atoi(samples.c_str() + slash + 2);
  }

  void OpenThroughDialog(const std::string& path) {
    std::string why;
    ASSERT_TRUE(e2e::OpenThroughDialog(app_, path, &why)) << why;
  }

  // The captionless decoding window while it is up; nullptr when it never showed.
  HWND WaitForDecodingWindow(int timeoutMs) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < static_cast<DWORD>(timeoutMs)) {
      HWND dialog = e2e::WaitForDialog(app_, "", 0);
      if (dialog && e2e::MessageBoxText(dialog) == "デコード中です。") return dialog;
      Sleep(2);
    }
    return nullptr;
  }

  // Temporary WAVE files that were not there before this test.
  std::vector<std::string> NewTemporaryFiles() {
    std::vector<std::string> now = e2e::TemporaryWaveFiles(), added;
    for (const std::string& name : now)
      if (std::find(before_.begin(), before_.end(), name) == before_.end()) added.push_back(name);
    return added;
  }

  App app_ = {};
  std::vector<std::string> before_;
};

Bytes Tone() { return e2e::ReadFileBytes(e2e::SourceFile("tests/e2e/data/tone.mp3")); }

// The 3-second tone decodes to 134 784 frames (117 frames of 1152, the Info frame included).
const int kToneFrames = 117 * 1152;

TEST_F(Mp3, DroppedFileShowsTheDecodingWindowThenTheAnalysisAndItsTemporaryFile) {
  // Two minutes of 44.1 kHz stereo: forty copies of the tone, long enough to see the window.
  const Bytes tone = Tone();
  ASSERT_FALSE(tone.empty());
  Bytes stream;
  for (int i = 0; i < 40; ++i) stream.insert(stream.end(), tone.begin(), tone.end());
  const std::string path = e2e::ScratchDir() + "dropped tone.mp3";
  ASSERT_TRUE(e2e::WriteFileBytes(path, stream));
  ASSERT_TRUE(e2e::DropFiles(app_, {path}));
  HWND decoding = WaitForDecodingWindow(10000);
  ASSERT_NE(decoding, nullptr) << "the decoding window never showed";
  e2e::Screenshot(app_, "mp3_01_decoding_dropped");
  EXPECT_FALSE(IsWindowEnabled(app_.window));
  for (int waited = 0; IsWindow(decoding) && waited < 60000; waited += 50) Sleep(50);
  ASSERT_FALSE(IsWindow(decoding)) << "the conversion did not end";
  e2e::Settle(app_);
  EXPECT_TRUE(IsWindowEnabled(app_.window));
  EXPECT_EQ(Line(kFileLine), path);
  EXPECT_EQ(Line(kFormatLine), "フォーマット 44100 Hz, 16 Bit, 2 ch");
  EXPECT_EQ(TotalSamples(), 40 * kToneFrames);
  e2e::Screenshot(app_, "mp3_02_dropped_analysed");
  std::vector<std::string> temp = NewTemporaryFiles();
  ASSERT_EQ(temp.size(), 1u) << "one temporary WAVE file beside vsa.exe while the MP3 is open";
  const Bytes wave = e2e::ReadFileBytes(e2e::ProgramBesideApp(temp[0]));
  EXPECT_EQ(wave.size(), 46u + 40u * kToneFrames * 4);  // the writer's 46-byte header

  // Opening another file deletes it.
  const std::string other = e2e::ScratchDir() + "other.wav";
  ASSERT_TRUE(e2e::WriteFileBytes(other, e2e::MakeSineWave(22050, 1, 22050)));
  ASSERT_TRUE(e2e::DropFiles(app_, {other}));
  e2e::Settle(app_);
  EXPECT_EQ(Line(kFileLine), other);
  EXPECT_TRUE(NewTemporaryFiles().empty());
}

TEST_F(Mp3, TemporaryFileIsGoneAfterExit) {
  const std::string path = e2e::SourceFile("tests/e2e/data/tone.mp3");
  OpenThroughDialog(path);
  EXPECT_EQ(Line(kFileLine), path);
  ASSERT_EQ(NewTemporaryFiles().size(), 1u);
  e2e::StopApp(&app_);
  EXPECT_TRUE(NewTemporaryFiles().empty());
}

TEST_F(Mp3, MpegAudioInsideAWaveFileOpens) {
  const Bytes tone = Tone();
  ASSERT_FALSE(tone.empty());
  // RIFF WAVE, format tag 0x55, the MP3 as its data, then a "LIST" chunk that is no audio.
  Bytes wave;
  auto u32 = [&wave](uint32_t v) {
    for (int i = 0; i < 4; ++i) wave.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto tag = [&wave](const char* t) { wave.insert(wave.end(), t, t + 4); };
  const unsigned char format[] = {0x55, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 0, 0};
  const uint32_t listBytes = 1200;
  tag("RIFF");
  u32(static_cast<uint32_t>(4 + 8 + sizeof format + 8 + tone.size() + (tone.size() & 1) + 8 + listBytes));
  tag("WAVE");
  tag("fmt ");
  u32(sizeof format);
  wave.insert(wave.end(), format, format + sizeof format);
  tag("data");
  u32(static_cast<uint32_t>(tone.size()));
  wave.insert(wave.end(), tone.begin(), tone.end());
  if (tone.size() & 1) wave.push_back(0);
  tag("LIST");
  u32(listBytes);
  wave.insert(wave.end(), tone.begin() + 2000, tone.begin() + 2000 + listBytes);  // frame bytes
  const std::string path = e2e::ScratchDir() + "mpeg inside.wav";
  ASSERT_TRUE(e2e::WriteFileBytes(path, wave));
  OpenThroughDialog(path);
  EXPECT_EQ(Line(kFileLine), path);
  EXPECT_EQ(Line(kFormatLine), "フォーマット 44100 Hz, 16 Bit, 2 ch");
  EXPECT_EQ(TotalSamples(), kToneFrames) << "the chunk behind the data is no audio";
  EXPECT_EQ(NewTemporaryFiles().size(), 1u);
  e2e::Screenshot(app_, "mp3_03_inside_wave");
  e2e::Command(app_, kClose);
  EXPECT_TRUE(NewTemporaryFiles().empty());
}

}  // namespace
