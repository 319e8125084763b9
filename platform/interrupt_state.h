// What the interrupt handlers of both systems share with the program: the flag and the
// names of the files to delete. Only lock-free atomics and fixed buffers, so a handler may
// read them at any moment.
#pragma once
#include <atomic>

namespace vsa {
namespace interrupt_state {

extern std::atomic<int> seen;
// Threads between HoldInterrupts and ReleaseInterrupts.
extern std::atomic<int> holding;

// For the handler: until no thread holds interrupts, calling pause() between looks, for
// about `patienceMs` (pause takes about a millisecond).
void WaitForHolders(void (*pause)(), int patienceMs);

// Calls remove(name) for every file an interrupt deletes now; safe in a signal handler as
// long as remove is.
void ForEachUnfinished(void (*remove)(const char* name));

}  // namespace interrupt_state
}  // namespace vsa
