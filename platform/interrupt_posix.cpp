// POSIX interrupts: the handler unlinks the unfinished file and ends the program by the
// same signal, so the parent sees what ended it. Only async-signal-safe calls in there.
#include "platform/interrupt.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace vsa {

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The name is written only while armed is 0, so the handler never reads half of one.
std::atomic<int> g_armed(0);
std::atomic<int> g_seen(0);
char g_unfinished[4096];
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

extern "C" void OnInterrupt(int signal) {
  g_seen.store(1);
  if (g_armed.load()) unlink(g_unfinished);
  // The default action now, delivered as soon as this handler returns.
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

void CatchInterrupts() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // One cleanup at a time: the other interrupts wait until the first has ended the program.
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (int s : kSignals) {
    struct sigaction before;
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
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
