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

// Called on the device thread with each filled buffer.
typedef void (*CaptureBlockCallback)(intptr_t userValue, const void* data, uint32_t bytes);

// Opens an input device (WAVE_MAPPER_ID for the default) with four quarter-second buffers
// and starts recording, handing every filled buffer to blockCallback. Shows "Format not
// supported!" or "Device is still in use!" when the device will not open; 1 or 0.
int OpenCaptureDevice(uint32_t device, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels, int isFloat,
                      CaptureBlockCallback blockCallback, intptr_t userValue);
// The block callback StartCapture uses: copies the block into the queue and posts
// UM_CAPTURE_DATA with the frame index the block starts at.
void QueueCapturedBlock(intptr_t userValue, const void* data, uint32_t bytes);
// Stops recording and closes the device; queued blocks stay until StopCapture.
void CloseCaptureDevice();
// Tests: how long a stop waits for the refill thread and the hand-backs before it gives
// up on them (0: the default 5000 ms).
void SetCaptureStopWait(uint32_t ms);
// 1 while a refill thread left behind by a stop is still inside a call of its input
// device; meanwhile no sound device is used (see PlaybackDeviceHeld).
int CaptureDeviceHeld();

}  // namespace vsa
