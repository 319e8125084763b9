// Live capture from the default wave input device into a locked queue of blocks.
#pragma once
#include <cstdint>

namespace vsa {

void InitCaptureLock();
void DeleteCaptureLock();
// The window that receives UM_CAPTURE_DATA (an opaque handle; 0 for none).
void SetCaptureWindow(intptr_t window);
// Opens the wave mapper for 44100 Hz 16-bit stereo and starts recording; 1 or 0.
int StartCapture();
// Removes the oldest block, copies at most `bytes` of it; returns bytes copied, 0 if empty.
uint32_t TakeCapturedBlock(void* buffer, uint32_t bytes);
// Stops recording and frees every queued block; safe to call twice.
void StopCapture();

}  // namespace vsa
