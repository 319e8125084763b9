// Win32 side of the platform layer. Narrow (code page) variants of every call, as the
// program's paths are Shift-JIS strings.
#include <windows.h>

#include "platform/platform.h"

#include "platform/fault_seam.h"

#include <string.h>

namespace vsa {

static HANDLE ToHandle(FileHandle f) { return reinterpret_cast<HANDLE>(f); }
// A FileHandle holds the HANDLE's own bits. Only INVALID_HANDLE_VALUE is translated, as callers
// test for kInvalidFile and know nothing of the Windows value.
static FileHandle FromHandle(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(h);
}

namespace {
// GetLastError of this thread's last failed file call; kInjectedFault for a test's fault.
const DWORD kInjectedFault = 0xFFFFFFFFu;
thread_local DWORD t_fileError = 0;
thread_local uint32_t t_readFailures = 0;

// A code of 0 is replaced because 0 stands for no failure noted, for which LastFileError answers
// "unknown reason".
void NoteFileError(DWORD code) { t_fileError = code ? code : ERROR_GEN_FAILURE; }

bool Injected(FaultKind kind) {
  if (!InjectFault(kind)) return false;
  t_fileError = kInjectedFault;
  return true;
}

// Takes the result straight from CreateFileA, so that GetLastError is read before another system
// call can change it.
FileHandle Opened(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) NoteFileError(GetLastError());
  return FromHandle(h);
}
}  // namespace

FileHandle OpenFileForRead(const char* path) {
  if (Injected(FAULT_OPEN)) return kInvalidFile;
  // Others may read the file meanwhile but not write or delete it, and the open fails with a
  // sharing violation if someone already has it open for writing.
  return Opened(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
}

FileHandle CreateFileForWrite(const char* path) {
  if (Injected(FAULT_OPEN)) return kInvalidFile;
  // A share mode of 0 keeps everyone else from opening the file until it is closed; an existing
  // file is emptied.
  return Opened(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle CreateNewFileForWrite(const char* path) {
  if (Injected(FAULT_OPEN)) return kInvalidFile;
  return Opened(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle CreateFileForUpdate(const char* path) {
  if (Injected(FAULT_OPEN)) return kInvalidFile;
  return Opened(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
}

bool CloseFile(FileHandle file) {
  if (file == kInvalidFile) return true;
  const bool injected = Injected(FAULT_CLOSE);
  if (!CloseHandle(ToHandle(file))) {
    NoteFileError(GetLastError());
    return false;
  }
  return !injected;
}

uint32_t ReadFile(FileHandle file, void* buffer, uint32_t bytes) {
  if (file == kInvalidFile) return 0;
  if (Injected(FAULT_READ)) {
    ++t_readFailures;
    return 0;
  }
  DWORD got = 0;
  // The leading :: reaches the Win32 function, which this one hides. A read at the end of the file
  // succeeds with got at 0, so it is not counted as a failure.
  if (!::ReadFile(ToHandle(file), buffer, bytes, &got, nullptr)) {
    NoteFileError(GetLastError());
    ++t_readFailures;
    return 0;
  }
  return got;
}

uint32_t WriteFile(FileHandle file, const void* buffer, uint32_t bytes) {
  if (file == kInvalidFile) return 0;
  if (Injected(FAULT_WRITE)) return 0;
  DWORD put = 0;
  if (!::WriteFile(ToHandle(file), buffer, bytes, &put, nullptr)) {
    NoteFileError(GetLastError());
    return 0;
  }
  // A short write can come back as a success with no error code, so a reason is noted here; the
  // caller sees the failure by the count.
  if (put < bytes) NoteFileError(ERROR_DISK_FULL);
  return put;
}

bool SeekFile(FileHandle file, uint64_t offset) {
  if (file == kInvalidFile) return false;
  if (Injected(FAULT_SEEK)) return false;
  // The distance is signed: an offset past its range is refused, never wrapped.
  if (offset > 0x7FFFFFFFFFFFFFFFull) {
    NoteFileError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(ToHandle(file), to, nullptr, FILE_BEGIN)) {
    NoteFileError(GetLastError());
    return false;
  }
  return true;
}

bool GetFileSize64(FileHandle file, uint64_t* size) {
  // Cleared before any check, so a caller that overlooks the result sees 0 and not an
  // uninitialised value.
  if (size) *size = 0;
  if (!size || file == kInvalidFile) return false;
  if (Injected(FAULT_SIZE)) {
    ++t_readFailures;
    return false;
  }
  LARGE_INTEGER bytes;
  if (!GetFileSizeEx(ToHandle(file), &bytes) || bytes.QuadPart < 0) {
    NoteFileError(GetLastError());
    ++t_readFailures;
    return false;
  }
  *size = static_cast<uint64_t>(bytes.QuadPart);
  return true;
}

bool DeleteFileAt(const char* path) { return DeleteFileA(path) != 0; }

bool ReplaceFileWith(const char* from, const char* to) {
  if (Injected(FAULT_OPEN)) return false;
  // One step that replaces an existing file, unlike the C library's rename().
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  NoteFileError(GetLastError());
  return false;
}

uint32_t FileReadFailures() { return t_readFailures; }

void NoteReadFailure() { ++t_readFailures; }

const char* LastFileError() {
  switch (t_fileError) {
    case 0: return "unknown reason";
    case kInjectedFault: return "fault injected by the test";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left on the disk";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_WRITE_PROTECT: return "read-only file system";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file or folder";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "the file exists";
    case ERROR_FILENAME_EXCED_RANGE: return "the name is too long";
    case ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "the file is in use";
    case ERROR_NOT_SAME_DEVICE: return "on another drive";
    case ERROR_NEGATIVE_SEEK: return "invalid offset";
    default: return "system error";
  }
}

bool FileExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

namespace {
// Volume serial and file index: the file's identity whatever path reached it. Opened with
// no access rights so that a file held open by others can still be asked.
bool FileIdentity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileA refuses folders, and two paths to one folder
  // would never match.
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}
}  // namespace

bool IsSameFile(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  // A path that cannot be opened is the same as nothing, itself included. The index is compared
  // together with the volume serial, as different volumes can use equal indexes.
  if (!FileIdentity(a, &ia) || !FileIdentity(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

bool IsFolder(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  // INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit too, so without the first test
  // a missing path would pass for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool TextToUtf8(const char* text, char* out, size_t size) {
  // The size goes to WideCharToMultiByte as an int, hence the upper limit. There a size of 0 asks
  // for the needed length and would succeed with nothing written.
  if (size == 0 || size > 0x7FFFFFFF) return false;
  // By way of UTF-16: the code page's characters are what the system knows them as.
  const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (units <= 0) return false;
  // The length of -1 makes both conversions include the terminator: "ABC" gives 4 units, so 8
  // bytes are allocated and out ends up terminated.
  WCHAR* wide = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), 0, sizeof(WCHAR) * units));
  if (wide == nullptr) return false;
  bool ok = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, wide, units) == units &&
            WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(size), nullptr, nullptr) > 0;
  HeapFree(GetProcessHeap(), 0, wide);
  // A failed conversion may have left part of the text behind; the caller gets an empty string in
  // its place.
  if (!ok) out[0] = 0;
  return ok;
}

namespace {
struct ThreadStart {
  ThreadProc proc;
  void* arg;
};
DWORD WINAPI ThreadTrampoline(LPVOID p) {
  // The block belongs to the new thread once CreateThread succeeds: it is copied to this stack and
  // freed before proc runs. StartThread frees it only when no thread was made.
  ThreadStart start = *static_cast<ThreadStart*>(p);
  HeapFree(GetProcessHeap(), 0, p);
  start.proc(start.arg);
  return 0;
}
}  // namespace

ThreadHandle StartThread(ThreadProc proc, void* arg) {
  if (InjectFault(FAULT_THREAD)) return kInvalidThread;
  ThreadStart* start = static_cast<ThreadStart*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadStart)));
  if (!start) return kInvalidThread;
  start->proc = proc;
  start->arg = arg;
  HANDLE h = CreateThread(nullptr, 0, ThreadTrampoline, start, 0, nullptr);
  if (!h) {
    HeapFree(GetProcessHeap(), 0, start);
    return kInvalidThread;
  }
  return reinterpret_cast<ThreadHandle>(h);
}

bool WaitThread(ThreadHandle thread, uint32_t timeoutMs) {
  if (thread == kInvalidThread) return true;
  HANDLE h = reinterpret_cast<HANDLE>(thread);
  // False covers a timeout and a failed wait, and leaves the handle open for another try. After
  // true it is closed and must not be used again, as Windows may give its value to another object.
  if (WaitForSingleObject(h, timeoutMs) != WAIT_OBJECT_0) return false;
  CloseHandle(h);
  return true;
}

int ProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
    int n = 0;
    // Each step clears the lowest set bit, so the loop runs once per allowed processor: 1011
    // becomes 1010, then 1000, then 0, which counts 3.
    for (; process; process &= process - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

// A last resort for a thread that WaitThread could not see end: it stops wherever it is, so locks
// it holds stay taken and its cleanup never runs. The POSIX side only waits again. After false the
// handle is still open.
bool KillThread(ThreadHandle thread) {
  if (thread == kInvalidThread) return true;
  HANDLE h = reinterpret_cast<HANDLE>(thread);
  // Termination is asynchronous: the thread is gone only once its handle is signalled.
  TerminateThread(h, 0);
  if (WaitForSingleObject(h, kKillWaitMs) != WAIT_OBJECT_0) return false;
  CloseHandle(h);
  return true;
}

void InitLock(Lock* lock) {
  CRITICAL_SECTION* cs = static_cast<CRITICAL_SECTION*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CRITICAL_SECTION)));
  InitializeCriticalSection(cs);
  lock->impl = cs;
}

void DeleteLock(Lock* lock) {
  if (!lock->impl) return;
  DeleteCriticalSection(static_cast<CRITICAL_SECTION*>(lock->impl));
  HeapFree(GetProcessHeap(), 0, lock->impl);
  lock->impl = nullptr;
}

// The thread that holds the lock gets in again at once, and has to release it once for each
// acquire.
void AcquireLock(Lock* lock) { EnterCriticalSection(static_cast<CRITICAL_SECTION*>(lock->impl)); }
void ReleaseLock(Lock* lock) { LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(lock->impl)); }

// An auto-reset event: one waiter is released per raise, and a raise is kept until then.
bool InitSignal(Signal* signal) {
  signal->impl = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return signal->impl != nullptr;
}

void DeleteSignal(Signal* signal) {
  if (!signal->impl) return;
  CloseHandle(static_cast<HANDLE>(signal->impl));
  signal->impl = nullptr;
}

// Raising an event that is already raised changes nothing, so several raises before a wait release
// one wait.
void RaiseSignal(Signal* signal) { SetEvent(static_cast<HANDLE>(signal->impl)); }
void WaitSignal(Signal* signal) { WaitForSingleObject(static_cast<HANDLE>(signal->impl), INFINITE); }

void SleepMs(uint32_t ms) { Sleep(ms); }

// Advances in steps of typically 10 to 16 ms, so a shorter interval can measure as 0. It wraps as
// the POSIX one does.
uint32_t TickMs() { return GetTickCount(); }

LocalTime GetLocalTimeNow() {
  SYSTEMTIME st;
  // Unlike struct tm, SYSTEMTIME holds the full year and counts months from 1, so the fields are
  // copied unchanged.
  GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  return t;
}

bool GetProgramPath(char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  DWORD n = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
  // A path that was cut comes back with n equal to size. With a size of 16, 15 characters and the
  // terminator still fit.
  if (n == 0 || n >= size) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

bool GetTempFolder(char* buffer, size_t size) {
  DWORD n = GetTempPathA(static_cast<DWORD>(size), buffer);
  // When the path fits, n is its length without the terminator; when it does not, n is the size
  // needed. Only n below size therefore means that buffer holds the path.
  return n > 0 && n < size;
}

// The A calls take and give paths in the ANSI code page.
uint32_t PathCodePage() { return GetACP(); }

bool IsLeadByte(uint32_t codePage, uint8_t b) {
  // Shift-JIS goes through the shared test, so both platforms split such paths alike, whatever
  // code page the system itself uses.
  if (codePage == kCodePageShiftJis) return IsShiftJisLeadByte(b);
  if (codePage == kCodePageUtf8) return false;
  return IsDBCSLeadByteEx(codePage, b) != 0;  // the other double-byte code pages
}

}  // namespace vsa
