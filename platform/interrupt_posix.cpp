// POSIX interrupts: the handler unlinks the unfinished file and ends the program by the
// same signal, so the parent sees what ended it. Only async-signal-safe calls in there.
#include "platform/interrupt.h"
#include "platform/interrupt_state.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace vsa {

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void UnlinkName(const char* name) { unlink(name); }

void PauseBriefly() {
  struct timespec ms = {0, 1000000};
  nanosleep(&ms, nullptr);  // async-signal-safe
}

// The mask HoldInterrupts replaced on this thread.
thread_local sigset_t t_maskBefore;

extern "C" void OnInterrupt(int signal) {
  interrupt_state::seen.store(1);
  interrupt_state::WaitForHolders(PauseBriefly, 3000);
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

void HoldInterrupts() {
  // This thread first stops taking the signals, so a handler never waits for its own thread.
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, &t_maskBefore);
  interrupt_state::holding.fetch_add(1);
  // The handler sets the flag before it waits for the holders: either it sees this hold and
  // waits, or this thread sees the flag and creates nothing more (the program is ending).
  if (interrupt_state::seen.load() != 0) {
    interrupt_state::holding.fetch_sub(1);
    for (;;) pause();
  }
}

void ReleaseInterrupts() {
  interrupt_state::holding.fetch_sub(1);
  // A signal that came meanwhile is delivered now, the name already set.
  pthread_sigmask(SIG_SETMASK, &t_maskBefore, nullptr);
}

}  // namespace vsa
