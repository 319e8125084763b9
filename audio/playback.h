// Playback of the open WAVE file through the default wave output device, from a worker
// thread, reporting the played position to a window.
#pragma once
#include <cstdint>

namespace vsa {

// Private window messages posted by playback and capture.
enum : uint32_t {
  UM_PLAYBACK_END = 1124,
  UM_PLAYBACK_POS = 1125,
  UM_CAPTURE_DATA = 1274,
};

// window: the target of UM_PLAYBACK_POS / UM_PLAYBACK_END (an HWND on Windows).
int OpenPlayback(const char* path, intptr_t window);
void SeekPlayback(uint32_t frame);
int StartPlayback();
void StopPlayback();
int ClosePlayback();
int IsPlaying();
// How long a stop waits for the worker before it leaves it behind (0: the default
// 5000 ms); for tests.
void SetPlaybackStopWait(uint32_t ms);
// 1 while a worker left behind by a stop is still inside a call of its output device.
// That device, and with it the sound devices, are not used meanwhile: a call could wait
// on a lock the worker holds. StartPlayback and the capture refuse to start.
int PlaybackDeviceHeld();

}  // namespace vsa
