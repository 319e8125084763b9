// What the interrupt handlers of both systems share with the program: the flag and the
// names of the files to delete. Only lock-free atomics and fixed buffers, so a handler may
// read them at any moment.
#pragma once
#include <atomic>

namespace vsa {
namespace interrupt_state {

extern std::atomic<int> seen;

// Calls remove(name) for every file an interrupt deletes now; safe in a signal handler as
// long as remove is.
void ForEachUnfinished(void (*remove)(const char* name));

}  // namespace interrupt_state
}  // namespace vsa
