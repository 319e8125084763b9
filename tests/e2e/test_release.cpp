// Checks of an unpacked release (run by tests/release/check_release with VSA_EXE pointing
// into the unpacked folder): the program starts from there and both programs carry the
// version resource of this build.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/driver.h"
#include "vsa_version.h"

namespace {

// Load has to succeed before Text or Fixed is called, because both search the block it fills. The
// pointers VerQueryValueW hands back point into that block, so each method copies its result out
// and nothing returned depends on the struct staying alive.
struct VersionInfo {
  std::vector<unsigned char> block;
  bool Load(const std::string& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return false;
    block.resize(size);
    return GetFileVersionInfoA(path.c_str(), 0, size, block.data()) != 0;
  }
  // Builds a key such as \StringFileInfo\041104B0\FileVersion. A missing entry comes back as an
  // empty string, so it shows up as a failed comparison at the caller rather than as a separate
  // error.
  std::wstring Text(const wchar_t* language, const wchar_t* name) {
    std::wstring key = std::wstring(L"\\StringFileInfo\\") + language + L"\\" + name;
    void* value = nullptr;
    UINT units = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), &value, &units) || !value) return L"";
    return std::wstring(static_cast<const wchar_t*>(value));
  }
  bool Fixed(VS_FIXEDFILEINFO* out) {
    void* value = nullptr;
    UINT size = 0;
    // The size is checked before the cast, so a shorter value is never read as a whole
    // VS_FIXEDFILEINFO.
    if (!VerQueryValueW(block.data(), L"\\", &value, &size) || size < sizeof(VS_FIXEDFILEINFO)) return false;
    *out = *static_cast<const VS_FIXEDFILEINFO*>(value);
    return true;
  }
};

// Each char becomes one wide character without any code page conversion, which is right for ASCII
// only.
std::wstring Widen(const char* ascii) {
  std::wstring out;
  for (; *ascii; ++ascii) out += static_cast<wchar_t>(*ascii);
  return out;
}

// The ASSERT lines return from this helper alone, so a first program without a resource does not
// keep the second from being checked.
void ExpectVersionResource(const std::string& path, const wchar_t* descriptionJa, const wchar_t* descriptionEn) {
  VersionInfo info;
  ASSERT_TRUE(info.Load(path)) << "no version resource in " << path;
  VS_FIXEDFILEINFO fixed = {};
  ASSERT_TRUE(info.Fixed(&fixed));
  // The major number sits in the upper 16 bits and the minor in the lower: 1.2 would be
  // 0x00010002.
  EXPECT_EQ(fixed.dwFileVersionMS, static_cast<DWORD>(VSA_VERSION_MAJOR << 16 | VSA_VERSION_MINOR));
  // The patch number takes the upper half, and the lower half, the fourth part of the version, has
  // to be zero.
  EXPECT_EQ(fixed.dwFileVersionLS, static_cast<DWORD>(VSA_VERSION_PATCH << 16));
  const std::wstring version = Widen(VSA_VERSION);
  // Each key is a language followed by a code page: 0411 is Japanese, 0409 US English, and 04B0 is
  // 1200, Unicode.
  for (const wchar_t* language : {L"041104B0", L"040904B0"}) {
    EXPECT_EQ(info.Text(language, L"FileVersion"), version) << path;
    EXPECT_EQ(info.Text(language, L"ProductVersion"), version) << path;
  }
  EXPECT_EQ(info.Text(L"041104B0", L"ProductName"), L"VSA スペクトラムアナライザ");
  EXPECT_EQ(info.Text(L"040904B0", L"ProductName"), L"VSA spectrum analyser");
  EXPECT_EQ(info.Text(L"041104B0", L"FileDescription"), descriptionJa);
  EXPECT_EQ(info.Text(L"040904B0", L"FileDescription"), descriptionEn);
}

TEST(Release, ProgramStartsFromTheUnpackedFolder) {
  e2e::App app = {};
  std::string error;
  ASSERT_TRUE(e2e::StartApp(&app, &error)) << error;
  char title[64] = "";
  GetWindowTextA(app.window, title, sizeof(title));
  EXPECT_STREQ(title, "VELK/SPECTRUM-ANALYZER!");
  RECT client;
  GetClientRect(app.window, &client);
  // A client rectangle starts at 0, 0, so right and bottom are its width and height.
  EXPECT_EQ(client.right, 634);
  EXPECT_EQ(client.bottom, 445);
  e2e::Screenshot(app, "release-window");
  e2e::StopApp(&app);
}

TEST(Release, BothProgramsCarryTheVersion) {
  ExpectVersionResource(e2e::AppPath(), L"VSA スペクトラムアナライザ", L"VSA spectrum analyser");
  ExpectVersionResource(e2e::ProgramBesideApp("vsatool.exe"), L"VSA コマンドライン ツール",
                        L"VSA command-line tool");
}

TEST(Release, CommandLineToolRunsFromTheUnpackedFolder) {
  const std::string tool = e2e::ProgramBesideApp("vsatool.exe");
  EXPECT_EQ(e2e::RunProgram(tool, "--version", 20000), 0);
  const std::string wave = e2e::ProgramBesideApp("release-check.wav");
  const std::string picture = e2e::ProgramBesideApp("release-check.bmp");
  ASSERT_TRUE(e2e::WriteFileBytes(wave, e2e::MakeSineWave(44100, 2, 8192)));
  EXPECT_EQ(e2e::RunProgram(tool, "render \"" + wave + "\" \"" + picture + "\"", 30000), 0);
  std::vector<unsigned char> bmp = e2e::ReadFileBytes(picture);
  // 54 bytes are the BMP file header (14) and info header (40). The check also has to come before
  // the two signature bytes are indexed.
  ASSERT_GT(bmp.size(), 54u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  DeleteFileA(wave.c_str());
  DeleteFileA(picture.c_str());
}

}  // namespace
