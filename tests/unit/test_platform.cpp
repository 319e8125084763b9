#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/fault_seam.h"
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

// ---- Characters of a code page ---------------------------------------------------------

// Shift-JIS texts give the same answers on every system: the trail byte of 表 (95 5C) or
// ソ (83 5C) is no separator. UTF-8 texts have no trail bytes to skip: ツ is E3 83 84, and
// the dot after it is a dot.
TEST(PathText, LastCharacterStepsOverDoubleByteCharacters) {
  struct Case {
    const char* text;
    char ch;
    uint32_t codePage;
    int expected;  // index, -1 for none
  };
  const Case cases[] = {
      {"C:\\dir\\file.mp3", '\\', kCodePageShiftJis, 6},
      {"C:\\dir\\file.mp3", '.', kCodePageShiftJis, 11},
      {"C:\\\x95\x5C", '\\', kCodePageShiftJis, 2},                   // 表: trail byte 0x5C is no separator
      {"C:\\\x83\x5C\x83\x74\x83\x67\\x", '\\', kCodePageShiftJis, 9},  // ソフト then a real separator
      {"\xE0\x5C\\", '\\', kCodePageShiftJis, 2},                     // lead bytes E0-EF too
      {"\xFA\x5C\\", '\\', kCodePageShiftJis, 2},                     // and F0-FC (IBM extensions)
      {"\xFC\x5C", '\\', kCodePageShiftJis, -1},
      {"\xB1\\", '\\', kCodePageShiftJis, 1},                         // half-width katakana is one byte
      {"\xA0\\", '\\', kCodePageShiftJis, 1},
      {"\x80\\", '\\', kCodePageShiftJis, 1},                         // 80, FD-FF lead nothing
      {"\xFD\\", '\\', kCodePageShiftJis, 1},
      {"abc\x95", '\\', kCodePageShiftJis, -1},                       // a lead byte before the NUL
      {"abc\x95", '\x95', kCodePageShiftJis, 3},
      {"no separator", '\\', kCodePageShiftJis, -1},
      {"", '\\', kCodePageShiftJis, -1},
      {"\xE3\x83\x84.mp3", '.', kCodePageShiftJis, -1},               // UTF-8 read as Shift-JIS loses the dot
      {"\xE3\x83\x84.mp3", '.', kCodePageUtf8, 3},
      {"C:\\\x95\x5C", '\\', kCodePageUtf8, 4},                       // no double bytes in UTF-8
      {"\xC4\x80.wav", '.', kCodePageUtf8, 2},
  };
  for (const Case& c : cases) {
    const char set[2] = {c.ch, 0};
    const char* found = FindLastOf(c.text, set, c.codePage);
    EXPECT_EQ(found ? static_cast<int>(found - c.text) : -1, c.expected) << c.text << " in " << c.codePage;
  }
  EXPECT_EQ(FindLastOf(nullptr, "x", kCodePageShiftJis), nullptr);
  EXPECT_EQ(FindLastChar(nullptr, 'x'), nullptr);
  // Either separator, whichever comes last.
  EXPECT_EQ(FindLastOf("a/b\\c/d", "\\/", kCodePageShiftJis) - "a/b\\c/d", 5);
}

TEST(PathText, FileNamesAndExtensionsOfShiftJisPaths) {
  struct Case {
    const char* path;
    int name;       // index where the file name starts
    int extension;  // index of its dot, -1 for none
  };
  const Case cases[] = {
      {"C:\\data\\\x88\xEA\x97\x97\x95\x5C.bmp", 8, 14},    // 一覧表.bmp
      {"\x8C\x8B\x89\xCA\x95\x5C.csv", 0, 6},                // 結果表.csv
      {"D:/\x95\x5C\\\x83\x5C.wav", 6, 8},                   // 表\ソ.wav
      {"C:\\a.b\\\x95\x5C", 7, -1},                          // the dot of a folder is no extension
      {"C:\\a.b\\name", 7, -1},
      {"\x95\x5C.d\\x", 5, -1},
      {"dir\\", 4, -1},
      {".bmp", 0, 0},
      {"", 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathFileName(c.path, "\\/", kCodePageShiftJis) - c.path, c.name) << c.path;
    const char* dot = PathExtension(c.path, "\\/", kCodePageShiftJis);
    EXPECT_EQ(dot ? static_cast<int>(dot - c.path) : -1, c.extension) << c.path;
  }
  EXPECT_EQ(PathFileName(nullptr), nullptr);
  EXPECT_EQ(PathExtension(nullptr), nullptr);
}

// This system's own rules: a backslash separates on Windows only; on a Japanese Windows
// the path code page is Shift-JIS.
TEST(PathText, ThisSystemsPaths) {
  const char* sjis = "dir/\x88\xEA\x97\x97\x95\x5C.bmp";
#ifdef _WIN32
  EXPECT_STREQ(PathFileName("C:\\x\\y.wav"), "y.wav");
  EXPECT_STREQ(PathFileName("C:/x/y.wav"), "y.wav");
  if (PathCodePage() != kCodePageShiftJis) GTEST_SKIP() << "not a Japanese system code page";
  EXPECT_STREQ(PathFileName(sjis), sjis + 4);
  EXPECT_STREQ(PathExtension(sjis), ".bmp");
  EXPECT_STREQ(FindLastChar("C:\\\x95\x5C", '\\'), "\\\x95\x5C");
#else
  EXPECT_EQ(PathCodePage(), kCodePageUtf8);
  EXPECT_STREQ(PathFileName("/x/y\\z.wav"), "y\\z.wav");
  // Shift-JIS bytes in a Linux name: 0x5C is a backslash there, part of the name.
  EXPECT_STREQ(PathFileName(sjis), sjis + 4);
  EXPECT_STREQ(PathExtension(sjis), ".bmp");
  EXPECT_STREQ(PathExtension("/home/\xE3\x83\x84.mp3"), ".mp3");  // ツ.mp3
#endif
}

TEST(PathText, WholeCharactersOfAText) {
  struct Case {
    const char* text;
    uint32_t codePage;
    size_t limit;
    size_t expected;
  };
  const Case cases[] = {
      {"a\x95\x5C\x95\x5C", kCodePageShiftJis, 2, 1},  // a表表: not half of 表
      {"a\x95\x5C\x95\x5C", kCodePageShiftJis, 3, 3},
      {"a\x95\x5C\x95\x5C", kCodePageShiftJis, 4, 3},
      {"a\x95\x5C\x95\x5C", kCodePageShiftJis, 9, 5},  // all of it
      {"\x95\x5C", kCodePageShiftJis, 1, 0},
      {"\x95\x5C", kCodePageShiftJis, 0, 0},
      {"\xB1\xB2\xB3", kCodePageShiftJis, 2, 2},       // half-width katakana, one byte each
      {"\x5C\x95\x95\x5C", kCodePageShiftJis, 2, 1},   // 95 95 is one character
      {"ab\x95", kCodePageShiftJis, 2, 2},
      {"a\xE3\x81\x82" "b", kCodePageUtf8, 2, 1},      // aあb
      {"a\xE3\x81\x82" "b", kCodePageUtf8, 3, 1},
      {"a\xE3\x81\x82" "b", kCodePageUtf8, 4, 4},
      {"\xF0\x9F\x8E\xB5!", kCodePageUtf8, 3, 0},      // a four-byte sequence
      {"\xF0\x9F\x8E\xB5!", kCodePageUtf8, 4, 4},
      {"a\x80\x80\x80\x80\x80", kCodePageUtf8, 5, 5},  // no sequence: cut where asked
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WholeCharacterBytes(c.text, strlen(c.text), c.limit, c.codePage), c.expected)
        << c.text << " at " << c.limit << " in " << c.codePage;
  }
  EXPECT_EQ(WholeCharacterBytes(nullptr, 4, 2, kCodePageUtf8), 0u);
}

// Every share of the work runs exactly once, at the same time where threads start, and on
// the calling thread when a thread cannot be started.
namespace {
struct WorkerTally {
  std::atomic<int> calls[8];
  std::atomic<int> inside;
  std::atomic<int> mostInside;
};
void CountWorker(void* arg, int worker) {
  WorkerTally* t = static_cast<WorkerTally*>(arg);
  int now = ++t->inside;
  for (int seen = t->mostInside.load(); now > seen && !t->mostInside.compare_exchange_weak(seen, now);) {
  }
  // Long enough for the other workers to be inside too.
  for (int i = 0; i < 200 && t->mostInside.load() < 4; ++i) SleepMs(1);
  ++t->calls[worker];
  --t->inside;
}
}  // namespace

TEST(Platform, RunOnWorkersRunsEveryShareOnce) {
  EXPECT_GE(ProcessorCount(), 1);
  for (int failAt : {0, 1, 3}) {
    WorkerTally t;
    for (auto& c : t.calls) c = 0;
    t.inside = 0;
    t.mostInside = 0;
#ifdef VSA_FAULT_INJECTION
    ArmFault(FAULT_THREAD, static_cast<uint32_t>(failAt));
#else
    if (failAt != 0) continue;
#endif
    int used = RunOnWorkers(4, CountWorker, &t);
#ifdef VSA_FAULT_INJECTION
    ArmFault(FAULT_THREAD, 0);
#endif
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.calls[i].load(), 1) << "worker " << i << ", failing start " << failAt;
    EXPECT_EQ(used, failAt == 0 ? 4 : 3) << failAt;
    if (failAt == 0) {
      EXPECT_EQ(t.mostInside.load(), 4);
    }
  }
  EXPECT_EQ(RunOnWorkers(0, CountWorker, nullptr), 0);
}

namespace {
struct PingPong {
  Signal go, done;
  std::atomic<int> rounds;
  int stopAt;
};
void Ponger(void* arg) {
  PingPong* p = static_cast<PingPong*>(arg);
  for (;;) {
    WaitSignal(&p->go);
    const int n = ++p->rounds;
    RaiseSignal(&p->done);
    if (n == p->stopAt) return;
  }
}
}  // namespace

// A raise is kept for a wait that comes later; a long-lived thread is woken once per job.
TEST(Platform, SignalsWakeOneWaitPerRaise) {
  Signal kept;
  ASSERT_TRUE(InitSignal(&kept));
  RaiseSignal(&kept);
  WaitSignal(&kept);  // returns at once: the raise was kept
  DeleteSignal(&kept);
  EXPECT_EQ(kept.impl, nullptr);
  DeleteSignal(&kept);  // twice is harmless

  PingPong p;
  ASSERT_TRUE(InitSignal(&p.go));
  ASSERT_TRUE(InitSignal(&p.done));
  p.rounds = 0;
  p.stopAt = 200;
  const ThreadHandle t = StartThread(Ponger, &p);
  ASSERT_NE(t, kInvalidThread);
  for (int i = 1; i <= p.stopAt; ++i) {
    RaiseSignal(&p.go);
    WaitSignal(&p.done);
    ASSERT_EQ(p.rounds.load(), i) << "one round per raise";
  }
  EXPECT_TRUE(WaitThread(t, 10000));
  DeleteSignal(&p.go);
  DeleteSignal(&p.done);
}
