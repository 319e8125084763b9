// Windows interrupts: the console handler runs on a thread of its own while the program
// goes on, and the file being written is still open there (so it cannot be deleted yet).
// The handler raises the flag the work looks at and lets the program clean up and end; the
// system gives a closing console about five seconds, so the wait is shorter than that.
#include <windows.h>

#include "platform/interrupt.h"

#include <string.h>

#include <atomic>

namespace vsa {

namespace {

const DWORD kCleanUpWaitMs = 3000;

std::atomic<int> g_armed(0);
std::atomic<int> g_seen(0);
char g_unfinished[4096];

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
      event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  if (g_seen.exchange(1)) {
    // A second press while the first is being handled: the first one ends the program.
    return TRUE;
  }
  // The program ends while this thread waits; what follows runs only when it did not.
  Sleep(kCleanUpWaitMs);
  if (g_armed.load()) DeleteFileA(g_unfinished);
  // Not ExitProcess: the stuck thread may hold a lock that the exit code would wait for.
  TerminateProcess(GetCurrentProcess(), kInterruptedExit);
  return TRUE;
}

}  // namespace

void CatchInterrupts() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool SetUnfinishedFile(const char* path) {
  g_armed.store(0);
  if (path == nullptr || path[0] == 0) return true;
  const size_t n = strlen(path);
  if (n >= sizeof g_unfinished) return false;
  memcpy(g_unfinished, path, n + 1);
  g_armed.store(1);
  return true;
}

bool Interrupted() { return g_seen.load() != 0; }

}  // namespace vsa
