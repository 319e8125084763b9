// The part of interrupt handling that is the same on every system: naming the unfinished
// files and asking whether an interrupt came.
#include "platform/interrupt.h"

#include <string.h>

#include <new>

#include "platform/interrupt_state.h"

namespace vsa {

namespace {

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
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

bool ArmSlot(UnfinishedSlot* slot, const char* path) {
  slot->armed.store(0);
  if (path == nullptr || path[0] == 0) return true;
  const size_t n = strlen(path);
  if (n >= sizeof slot->name) return false;
  memcpy(slot->name, path, n + 1);
  slot->armed.store(1);
  return true;
}

}  // namespace

namespace interrupt_state {

std::atomic<int> seen(0);
std::atomic<int> holding(0);

void WaitForHolders(void (*pause)(), int patienceMs) {
  for (int i = 0; i < patienceMs && holding.load() > 0; ++i) pause();
}

void ForEachUnfinished(void (*remove)(const char* name)) {
  if (g_first.armed.load()) remove(g_first.name);
  UnfinishedSlot* more = g_more.load();
  const int count = g_moreCount.load();
  for (int i = 0; more != nullptr && i < count; ++i)
    if (more[i].armed.load()) remove(more[i].name);
}

}  // namespace interrupt_state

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

bool Interrupted() { return interrupt_state::seen.load() != 0; }

}  // namespace vsa
