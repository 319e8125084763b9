// What the interrupt handlers of both systems share with the program: the flag and the
// name of the file to delete. Only lock-free atomics and a fixed buffer, so a handler may
// read them at any moment; the name is written only while armed is 0.
#pragma once
#include <atomic>

namespace vsa {
namespace interrupt_state {

extern std::atomic<int> armed;
extern std::atomic<int> seen;
extern char unfinished[4096];

}  // namespace interrupt_state
}  // namespace vsa
