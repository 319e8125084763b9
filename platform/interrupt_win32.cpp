// Windows interrupts: the console handler runs on a thread of its own while the program
// goes on, and the file being written is still open there (so it cannot be deleted yet).
// The handler raises the flag the work looks at and lets the program clean up and end; the
// system gives a closing console about five seconds, so the wait is shorter than that.
#include <windows.h>

#include "platform/interrupt.h"

#include <string.h>

#include <atomic>
#include <new>

namespace vsa {

namespace {

const DWORD kCleanUpWaitMs = 3000;

std::atomic<int> g_seen(0);

// Slot 0 is the one file of SetUnfinishedFile; a batch reserves more. A name is written only
// while its slot is disarmed, so the handler never reads half of one, and a table once made
// is never freed (the handler may be reading it).
struct UnfinishedSlot {
  std::atomic<int> armed;
  char name[4096];
};
UnfinishedSlot g_first;
std::atomic<UnfinishedSlot*> g_more(nullptr);  // slots 1..g_moreCount
std::atomic<int> g_moreCount(0);
// Every table made, the one in use last; each at least twice the one before.
UnfinishedSlot* g_tables[24];
int g_tableCount = 0;

bool ArmSlot(UnfinishedSlot* slot, const char* path) {
  slot->armed.store(0);
  if (path == nullptr || path[0] == 0) return true;
  const size_t n = strlen(path);
  if (n >= sizeof slot->name) return false;
  memcpy(slot->name, path, n + 1);
  slot->armed.store(1);
  return true;
}

void DeleteUnfinished() {
  if (g_first.armed.load()) DeleteFileA(g_first.name);
  UnfinishedSlot* more = g_more.load();
  const int count = g_moreCount.load();
  for (int i = 0; more != nullptr && i < count; ++i)
    if (more[i].armed.load()) DeleteFileA(more[i].name);
}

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
  DeleteUnfinished();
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

bool SetUnfinishedFile(const char* path) { return ArmSlot(&g_first, path); }

bool ReserveUnfinishedFiles(int count) {
  const int had = g_moreCount.load();
  if (count <= had) return true;
  if (count < 2 * had) count = 2 * had;
  if (g_tableCount == static_cast<int>(sizeof g_tables / sizeof g_tables[0])) return false;
  UnfinishedSlot* slots = new (std::nothrow) UnfinishedSlot[count];
  if (slots == nullptr) return false;
  g_tables[g_tableCount++] = slots;
  for (int i = 0; i < count; ++i) slots[i].armed.store(0);
  // The handler sees either table whole: the count shrinks to 0 while the tables change.
  g_moreCount.store(0);
  g_more.store(slots);
  g_moreCount.store(count);
  return true;
}

bool SetUnfinishedFileIn(int slot, const char* path) {
  if (slot == 0) return SetUnfinishedFile(path);
  UnfinishedSlot* more = g_more.load();
  if (slot < 0 || slot > g_moreCount.load() || more == nullptr) return false;
  return ArmSlot(&more[slot - 1], path);
}

bool Interrupted() { return g_seen.load() != 0; }

}  // namespace vsa
