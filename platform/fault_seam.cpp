// The counters behind the fault injection seam (test builds only).
#include "platform/fault_seam.h"

#ifdef VSA_FAULT_INJECTION
#include <atomic>

namespace vsa {

namespace {
// Audio threads read and write files and devices too, so every field is atomic.
std::atomic<uint32_t> g_calls[FAULT_KIND_COUNT];
std::atomic<int> g_armedKind{-1};
std::atomic<uint32_t> g_armedCall{0};
std::atomic<bool> g_injected{false};
}  // namespace

bool InjectFault(FaultKind kind) {
  const uint32_t n = g_calls[kind].fetch_add(1) + 1;
  if (g_armedKind.load() != kind || g_armedCall.load() != n) return false;
  g_injected.store(true);
  return true;
}

void ArmFault(FaultKind kind, uint32_t n) {
  g_armedKind.store(-1);
  for (std::atomic<uint32_t>& c : g_calls) c.store(0);
  g_injected.store(false);
  g_armedCall.store(n);
  g_armedKind.store(n ? kind : -1);
}

uint32_t FaultCalls(FaultKind kind) { return g_calls[kind].load(); }

bool FaultInjected() { return g_injected.load(); }

}  // namespace vsa
#endif
