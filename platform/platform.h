// The small operating-system layer every portable module uses: files, threads, one lock,
// sleeps, local time and the program's own path. One Win32 and one POSIX implementation.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vsa {

// ---- Files ---------------------------------------------------------------------------
// A file handle is an opaque integer; kInvalidFile means "no file".
typedef intptr_t FileHandle;
const FileHandle kInvalidFile = -1;

// Opens an existing file for reading, shared with other readers. Paths are narrow
// strings in the program's code page (Shift-JIS on Windows, UTF-8 on Linux).
FileHandle OpenFileForRead(const char* path);
// Creates the file or truncates an existing one, for writing.
FileHandle CreateFileForWrite(const char* path);
// Creates the file only if no file of that name exists (never replaces one).
FileHandle CreateNewFileForWrite(const char* path);
void CloseFile(FileHandle file);
// One read; returns the bytes delivered (0 at the end or on failure).
uint32_t ReadFile(FileHandle file, void* buffer, uint32_t bytes);
// One write; returns the bytes written.
uint32_t WriteFile(FileHandle file, const void* buffer, uint32_t bytes);
// Moves the file pointer to an absolute offset; false on failure.
bool SeekFile(FileHandle file, uint32_t offset);
// The low 32 bits of the file size; *high receives the high part (0 below 4 GiB).
uint32_t GetFileSize32(FileHandle file, uint32_t* high);
bool DeleteFileAt(const char* path);
bool FileExists(const char* path);
// True when both paths name one existing file (however they are spelt: relative, with
// "..", another case on Windows, a hard link); false when either does not exist.
bool IsSameFile(const char* a, const char* b);

// ---- Threads -------------------------------------------------------------------------
typedef intptr_t ThreadHandle;
const ThreadHandle kInvalidThread = 0;
typedef void (*ThreadProc)(void* arg);

ThreadHandle StartThread(ThreadProc proc, void* arg);
// Waits up to timeoutMs for the thread to end; true when it ended (and is then released).
bool WaitThread(ThreadHandle thread, uint32_t timeoutMs);
// Ends a thread that did not stop in time, and releases it.
void KillThread(ThreadHandle thread);

// ---- The lock ------------------------------------------------------------------------
struct Lock {
  void* impl;  // owned by InitLock/DeleteLock
};
void InitLock(Lock* lock);
void DeleteLock(Lock* lock);
void AcquireLock(Lock* lock);
void ReleaseLock(Lock* lock);

// ---- Time and place ------------------------------------------------------------------
void SleepMs(uint32_t ms);
uint32_t TickMs();  // monotonic milliseconds, wraps

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime GetLocalTimeNow();

// The full path of the running program, in the program's code page; false if unknown.
bool GetProgramPath(char* buffer, size_t size);
// The folder for temporary files, ending with a path separator; false if unknown.
bool GetTempFolder(char* buffer, size_t size);

// The path separator of this platform.
#ifdef _WIN32
const char kPathSeparator = '\\';
#else
const char kPathSeparator = '/';
#endif

}  // namespace vsa
