// Fault injection for the tests: the n-th call of one kind (file open, read, write, seek,
// close, size query, thread start, wave device call) fails as the system call would. Only
// the test program's copy of platform/ is built with VSA_FAULT_INJECTION; in vsa.exe and
// vsatool every check below is the constant false and costs nothing.
#pragma once
#include <cstdint>

namespace vsa {

enum FaultKind {
  FAULT_OPEN,    // opening or creating a file, and replacing one file with another
  FAULT_READ,
  FAULT_WRITE,
  FAULT_SEEK,
  FAULT_CLOSE,   // the handle is closed all the same; only the result says it failed
  FAULT_THREAD,  // starting a thread
  FAULT_DEVICE,  // any wave device call: query, open, prepare, unprepare, queue, start,
                 // stop, reset, close
  FAULT_SIZE,    // asking a file's size
  FAULT_KIND_COUNT
};

#ifdef VSA_FAULT_INJECTION
// Counts one call of kind; true when this call is the one to fail.
bool InjectFault(FaultKind kind);
// From now on, the n-th call of kind fails (n from 1; 0 fails none); every count restarts.
void ArmFault(FaultKind kind, uint32_t n);
// Calls of kind since the last ArmFault.
uint32_t FaultCalls(FaultKind kind);
// True when the armed fault has been injected since the last ArmFault.
bool FaultInjected();
#else
inline bool InjectFault(FaultKind) { return false; }
#endif

}  // namespace vsa
