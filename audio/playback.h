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
// Tests: how long a stop waits for the worker before it ends it by force (0: the default
// 5000 ms).
void SetPlaybackStopWait(uint32_t ms);

}  // namespace vsa
