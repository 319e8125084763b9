// End-to-end: FLAC files in the real vsa.exe (converted, analysed, pictured, also from a
// folder with a Japanese name) and their tags in `vsatool info`.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/driver.h"

namespace {

using e2e::App;

// Opens one FLAC fixture in the window and through vsatool and expects both to agree on it. The
// window tests share a fixture that starts a fresh app for each test, drives it by control and
// command numbers, and reads the results back from its text lines and a saved picture. The tool
// test needs no window: it runs vsatool with its output on a pipe and looks for whole lines in the
// text.
const char kFormatLine[] = "フォーマット 44100 Hz, 16 Bit, 2 ch";

// The fixture's tags as vsatool prints them: UTF-8 title (its mark skipped), plain
// artist, Shift-JIS album.
const char kTitle[] = "  title = \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\n";
const char kArtist[] = "  artist = Tone Maker\n";
// Compared as raw bytes: two double-byte characters, then "!", which is no hex digit and so ends
// the \x79 escape.
const char kAlbum[] = "  album = \x89\xB9\x8A\x79!\n";

class FlacWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(e2e::StartApp(&app_, &error)) << error;
  }
  void TearDown() override { e2e::StopApp(&app_); }

  std::string Line(int id) { return e2e::ControlText(app_, id); }

  void OpenThroughDialog(const std::string& path) {
    std::string why;
    // A failed ASSERT leaves only this helper, so the calling test runs on with the failure
    // recorded.
    ASSERT_TRUE(e2e::OpenThroughDialog(app_, path, &why)) << why;
  }

  std::vector<unsigned char> SavePicture(const std::string& name) {
    std::string saved = e2e::ScratchDir() + name;
    // A picture left by an earlier run must not pass for this one if saving fails.
    DeleteFileA(saved.c_str());
    // Posted, because the dialog has to be found and confirmed while the window is still handling
    // the command.
    e2e::PostCommand(app_, 16386);
    HWND dialog = e2e::WaitForDialog(app_, nullptr, 10000);
    EXPECT_NE(dialog, nullptr);
    // ASSERT cannot be used in a function that returns a value; the empty result fails the
    // caller's size check instead.
    if (!dialog) return {};
    EXPECT_TRUE(e2e::ConfirmFileDialog(app_, dialog, saved));
    e2e::Settle(app_);
    return e2e::ReadFileBytes(saved);
  }

  App app_ = {};
};

// A copy of the fixture in a folder whose name is Japanese (Shift-JIS on this system).
std::string JapaneseCopy() {
  const std::string folder = e2e::ScratchDir() + "日本語の曲\\";
  // The result is ignored because the folder may already exist: two tests make this copy.
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string path = folder + "トーン.flac";
  e2e::WriteFileBytes(path, e2e::ReadFileBytes(e2e::SourceFile("tests/e2e/data/tone.flac")));
  return path;
}

TEST_F(FlacWindow, OpensWithItsFormatNameAndPicture) {
  const std::vector<std::string> before = e2e::TemporaryWaveFiles();
  const std::string path = e2e::SourceFile("tests/e2e/data/tone.flac");
  OpenThroughDialog(path);
  EXPECT_EQ(Line(8213), path);
  EXPECT_EQ(Line(8209), kFormatLine);
  const std::string samples = Line(8211);
  EXPECT_NE(samples.find("/ 22050"), std::string::npos) << samples;
  // Counted against the list taken before opening, so files already there do not matter.
  EXPECT_EQ(e2e::TemporaryWaveFiles().size(), before.size() + 1);
  e2e::Screenshot(app_, "flac_01_open");

  // The picture is the file's: vsatool paints the same from the FLAC file itself, and
  // both tones' traces are there.
  const std::vector<unsigned char> got = SavePicture("flac.bmp");
  // 54 header bytes and 256 palette entries of 4 bytes make 1078; rows of 636 one-byte pixels need
  // no padding, being a multiple of 4.
  ASSERT_EQ(got.size(), 1078u + 636u * 324u);
  const std::string fromTool = e2e::ScratchDir() + "flac_tool.bmp";
  ASSERT_EQ(e2e::RunProgram(e2e::ProgramBesideApp("vsatool.exe"), "render \"" + path + "\" \"" + fromTool + "\"", 60000), 0);
  EXPECT_TRUE(e2e::ReadFileBytes(fromTool) == got) << "vsatool render differs from the saved picture";
  size_t blue = 0, red = 0;
  // Starts behind the palette, so that only pixels are counted, by palette index.
  for (size_t i = 1078; i < got.size(); ++i) {
    blue += got[i] == 3;
    red += got[i] == 1;
  }
  EXPECT_GT(blue, 100u);
  EXPECT_GT(red, 100u);

  e2e::Command(app_, 16385);
  EXPECT_EQ(Line(8213), "File not open.");
  EXPECT_EQ(e2e::TemporaryWaveFiles(), before);
}

TEST_F(FlacWindow, OpensFromAFolderWithAJapaneseName) {
  const std::string path = JapaneseCopy();
  OpenThroughDialog(path);
  EXPECT_EQ(Line(8213), path);
  EXPECT_EQ(Line(8209), kFormatLine);
  EXPECT_NE(Line(8211).find("/ 22050"), std::string::npos) << Line(8211);
  e2e::Screenshot(app_, "flac_02_japanese_folder");
  e2e::Command(app_, 16385);
}

// Runs vsatool with arguments and returns what it printed (stdout).
std::string ToolOutput(const std::string& arguments) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return "";
  // The child needs only the writing end.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  // Error output shares the pipe, so it appears in the returned text too.
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  const std::string exe = e2e::ProgramBesideApp("vsatool.exe");
  std::string line = "\"" + exe + "\" " + arguments;
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  PROCESS_INFORMATION process = {};
  const BOOL started =
      CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // Must come before the read loop: ReadFile reports the end only once every writing handle is
  // closed, ours included.
  CloseHandle(writeEnd);
  std::string out;
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got) out.append(buffer, got);
    // Waiting comes after reading, since a child facing a full pipe would never exit.
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(readEnd);
  // The console layer may turn line ends into CR LF.
  std::string plain;
  for (char c : out)
    if (c != '\r') plain += c;
  return plain;
}

TEST(FlacTool, InfoShowsTheTags) {
  for (const std::string& path : {e2e::SourceFile("tests/e2e/data/tone.flac"), JapaneseCopy()}) {
    SCOPED_TRACE(path);
    const std::string out = ToolOutput("info \"" + path + "\"");
    for (const char* line : {"decoder: FLAC\n", "  sample rate = 44100 Hz\n", "  channels = 2\n",
                             "  total frames = 22050\n", "  format name = Ogg FLAC\n", kTitle, kArtist, kAlbum}) {
      // The line end in each pattern pins the whole value: "channels = 2" alone would also match
      // 24.
      EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "in:\n" << out;
    }
  }
}

}  // namespace
