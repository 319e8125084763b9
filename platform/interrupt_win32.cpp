// Windows interrupts: the console handler runs on a thread of its own while the program
// goes on, and the file being written is still open there (so it cannot be deleted yet).
// The handler raises the flag the work looks at and lets the program clean up and end; the
// system gives a closing console about five seconds, so the wait is shorter than that.
#include <windows.h>

#include "platform/interrupt.h"
#include "platform/interrupt_state.h"

namespace vsa {

namespace {

const DWORD kCleanUpWaitMs = 3000;

void DeleteName(const char* name) { DeleteFileA(name); }

void PauseBriefly() { Sleep(1); }

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
      event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  if (interrupt_state::seen.exchange(1)) {
    // A second press while the first is being handled: the first one ends the program.
    return TRUE;
  }
  // The program ends while this thread waits; what follows runs only when it did not.
  Sleep(kCleanUpWaitMs);
  interrupt_state::WaitForHolders(PauseBriefly, 3000);
  interrupt_state::ForEachUnfinished(DeleteName);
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

// The handler runs on a thread of its own, so holding is only a count it waits on.
void HoldInterrupts() { interrupt_state::holding.fetch_add(1); }

void ReleaseInterrupts() { interrupt_state::holding.fetch_sub(1); }

}  // namespace vsa
