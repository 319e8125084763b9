// End to end: an Ogg Vorbis file opened in the real window (also from a folder with a
// Japanese name), and vsatool info on it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/display.h"
#include "analysis/analysis_state.h"
#include "analysis/bitmap_export.h"
#include "analysis/painter.h"
#include "analysis/raster.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "tests/e2e/driver.h"

namespace {

// Runs a program with its standard output in a file; returns the exit code.
int RunCapturing(const std::string& exe, const std::string& arguments, const std::string& outPath) {
  // The TRUE marks the handle as inheritable. Without it, or without TRUE for bInheritHandles in
  // CreateProcessA, the child could not write to the file.
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  // The program name is quoted so that a path with spaces stays one argument. CreateProcessA takes
  // a writable buffer, hence the copy into a vector with its own terminating zero.
  std::string commandLine = "\"" + exe + "\" " + arguments;
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  // The code stays -1 when the program cannot be started or runs longer than 60 seconds, so a
  // caller expecting 0 fails in those cases too.
  DWORD code = static_cast<DWORD>(-1);
  if (CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
    else TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(out);
  return static_cast<int>(code);
}

// Each test gets its own running program. TearDown also runs after a failed assertion, so no
// window is left for the next test.
class VorbisWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(e2e::StartApp(&app_, &error)) << error;
  }
  void TearDown() override { e2e::StopApp(&app_); }
  std::string Line(int id) { return e2e::ControlText(app_, id); }
  // A failed ASSERT in here leaves only this helper. The test body goes on, and its own checks of
  // the window's lines then fail as well.
  void OpenThroughDialog(const std::string& path) {
    std::string why;
    ASSERT_TRUE(e2e::OpenThroughDialog(app_, path, &why)) << why;
  }
  e2e::App app_ = {};
};

// Takes the number after the slash of the position line: "サンプル位置 0 / 88200" gives 88200. A line
// without a slash, such as the empty one of a closed window, gives -1.
int TotalSamples(const std::string& line) {
  const size_t slash = line.find("/ ");
  return slash == std::string::npos ? -1 : atoi(line.c_str() + slash + 2);
}

}  // namespace

// The window converts the file, shows its format, name and length, and paints the same
// picture as the analysis of the file converted here in-process.
TEST_F(VorbisWindow, OggFileOpensFromAJapaneseFolderAndPaintsItsAudio) {
  const std::string source = e2e::SourceFile("tests/e2e/data/tone.ogg");
  const std::vector<unsigned char> bytes = e2e::ReadFileBytes(source);
  ASSERT_FALSE(bytes.empty());
  // In Shift-JIS the second byte of both ソ and 表 equals the backslash, so code that splits the
  // path byte by byte would cut the folder name in the middle.
  const std::string folder = e2e::ScratchDir() + "ソ表の曲";  // trail bytes 0x5C
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string path = folder + "\\音.ogg";
  ASSERT_TRUE(e2e::WriteFileBytes(path, bytes));

  // The reference: the same file converted and analysed in this process.
  const std::string converted = e2e::ScratchDir() + "tone_reference.wav";
  // The conversion looks for its decoder among the registered plug-ins, so it has to run between
  // these two calls.
  vsa::RegisterPlugins();
  ASSERT_EQ(vsa::ConvertToWave(path.c_str(), converted.c_str()), 1);
  vsa::UnregisterPlugins();
  const std::vector<unsigned char> wave = e2e::ReadFileBytes(converted);
  ASSERT_GT(wave.size(), 44u);
  // The plain WAVE header takes 44 bytes, and a frame of two 16-bit channels takes 4. The
  // assertion before keeps the subtraction from wrapping.
  const int frames = static_cast<int>((wave.size() - 44) / 4);

  // Taken once, before the first open. The count must be one higher after both rounds, so opening
  // the second file has to delete the temporary file of the first.
  const std::vector<std::string> before = e2e::TemporaryWaveFiles();
  for (const std::string& file : {source, path}) {
    SCOPED_TRACE(file);
    OpenThroughDialog(file);
    EXPECT_EQ(Line(8213), file);
    EXPECT_EQ(Line(8209), "フォーマット 44100 Hz, 16 Bit, 2 ch");
    EXPECT_EQ(TotalSamples(Line(8211)), frames) << Line(8211);
    EXPECT_EQ(e2e::TemporaryWaveFiles().size(), before.size() + 1);
  }
  e2e::Screenshot(app_, "vorbis_01_japanese_folder");

  const std::string saved = e2e::ScratchDir() + "vorbis.bmp";
  // Removes the picture of an earlier run, which could otherwise pass for this one or bring up an
  // overwrite question.
  DeleteFileA(saved.c_str());
  e2e::PostCommand(app_, 16386);
  HWND dialog = e2e::WaitForDialog(app_, nullptr, 10000);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(e2e::ConfirmFileDialog(app_, dialog, saved));
  e2e::Settle(app_);
  const std::vector<unsigned char> got = e2e::ReadFileBytes(saved);
  // The header is 14 + 40 bytes plus 256 palette entries of 4, which makes 1078. Rows of 634
  // pixels are padded to 636 bytes, and 445 - 121 gives 324 rows.
  ASSERT_EQ(got.size(), 1078u + 636u * 324u);

  RECT client;
  GetClientRect(app_.window, &client);
  vsa::DisplayStartup();
  vsa::ResizeRaster(client.right, client.bottom - 121);
  ASSERT_TRUE(vsa::OpenAnalysis(converted.c_str()));
  vsa::Repaint();
  const std::string mine = e2e::ScratchDir() + "vorbis_render.bmp";
  vsa::ExportBitmap(mine.c_str());
  vsa::CloseAnalysis();
  vsa::DisplayShutdown();
  // Compared inside EXPECT_TRUE so that a mismatch does not print some 200,000 bytes.
  EXPECT_TRUE(e2e::ReadFileBytes(mine) == got) << "the window's picture is not the decoded audio's";
  size_t traced = 0;
  // Past the header each byte is a palette index, and 3 and 1 are the colours of the two traces.
  // This rules out two equal but empty pictures.
  for (size_t i = 1078; i < got.size(); ++i) traced += got[i] == 3 || got[i] == 1;
  EXPECT_GT(traced, 200u) << "no traces painted";

  e2e::Command(app_, 16385);
  EXPECT_EQ(e2e::TemporaryWaveFiles(), before);
  DeleteFileA(converted.c_str());
}

TEST(VorbisTool, InfoShowsFormatAndTags) {
  const std::string tool = e2e::ProgramBesideApp("vsatool.exe");
  const std::string folder = e2e::ScratchDir() + "ソ表";
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string path = folder + "\\tone.ogg";
  ASSERT_TRUE(e2e::WriteFileBytes(path, e2e::ReadFileBytes(e2e::SourceFile("tests/e2e/data/tone.ogg"))));
  const std::string out = e2e::ScratchDir() + "info.txt";
  ASSERT_EQ(RunCapturing(tool, "info \"" + path + "\"", out), 0);
  const std::vector<unsigned char> raw = e2e::ReadFileBytes(out);
  const std::string text(raw.begin(), raw.end());
  // The fixture's tags as the script wrote them; the title is UTF-8 text.
  for (const char* line : {"decoder: OggVorbis", "  channels = 2", "  sample rate = 44100 Hz",
                           "  title = \xE9\x9F\xB3 tone", "  artist = VSA Fixtures", "  album = Ogg Album",
                           "  comment = two seconds"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}
