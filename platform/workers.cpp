// Running one job on several threads at once, over the platform's own threads.
#include "platform/platform.h"

#include <new>
#include <vector>

namespace vsa {

namespace {
struct WorkerStart {
  WorkerProc proc;
  void* arg;
  int worker;
};

void WorkerTrampoline(void* p) {
  const WorkerStart* start = static_cast<const WorkerStart*>(p);
  start->proc(start->arg, start->worker);
}
}  // namespace

int RunOnWorkers(int count, WorkerProc proc, void* arg) {
  if (count <= 0 || !proc) return 0;
  std::vector<WorkerStart> starts;
  std::vector<ThreadHandle> threads;
  try {
    starts.resize(static_cast<size_t>(count));
    threads.assign(static_cast<size_t>(count), kInvalidThread);
  } catch (const std::bad_alloc&) {
    for (int i = 0; i < count; ++i) proc(arg, i);
    return 1;
  }
  int running = 1;
  for (int i = 1; i < count; ++i) {
    starts[i] = WorkerStart{proc, arg, i};
    threads[i] = StartThread(WorkerTrampoline, &starts[i]);
    if (threads[i] != kInvalidThread) ++running;
  }
  proc(arg, 0);
  for (int i = 1; i < count; ++i) {
    if (threads[i] == kInvalidThread) {
      proc(arg, i);
      continue;
    }
    // The calls end on their own; a wait is repeated rather than given up, because the
    // starts and whatever proc uses live on this stack.
    while (!WaitThread(threads[i], 60000)) {
    }
  }
  return running;
}

}  // namespace vsa
