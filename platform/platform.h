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
// As CreateFileForWrite, but the handle reads too (a writer that moves what it wrote).
FileHandle CreateFileForUpdate(const char* path);
// Closes the handle in every case; false when the system reports that the file could not
// be finished cleanly (written data may be lost).
bool CloseFile(FileHandle file);
// One read; returns the bytes delivered (0 at the end or on failure).
uint32_t ReadFile(FileHandle file, void* buffer, uint32_t bytes);
// One write; returns the bytes written (fewer than asked, or 0, when the write failed).
uint32_t WriteFile(FileHandle file, const void* buffer, uint32_t bytes);
// Moves the file pointer to an absolute offset (64-bit on both systems, also in the 32-bit
// program); false on failure. A place past the end is no failure: a read there gets 0
// bytes, a write there leaves a hole.
bool SeekFile(FileHandle file, uint64_t offset);
// The file's size in bytes; false (and *size 0) when the system cannot say. A failed
// query counts as a failed read (FileReadFailures).
bool GetFileSize64(FileHandle file, uint64_t* size);
bool DeleteFileAt(const char* path);
// Puts the file `from` in the place of `to`, replacing an existing `to`; false (and both
// files as they were) when that cannot be done.
bool ReplaceFileWith(const char* from, const char* to);
// Failed reads and size queries of this thread so far (the end of a file is no failure).
// A read's result cannot tell a failure from the end, so a caller compares two counts
// around its work.
uint32_t FileReadFailures();
// Counts a failure of reading that no read reported: a seek to the place of the next read
// that failed, so the data read there is not what was asked for.
void NoteReadFailure();
// Why the last failed file call of this thread failed, as a short English phrase ("no
// space left on the disk"); "unknown reason" when none has failed.
const char* LastFileError();
bool FileExists(const char* path);
// True when both paths name one existing file (however they are spelt: relative, with
// "..", another case on Windows, a hard link); false when either does not exist.
bool IsSameFile(const char* a, const char* b);
// True when path names an existing folder.
bool IsFolder(const char* path);
// A text of the program's code page (a file name, say) as UTF-8 into out (size bytes,
// terminated); false when it does not fit or the code page does not take it. Linux's code
// page is UTF-8 already: the text is copied as it is.
bool TextToUtf8(const char* text, char* out, size_t size);

// Creates an empty file under the first free name of at most 100: `head` + `tail` first
// when plainFirst, then head + mark + N + tail for N = firstNumber, firstNumber + 1, ...
// (so no existing file is ever replaced). Only a taken name is worth another try: a name
// that is free yet cannot be created ends the search. Returns 1 with the name in out
// (size bytes); 0 with nothing created and out empty.
int CreateFreshFile(const char* head, size_t headBytes, const char* tail, bool plainFirst, const char* mark,
                    int firstNumber, char* out, size_t size);

// ---- Threads -------------------------------------------------------------------------
typedef intptr_t ThreadHandle;
const ThreadHandle kInvalidThread = 0;
typedef void (*ThreadProc)(void* arg);

ThreadHandle StartThread(ThreadProc proc, void* arg);
// Waits up to timeoutMs for the thread to end; true when it ended (and is then released).
bool WaitThread(ThreadHandle thread, uint32_t timeoutMs);
// For a thread that did not stop in time: ends it by force where that exists (Windows;
// POSIX has no safe forced end, so there it is left running), then waits up to
// kKillWaitMs for it to be gone. True when it is gone and released. False when it may
// still run: the handle stays valid for a later WaitThread, and nothing the thread uses
// may be freed or closed until that wait succeeds. Never for a thread that may be inside
// a device or heap call: ended there, it leaves that call's lock held for good.
bool KillThread(ThreadHandle thread);
const uint32_t kKillWaitMs = 1000;

// Logical processors this process may run on; at least 1.
int ProcessorCount();

// Runs proc(arg, i) for i = 0 .. count-1 and returns when every call has returned: i = 0 on
// the calling thread, the others on threads of their own. A thread that cannot be started
// has its call made on the calling thread afterwards, so all the work is done in any case
// (only the parallelism is lost). Returns how many threads ran calls, the caller included.
typedef void (*WorkerProc)(void* arg, int worker);
int RunOnWorkers(int count, WorkerProc proc, void* arg);

// ---- The lock ------------------------------------------------------------------------
struct Lock {
  void* impl;  // owned by InitLock/DeleteLock
};
void InitLock(Lock* lock);
void DeleteLock(Lock* lock);
void AcquireLock(Lock* lock);
void ReleaseLock(Lock* lock);

// ---- The signal ----------------------------------------------------------------------
// Wakes one waiting thread; a raise that finds nobody waiting is kept for the next wait
// (raises do not add up). For threads that live long and wait for work between jobs.
struct Signal {
  void* impl;  // owned by InitSignal/DeleteSignal; null when there is none
};
bool InitSignal(Signal* signal);  // false when the system gives none (impl stays null)
void DeleteSignal(Signal* signal);
void RaiseSignal(Signal* signal);
void WaitSignal(Signal* signal);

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

// ---- Characters of a code page -------------------------------------------------------
// A byte of a path may be the second half of a double-byte character: in Shift-JIS the
// trail byte of 表 or ソ is 0x5C, the backslash. Every cut of a path or text goes by whole
// characters of its code page.
const uint32_t kCodePageShiftJis = 932;
const uint32_t kCodePageUtf8 = 65001;
// The code page of paths and narrow texts here: the system's ANSI code page on Windows
// (932 on a Japanese system), UTF-8 on POSIX.
uint32_t PathCodePage();
// Shift-JIS lead bytes: 0x81-0x9F and 0xE0-0xFC.
inline bool IsShiftJisLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// True when b starts a double-byte character of codePage. UTF-8 has none (no byte of a
// longer sequence is ASCII); Shift-JIS by the table above, the same on every system.
bool IsLeadByte(uint32_t codePage, uint8_t b);
// The last of the single-byte characters in set within text, stepping over double-byte
// characters of codePage (a lead byte just before the end counts alone); null when none.
const char* FindLastOf(const char* text, const char* set, uint32_t codePage);
// The last single-byte ch in text of the path code page; null when absent.
const char* FindLastChar(const char* text, char ch);
// The separators of paths here: '\\' and '/' on Windows, '/' on POSIX (where a backslash
// is part of a name).
#ifdef _WIN32
const char kPathSeparators[] = "\\/";
#else
const char kPathSeparators[] = "/";
#endif
// The file name of a path in codePage with those separators: the text after the last
// one, the whole path when there is none. The second form uses this system's rules.
const char* PathFileName(const char* path, const char* separators, uint32_t codePage);
const char* PathFileName(const char* path);
// The dot that starts the extension of a path's file name (its last dot), or null when
// the file name has none.
const char* PathExtension(const char* path, const char* separators, uint32_t codePage);
const char* PathExtension(const char* path);
// How many of the first `bytes` bytes of text (at most limit) make whole characters of
// codePage: a Shift-JIS pair or a UTF-8 sequence is never cut. Other code pages step by
// their lead bytes as Shift-JIS does.
size_t WholeCharacterBytes(const char* text, size_t bytes, size_t limit, uint32_t codePage);

}  // namespace vsa
