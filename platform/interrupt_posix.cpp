// POSIX interrupts: the handler unlinks the unfinished file and ends the program by the
// same signal, so the parent sees what ended it. Only async-signal-safe calls in there.
#include "platform/interrupt.h"
#include "platform/interrupt_state.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace vsa {

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void UnlinkName(const char* name) { unlink(name); }

extern "C" void OnInterrupt(int signal) {
  interrupt_state::seen.store(1);
  interrupt_state::ForEachUnfinished(UnlinkName);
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

}  // namespace vsa
