// POSIX side of the platform layer, for the native build and its tests.
// Offsets are 64-bit on every build, a 32-bit one included.
#define _FILE_OFFSET_BITS 64
#include "platform/platform.h"

#include "platform/fault_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>

// On a 32-bit build off_t takes its width from the define above, which has to come before every
// system header; the build stops here if it does not.
static_assert(sizeof(off_t) >= 8, "file offsets past 4 GiB");

namespace vsa {

namespace {
// errno of this thread's last failed file call; kInjectedFault for a test's fault.
const int kInjectedFault = -1;
// Kept per thread so that one thread's failure cannot replace the reason another is about to
// report. Success does not clear it, so it tells something only right after a failed call.
thread_local int t_fileError = 0;
// Never reset here, so a caller compares it before and after its reads: a short count from
// ReadFile alone does not tell an error from the end of the file.
thread_local uint32_t t_readFailures = 0;

void NoteFileError(int code) { t_fileError = code; }

// True (and the failure noted) when the test build injects a fault into this call.
bool Injected(FaultKind kind) {
  if (!InjectFault(kind)) return false;
  NoteFileError(kInjectedFault);
  return true;
}
}  // namespace

FileHandle OpenFileForRead(const char* path) {
  if (Injected(FAULT_OPEN)) return kInvalidFile;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    NoteFileError(errno);
    return kInvalidFile;
  }
  struct stat st;
  // Opening a folder with O_RDONLY succeeds and only the reads would fail, so anything but a
  // regular file is turned away here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    NoteFileError(EISDIR);
    ::close(fd);
    return kInvalidFile;
  }
  return fd;
}

// The three creators differ in flags alone: O_TRUNC empties an existing file, while O_EXCL fails
// on one with EEXIST, in the same step that would create it.
static FileHandle CreateWith(const char* path, int flags) {
  if (Injected(FAULT_OPEN)) return kInvalidFile;
  int fd = ::open(path, O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) NoteFileError(errno);
  return fd < 0 ? kInvalidFile : fd;
}

FileHandle CreateFileForWrite(const char* path) { return CreateWith(path, O_WRONLY | O_TRUNC); }

FileHandle CreateNewFileForWrite(const char* path) { return CreateWith(path, O_WRONLY | O_EXCL); }

FileHandle CreateFileForUpdate(const char* path) { return CreateWith(path, O_RDWR | O_TRUNC); }

bool CloseFile(FileHandle file) {
  if (file == kInvalidFile) return true;
  // An injected fault changes only the result: the descriptor is still closed, so a test that
  // fails a close leaks nothing.
  const bool injected = Injected(FAULT_CLOSE);
  // Never retried on EINTR: the descriptor is gone either way on Linux.
  if (::close(static_cast<int>(file)) != 0) {
    NoteFileError(errno);
    return false;
  }
  return !injected;
}

// Returns the bytes delivered, those read before an error included. With 4000 bytes left and 10000
// asked for, the first read gives 4000, the next 0, and the result is 4000 with no failure
// counted.
uint32_t ReadFile(FileHandle file, void* buffer, uint32_t bytes) {
  if (file == kInvalidFile) return 0;
  if (Injected(FAULT_READ)) {
    ++t_readFailures;
    return 0;
  }
  // One call, as on Windows, but retried on interruption and short regular-file reads so
  // that both platforms deliver the same counts.
  uint32_t done = 0;
  while (done < bytes) {
    ssize_t got = ::read(static_cast<int>(file), static_cast<char*>(buffer) + done, bytes - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      NoteFileError(errno);
      ++t_readFailures;
    }
    if (got <= 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

uint32_t WriteFile(FileHandle file, const void* buffer, uint32_t bytes) {
  if (file == kInvalidFile) return 0;
  if (Injected(FAULT_WRITE)) return 0;
  uint32_t done = 0;
  while (done < bytes) {
    ssize_t put = ::write(static_cast<int>(file), static_cast<const char*>(buffer) + done, bytes - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that returns 0 sets no errno, and repeating it could go on forever, so it ends the
      // loop and is noted as a full disk.
      NoteFileError(put < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<uint32_t>(put);
  }
  return done;
}

bool SeekFile(FileHandle file, uint64_t offset) {
  if (file == kInvalidFile) return false;
  if (Injected(FAULT_SEEK)) return false;
  // off_t is signed: an offset past its range is refused, never wrapped.
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    NoteFileError(EINVAL);
    return false;
  }
  const off_t to = static_cast<off_t>(offset);
  if (::lseek(static_cast<int>(file), to, SEEK_SET) == to) return true;
  NoteFileError(errno);
  return false;
}

bool GetFileSize64(FileHandle file, uint64_t* size) {
  if (size) *size = 0;
  if (!size || file == kInvalidFile) return false;
  if (Injected(FAULT_SIZE)) {
    ++t_readFailures;
    return false;
  }
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0 || st.st_size < 0) {
    NoteFileError(errno);
    ++t_readFailures;
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// The failure is not noted, so LastFileError keeps the reason of an earlier call through a cleanup
// delete.
bool DeleteFileAt(const char* path) { return ::unlink(path) == 0; }

bool ReplaceFileWith(const char* from, const char* to) {
  if (Injected(FAULT_OPEN)) return false;
  // rename() puts the new file in place in one step, replacing the old one.
  if (::rename(from, to) == 0) return true;
  NoteFileError(errno);
  return false;
}

uint32_t FileReadFailures() { return t_readFailures; }

void NoteReadFailure() { ++t_readFailures; }

const char* LastFileError() {
  switch (t_fileError) {
    case 0: return "unknown reason";
    case kInjectedFault: return "fault injected by the test";
    case ENOSPC: return "no space left on the disk";
    case EDQUOT: return "disk quota exceeded";
    case EFBIG: return "file too large";
    case EACCES:
    case EPERM: return "permission denied";
    case EROFS: return "read-only file system";
    case ENOENT: return "no such file or folder";
    case ENOTDIR: return "a part of the path is not a folder";
    case EISDIR: return "not a regular file";
    case EEXIST: return "the file exists";
    case ENAMETOOLONG: return "the name is too long";
    case EMFILE:
    case ENFILE: return "too many open files";
    case EIO: return "input/output error";
    case EXDEV: return "on another file system";
    case EINVAL: return "invalid offset";
    default: return "system error";
  }
}

bool FileExists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

bool IsSameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  // Inode numbers are unique within one device only. Links to one file compare equal, and a
  // missing path equals nothing, itself included.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsFolder(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The text is taken to be UTF-8 already and is copied unchecked. Five bytes of text need a size of
// 6; when it does not fit, out is left unwritten.
bool TextToUtf8(const char* text, char* out, size_t size) {
  const size_t n = strlen(text);
  if (n >= size) return false;
  memcpy(out, text, n + 1);
  return true;
}

namespace {
struct ThreadStart {
  ThreadProc proc;
  void* arg;
};
// What a ThreadHandle points to. mutex guards finished, and cond gives WaitThread the timeout that
// pthread_join lacks. A running thread uses the block to its very end, so once it has started only
// WaitThread frees it.
struct PosixThread {
  pthread_t id;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool finished;
  ThreadStart start;
};

void* ThreadTrampoline(void* p) {
  PosixThread* t = static_cast<PosixThread*>(p);
  t->start.proc(t->start.arg);
  pthread_mutex_lock(&t->mutex);
  t->finished = true;
  pthread_cond_broadcast(&t->cond);
  pthread_mutex_unlock(&t->mutex);
  return nullptr;
}
}  // namespace

ThreadHandle StartThread(ThreadProc proc, void* arg) {
  if (InjectFault(FAULT_THREAD)) return kInvalidThread;
  PosixThread* t = new (std::nothrow) PosixThread();
  if (!t) return kInvalidThread;
  pthread_mutex_init(&t->mutex, nullptr);
  pthread_cond_init(&t->cond, nullptr);
  // Filled before pthread_create, as the new thread may be running before that call returns.
  t->finished = false;
  t->start.proc = proc;
  t->start.arg = arg;
  if (pthread_create(&t->id, nullptr, ThreadTrampoline, t) != 0) {
    pthread_mutex_destroy(&t->mutex);
    pthread_cond_destroy(&t->cond);
    delete t;
    return kInvalidThread;
  }
  return reinterpret_cast<ThreadHandle>(t);
}

// True for a real handle means the thread has ended and the handle is spent: its block is freed,
// so it must not be passed again. After false the handle stays valid and can be waited on again.
bool WaitThread(ThreadHandle thread, uint32_t timeoutMs) {
  PosixThread* t = reinterpret_cast<PosixThread*>(thread);
  if (!t) return true;
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += timeoutMs / 1000;
  until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  // The timed wait refuses a nanosecond field of a full second or more. 2700 ms added to 10.5 s
  // gives 12 s and 1200000000 ns, carried to 13 s and 200000000 ns.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&t->mutex);
  while (!t->finished) {
    if (pthread_cond_timedwait(&t->cond, &t->mutex, &until) == ETIMEDOUT) break;
  }
  bool done = t->finished;
  pthread_mutex_unlock(&t->mutex);
  if (!done) return false;
  // finished is set shortly before the thread ends. The join lets the thread get out of its last
  // unlock before the mutex and the block go.
  pthread_join(t->id, nullptr);
  pthread_mutex_destroy(&t->mutex);
  pthread_cond_destroy(&t->cond);
  delete t;
  return true;
}

int ProcessorCount() {
#ifdef CPU_COUNT
  cpu_set_t set;
  // Counts the processors this thread may run on, which can be fewer than those online.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

bool KillThread(ThreadHandle thread) {
  // Cancelling a thread at an arbitrary point can leave a lock of ours or of the C
  // library held, and a cancelled C++ thread unwinds through code that never expected
  // it: a thread that will not stop is waited for once more, and otherwise left alone.
  return WaitThread(thread, kKillWaitMs);
}

// A default mutex: a thread that holds it must not take it again, though the Win32 critical
// section would allow that.
void InitLock(Lock* lock) {
  pthread_mutex_t* m = new pthread_mutex_t;
  pthread_mutex_init(m, nullptr);
  lock->impl = m;
}

void DeleteLock(Lock* lock) {
  if (!lock->impl) return;
  pthread_mutex_t* m = static_cast<pthread_mutex_t*>(lock->impl);
  pthread_mutex_destroy(m);
  delete m;
  lock->impl = nullptr;
}

void AcquireLock(Lock* lock) { pthread_mutex_lock(static_cast<pthread_mutex_t*>(lock->impl)); }
void ReleaseLock(Lock* lock) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(lock->impl)); }

namespace {
// Behaves as the auto-reset event of the Win32 side: raised stays set until one waiter takes it,
// and further raises before that merge into one.
struct PosixSignal {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool raised;
};
}  // namespace

bool InitSignal(Signal* signal) {
  PosixSignal* s = new (std::nothrow) PosixSignal();
  signal->impl = s;
  if (!s) return false;
  pthread_mutex_init(&s->mutex, nullptr);
  pthread_cond_init(&s->cond, nullptr);
  s->raised = false;
  return true;
}

void DeleteSignal(Signal* signal) {
  PosixSignal* s = static_cast<PosixSignal*>(signal->impl);
  if (!s) return;
  pthread_cond_destroy(&s->cond);
  pthread_mutex_destroy(&s->mutex);
  delete s;
  signal->impl = nullptr;
}

void RaiseSignal(Signal* signal) {
  PosixSignal* s = static_cast<PosixSignal*>(signal->impl);
  pthread_mutex_lock(&s->mutex);
  s->raised = true;
  pthread_cond_signal(&s->cond);
  pthread_mutex_unlock(&s->mutex);
}

void WaitSignal(Signal* signal) {
  PosixSignal* s = static_cast<PosixSignal*>(signal->impl);
  pthread_mutex_lock(&s->mutex);
  while (!s->raised) pthread_cond_wait(&s->cond, &s->mutex);
  s->raised = false;
  pthread_mutex_unlock(&s->mutex);
}

void SleepMs(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // nanosleep writes the time left back into ts, so a retry after a signal sleeps only for the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint32_t TickMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Wraps to 0 after 2^32 ms, about 49.7 days, so intervals are taken by unsigned 32-bit
  // subtraction: from 4294967290 to 5 is 11 ms.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

LocalTime GetLocalTimeNow() {
  time_t now = time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  LocalTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  return t;
}

bool GetProgramPath(char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  // readlink adds no terminator and cuts a long path silently, so a result that fills the space
  // counts as cut. With a size of 16, 15 bytes are refused and 14 is the longest path accepted.
  ssize_t n = ::readlink("/proc/self/exe", buffer, size - 1);
  if (n <= 0 || static_cast<size_t>(n) >= size - 1) {
    buffer[0] = 0;
    return false;
  }
  buffer[n] = 0;
  return true;
}

bool GetTempFolder(char* buffer, size_t size) {
  const char* dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  size_t len = strlen(dir);
  bool slash = dir[len - 1] == '/';
  // The result ends in a slash, so a file name can be appended directly. "/tmp" needs 6 bytes: 4,
  // the added slash and the terminator.
  if (len + (slash ? 0 : 1) + 1 > size) return false;
  memcpy(buffer, dir, len);
  if (!slash) buffer[len++] = '/';
  buffer[len] = 0;
  return true;
}

// Linux names are UTF-8 by convention.
uint32_t PathCodePage() { return kCodePageUtf8; }

// A Shift-JIS trail byte can equal the backslash, so a path scan has to skip the byte after a lead
// byte. UTF-8 needs no such skip: its multi-byte characters contain no ASCII bytes.
bool IsLeadByte(uint32_t codePage, uint8_t b) { return codePage == kCodePageShiftJis && IsShiftJisLeadByte(b); }

}  // namespace vsa
