// Placeholder until the wave input device layer exists: live capture cannot start.
#include "audio/capture.h"

namespace vsa {

void InitCaptureLock() {}
void DeleteCaptureLock() {}
void SetCaptureWindow(intptr_t) {}
int StartCapture() { return 0; }
uint32_t TakeCapturedBlock(void*, uint32_t) { return 0; }
void StopCapture() {}

}  // namespace vsa
