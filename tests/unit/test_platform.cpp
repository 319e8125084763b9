#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/platform.h"
#include "tests/unit/test_util.h"

using namespace vsa;

TEST(Platform, FilesWriteReadSeekSizeDelete) {
  std::string path = vsa_test::ScratchPath("platform-file.bin");
  FileHandle f = CreateFileForWrite(path.c_str());
  ASSERT_NE(f, kInvalidFile);
  EXPECT_EQ(WriteFile(f, "0123456789", 10), 10u);
  CloseFile(f);
  // A second create of a new-only file must refuse the existing name.
  EXPECT_EQ(CreateNewFileForWrite(path.c_str()), kInvalidFile);

  f = OpenFileForRead(path.c_str());
  ASSERT_NE(f, kInvalidFile);
  uint64_t size = 99;
  EXPECT_TRUE(GetFileSize64(f, &size));
  EXPECT_EQ(size, 10u);
  // Another reader may share the file.
  FileHandle g = OpenFileForRead(path.c_str());
  EXPECT_NE(g, kInvalidFile);
  CloseFile(g);
  ASSERT_TRUE(SeekFile(f, 6));
  char buf[16] = {};
  EXPECT_EQ(ReadFile(f, buf, 16), 4u);
  EXPECT_STREQ(buf, "6789");
  EXPECT_EQ(ReadFile(f, buf, 16), 0u);
  CloseFile(f);

  // Truncation on re-create.
  f = CreateFileForWrite(path.c_str());
  ASSERT_NE(f, kInvalidFile);
  EXPECT_EQ(WriteFile(f, "ab", 2), 2u);
  CloseFile(f);
  EXPECT_EQ(vsa_test::ReadBytes(path).size(), 2u);

  // One file under two spellings is the same file; a different or missing one is not.
  const std::string other = vsa_test::ScratchPath("platform-other.bin");
  ASSERT_TRUE(vsa_test::WriteBytes(other, {1}));
  const std::string dotted = vsa_test::ScratchDir() + "." + kPathSeparator + "platform-file.bin";
  EXPECT_TRUE(IsSameFile(path.c_str(), dotted.c_str()));
  EXPECT_TRUE(IsSameFile(path.c_str(), path.c_str()));
  EXPECT_FALSE(IsSameFile(path.c_str(), other.c_str()));
  EXPECT_FALSE(IsSameFile(path.c_str(), vsa_test::ScratchPath("platform-missing.bin").c_str()));
  EXPECT_TRUE(DeleteFileAt(other.c_str()));

  EXPECT_TRUE(FileExists(path.c_str()));
  EXPECT_TRUE(DeleteFileAt(path.c_str()));
  EXPECT_FALSE(FileExists(path.c_str()));
  EXPECT_EQ(OpenFileForRead(path.c_str()), kInvalidFile);
}

// Offsets and sizes past 4 GiB, in the 32-bit program too: a sparse file with one byte
// at 5 GiB and one at 4 GiB + 3, and seeks that would wrap in 32 bits.
TEST(Platform, FilesPastFourGigabytes) {
  const std::string path = vsa_test::ScratchPath("platform-big.bin");
  const uint64_t far = 5ull << 30, justPast = (4ull << 30) + 3;
  FileHandle f = CreateFileForUpdate(path.c_str());
  ASSERT_NE(f, kInvalidFile);
  ASSERT_TRUE(SeekFile(f, far));
  EXPECT_EQ(WriteFile(f, "Z", 1), 1u);
  ASSERT_TRUE(SeekFile(f, justPast));
  EXPECT_EQ(WriteFile(f, "Y", 1), 1u);
  uint64_t size = 0;
  EXPECT_TRUE(GetFileSize64(f, &size));
  EXPECT_EQ(size, far + 1);
  // The same handle reads back what it wrote; 3, the wrapped offset, holds a hole.
  char c = 0;
  ASSERT_TRUE(SeekFile(f, far));
  EXPECT_EQ(ReadFile(f, &c, 1), 1u);
  EXPECT_EQ(c, 'Z');
  ASSERT_TRUE(SeekFile(f, 3));
  EXPECT_EQ(ReadFile(f, &c, 1), 1u);
  EXPECT_EQ(c, 0);
  EXPECT_TRUE(CloseFile(f));

  f = OpenFileForRead(path.c_str());
  ASSERT_NE(f, kInvalidFile);
  ASSERT_TRUE(SeekFile(f, justPast));
  EXPECT_EQ(ReadFile(f, &c, 1), 1u);
  EXPECT_EQ(c, 'Y');
  // Past the end a read gets nothing, and an offset past the signed range is refused.
  ASSERT_TRUE(SeekFile(f, far + 100));
  EXPECT_EQ(ReadFile(f, &c, 1), 0u);
  EXPECT_FALSE(SeekFile(f, 1ull << 63));
  CloseFile(f);
  // A closed handle has no size.
  EXPECT_FALSE(GetFileSize64(kInvalidFile, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(DeleteFileAt(path.c_str()));
}

namespace {
std::atomic<int> g_counter;
Lock g_lock;
int g_shared = 0;
void CountUnderLock(void*) {
  for (int i = 0; i < 10000; ++i) {
    AcquireLock(&g_lock);
    ++g_shared;
    ReleaseLock(&g_lock);
  }
  g_counter++;
}
std::atomic<bool> g_stop;
void SpinUntilStopped(void*) {
  while (!g_stop) SleepMs(1);
}
}  // namespace

TEST(Platform, ThreadsLockAndBoundedWait) {
  InitLock(&g_lock);
  g_shared = 0;
  g_counter = 0;
  ThreadHandle a = StartThread(CountUnderLock, nullptr);
  ThreadHandle b = StartThread(CountUnderLock, nullptr);
  ASSERT_NE(a, kInvalidThread);
  ASSERT_NE(b, kInvalidThread);
  EXPECT_TRUE(WaitThread(a, 10000));
  EXPECT_TRUE(WaitThread(b, 10000));
  EXPECT_EQ(g_counter.load(), 2);
  EXPECT_EQ(g_shared, 20000);
  DeleteLock(&g_lock);

  g_stop = false;
  ThreadHandle c = StartThread(SpinUntilStopped, nullptr);
  uint32_t t0 = TickMs();
  EXPECT_FALSE(WaitThread(c, 50));  // still running: the wait is bounded
  EXPECT_GE(TickMs() - t0, 40u);
  g_stop = true;
  EXPECT_TRUE(WaitThread(c, 10000));
}

TEST(Platform, TimeAndProgramPath) {
  LocalTime t = GetLocalTimeNow();
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  char path[1024];
  ASSERT_TRUE(GetProgramPath(path, sizeof path));
  EXPECT_TRUE(FileExists(path));
  EXPECT_FALSE(GetProgramPath(path, 4));  // too small a buffer is refused, not overrun
  char tmp[512];
  ASSERT_TRUE(GetTempFolder(tmp, sizeof tmp));
  EXPECT_EQ(tmp[strlen(tmp) - 1], kPathSeparator);
}

namespace {
std::atomic<int> g_ticks;
std::atomic<int> g_release;  // the ticking thread ends once this is 1
// Runs until released, the longest first (a stubborn thread), ticking every millisecond.
void TickUntilReleased(void*) {
  while (g_release.load() == 0) {
    g_ticks++;
    SleepMs(1);
  }
}
void TickThenEnd(void*) {
  for (int i = 0; i < 100; ++i) {
    g_ticks++;
    SleepMs(1);
  }
}
}  // namespace

// A forced end reports whether the thread is gone; one that may still run keeps a handle
// that a later wait can collect, so nothing it uses is freed under it.
TEST(Platform, KillSaysWhetherAThreadIsGone) {
  g_ticks = 0;
  g_release = 0;
  ThreadHandle stubborn = StartThread(TickUntilReleased, nullptr);
  ASSERT_NE(stubborn, kInvalidThread);
  for (int i = 0; i < 5000 && g_ticks == 0; ++i) SleepMs(1);
  ASSERT_GT(g_ticks.load(), 0);
  EXPECT_FALSE(WaitThread(stubborn, 20));
  const bool gone = KillThread(stubborn);
  const int after = g_ticks;
  SleepMs(100);
#ifdef _WIN32
  // Ended by force: it ticks no more.
  EXPECT_TRUE(gone);
  EXPECT_EQ(g_ticks.load(), after);
#else
  // No forced end on POSIX: still running, and still ours to wait for.
  EXPECT_FALSE(gone);
  EXPECT_GT(g_ticks.load(), after);
  g_release = 1;
  EXPECT_TRUE(WaitThread(stubborn, 10000));
#endif

  // A thread that ends within the wait after the request is gone on both.
  ThreadHandle late = StartThread(TickThenEnd, nullptr);
  ASSERT_NE(late, kInvalidThread);
  EXPECT_FALSE(WaitThread(late, 5));
  EXPECT_TRUE(KillThread(late));
}
