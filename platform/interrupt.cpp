// The part of interrupt handling that is the same on every system: naming the unfinished
// file and asking whether an interrupt came.
#include "platform/interrupt.h"

#include <string.h>

#include "platform/interrupt_state.h"

namespace vsa {
namespace interrupt_state {

std::atomic<int> armed(0);
std::atomic<int> seen(0);
char unfinished[4096];
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

}  // namespace interrupt_state

bool SetUnfinishedFile(const char* path) {
  using namespace interrupt_state;
  armed.store(0);
  if (path == nullptr || path[0] == 0) return true;
  const size_t n = strlen(path);
  if (n >= sizeof unfinished) return false;
  memcpy(unfinished, path, n + 1);
  armed.store(1);
  return true;
}

bool Interrupted() { return interrupt_state::seen.load() != 0; }

}  // namespace vsa
