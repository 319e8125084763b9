// End-to-end: files as users have them open in the real vsa.exe — an MP3 with junk between
// its tag and its first frame, an A-law WAVE, a 20-bit FLAC, a video + audio Ogg — with
// their format line and the picture vsatool paints from the same file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/driver.h"
#include "tests/unit/sparse_wave.h"

namespace {

using e2e::App;

class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(e2e::StartApp(&app_, &error)) << error;
  }
  void TearDown() override { e2e::StopApp(&app_); }

  std::vector<unsigned char> SavePicture(const std::string& name) {
    std::string saved = e2e::ScratchDir() + name;
    DeleteFileA(saved.c_str());
    e2e::PostCommand(app_, 16386);
    HWND dialog = e2e::WaitForDialog(app_, nullptr, 10000);
    EXPECT_NE(dialog, nullptr);
    if (!dialog) return {};
    EXPECT_TRUE(e2e::ConfirmFileDialog(app_, dialog, saved));
    e2e::Settle(app_);
    return e2e::ReadFileBytes(saved);
  }

  App app_ = {};
};

// The e2e MP3 behind an ID3v2 tag whose size field is 7 bytes short, so 7 bytes of its
// padding stand between the tag and the first frame.
std::string Mp3WithJunk() {
  std::vector<unsigned char> file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  const char frame[] = "TIT2\0\0\0\x06\0\0\0Junky";
  file.insert(file.end(), frame, frame + sizeof frame - 1);
  file.resize(file.size() + 200, 0);
  const unsigned claimed = static_cast<unsigned>(file.size() - 10 - 7);
  for (int i = 0; i < 4; ++i) file[6 + i] = static_cast<unsigned char>((claimed >> (21 - 7 * i)) & 0x7F);
  const std::vector<unsigned char> audio = e2e::ReadFileBytes(e2e::SourceFile("tests/e2e/data/tone.mp3"));
  file.insert(file.end(), audio.begin(), audio.end());
  const std::string path = e2e::ScratchDir() + "junk-after-tag.mp3";
  e2e::WriteFileBytes(path, file);
  return path;
}

TEST_F(RealFiles, OpenWithTheirFormatAndTheirOwnPicture) {
  struct Case {
    const char* label;
    std::string path;
    const char* formatLine;
  };
  const Case cases[] = {
      {"mp3_junk", Mp3WithJunk(), "フォーマット 44100 Hz, 16 Bit, 2 ch"},
      {"alaw", e2e::SourceFile("tests/fixtures/g711/alaw_mono.wav"), "フォーマット 8000 Hz, 16 Bit, 1 ch"},
      {"theora_vorbis", e2e::SourceFile("tests/fixtures/ogg/theora_vorbis.ogg"), "フォーマット 22050 Hz, 16 Bit, 1 ch"},
      {"flac20", e2e::SourceFile("tests/e2e/data/tone20.flac"), "フォーマット 8000 Hz, 24 Bit, 1 ch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string why;
    ASSERT_TRUE(e2e::OpenThroughDialog(app_, c.path, &why)) << why;
    EXPECT_EQ(e2e::ControlText(app_, 8213), c.path);
    EXPECT_EQ(e2e::ControlText(app_, 8209), c.formatLine);
    e2e::Screenshot(app_, std::string("real_") + c.label);
    const std::vector<unsigned char> got = SavePicture(std::string(c.label) + ".bmp");
    ASSERT_EQ(got.size(), 1078u + 636u * 324u);
    const std::string fromTool = e2e::ScratchDir() + c.label + "_tool.bmp";
    ASSERT_EQ(e2e::RunProgram(e2e::ProgramBesideApp("vsatool.exe"), "render \"" + c.path + "\" \"" + fromTool + "\"", 60000),
              0);
    EXPECT_TRUE(e2e::ReadFileBytes(fromTool) == got) << "vsatool render differs from the saved picture";
    // Something of the signal is drawn: the traces' blue is there.
    size_t blue = 0;
    for (size_t i = 1078; i < got.size(); ++i) blue += got[i] != got[1078] ? 1 : 0;
    EXPECT_GT(blue, 1000u);
  }
}

// A 5 GiB RF64 recording (sparse: a few KB on disk) opens in the window: its format and its
// 64-bit length on the sample line, and the end of it reached through the scroll bar.
TEST_F(RealFiles, AFiveGibibyteRf64RecordingOpensWithItsWholeLength) {
  vsa_test::SparseWave wave;
  wave.channels = 1;
  wave.frames = (5ull << 30) / 2;  // 2684354560 frames: more than the scroll bar's 2^31
  wave.stretches.push_back({0, vsa_test::SineFrames(8192, 1000, 44100, 1)});
  const std::string path = e2e::ScratchDir() + "long-rf64.wav";
  ASSERT_TRUE(vsa_test::MakeSparseWave(path, wave));
  std::string why;
  ASSERT_TRUE(e2e::OpenThroughDialog(app_, path, &why)) << why;
  EXPECT_EQ(e2e::ControlText(app_, 8209), "フォーマット 44100 Hz, 16 Bit, 1 ch");
  const std::string samples = e2e::ControlText(app_, 8211);
  EXPECT_NE(samples.find("/ 2684354560"), std::string::npos) << samples;
  EXPECT_NE(e2e::ControlText(app_, 8210).find("60869.7"), std::string::npos) << e2e::ControlText(app_, 8210);
  e2e::Screenshot(app_, "real_rf64_5gib");
  e2e::Command(app_, 16385);  // closed before the file goes
  DeleteFileA(path.c_str());
}

}  // namespace
