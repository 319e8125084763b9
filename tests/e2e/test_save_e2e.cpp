// End-to-end: a picture the window cannot save. The earlier picture under that name stays
// as it was, nothing is left beside it, and a message names the file and the reason.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/driver.h"

namespace {

const int kSaveImage = 16386;
const char kSaveFailed[] = "画像を保存できませんでした: ";

class PictureSave : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(e2e::StartApp(&app_, &error)) << error;
    std::string path = e2e::ScratchDir() + "save-source.wav";
    ASSERT_TRUE(e2e::WriteFileBytes(path, e2e::MakeSineWave(44100, 2, 44100)));
    std::string why;
    ASSERT_TRUE(e2e::OpenThroughDialog(app_, path, &why)) << why;
  }
  void TearDown() override { e2e::StopApp(&app_); }

  // Saves under path through the save dialog; the message box that follows, if any.
  HWND SaveAs(const std::string& path) {
    e2e::PostCommand(app_, kSaveImage);
    HWND dialog = e2e::WaitForDialog(app_, nullptr, 10000);
    EXPECT_NE(dialog, nullptr) << "no save dialog";
    if (!dialog || !e2e::ConfirmFileDialog(app_, dialog, path)) return nullptr;
    return e2e::WaitForDialog(app_, "error", 3000);
  }

  static std::vector<unsigned char> Contents(const std::string& path, HANDLE held) {
    if (held == INVALID_HANDLE_VALUE) return e2e::ReadFileBytes(path);
    std::vector<unsigned char> bytes(1 << 20);
    DWORD got = 0;
    SetFilePointer(held, 0, nullptr, FILE_BEGIN);
    if (!ReadFile(held, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) got = 0;
    bytes.resize(got);
    return bytes;
  }

  // Every name in a folder (files only).
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
  }

  // The failed save of one case: the message, the earlier picture, the folder.
  // held: the earlier picture's handle when another program keeps it from being opened.
  // reasons: the system's reason may be told in any of these words.
  void ExpectRefused(const std::string& folder, const std::string& name, const std::vector<std::string>& reasons,
                     const std::string& shot, HANDLE held = INVALID_HANDLE_VALUE) {
    const std::string path = folder + name;
    const std::vector<unsigned char> earlier = Contents(path, held);
    ASSERT_FALSE(earlier.empty());
    const std::vector<std::string> before = Names(folder);
    HWND box = SaveAs(path);
    ASSERT_NE(box, nullptr) << "no message after a failed save";
    const std::string text = e2e::MessageBoxText(box);
    EXPECT_NE(text.find(kSaveFailed + path), std::string::npos) << text;
    bool told = false;
    for (const std::string& reason : reasons) told = told || text.find("\n" + reason) != std::string::npos;
    EXPECT_TRUE(told) << text;
    e2e::ScreenshotOf(box, shot);
    e2e::CloseDialog(box, IDOK);
    EXPECT_FALSE(IsWindow(box));
    e2e::Settle(app_);
    EXPECT_TRUE(Contents(path, held) == earlier) << "the earlier picture changed";
    EXPECT_EQ(Names(folder), before) << "the failed save left a file in the folder";
    EXPECT_TRUE(IsWindowEnabled(app_.window));
  }

  e2e::App app_ = {};
};

// Another program holds the earlier picture open (a viewer, say) and lets nobody else at it.
TEST_F(PictureSave, OverAPictureInUseKeepsItAndSaysSo) {
  const std::string folder = e2e::ScratchDir() + "picture in use\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string path = folder + "analyze.bmp";
  ASSERT_TRUE(e2e::WriteFileBytes(path, std::vector<unsigned char>(300, 0x5A)));
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Windows refuses to replace an open file, in either of two words.
  ExpectRefused(folder, "analyze.bmp", {"the file is in use", "permission denied"}, "save_01_picture_in_use", held);
  CloseHandle(held);

  // Once it is let go, the same name takes the picture.
  EXPECT_EQ(SaveAs(path), nullptr) << "a message after a good save";
  EXPECT_EQ(e2e::ReadFileBytes(path).size(), 1078u + 636u * 324u);
  EXPECT_EQ(Names(folder), std::vector<std::string>{"analyze.bmp"});
}

// The small file system scripts/test mounts (a copy of vsa.exe and 192 KiB to spare) has
// no room for the 207 KB picture: today's picture there must survive the attempt.
TEST_F(PictureSave, OntoAFullDiskKeepsTheEarlierPicture) {
  char dir[1024];
  DWORD n = GetEnvironmentVariableA("VSA_E2E_SMALL_DISK", dir, sizeof dir);
  if (n == 0 || n >= sizeof dir) GTEST_SKIP() << "no small file system was mounted for this run";
  const std::string folder = std::string(dir) + "\\";
  const std::string path = folder + "earlier.bmp";
  ASSERT_TRUE(e2e::WriteFileBytes(path, std::vector<unsigned char>(300, 0x33)));
  ExpectRefused(folder, "earlier.bmp", {"no space left on the disk"}, "save_02_full_disk");
  DeleteFileA(path.c_str());
}

}  // namespace
