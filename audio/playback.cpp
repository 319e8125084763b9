// Placeholder until the wave output device layer exists: playback cannot start.
#include "audio/playback.h"

namespace vsa {

int OpenPlayback(const char*, intptr_t) { return 0; }
void SeekPlayback(uint32_t) {}
int StartPlayback() { return 0; }
void StopPlayback() {}
int ClosePlayback() { return 0; }
int IsPlaying() { return 0; }

}  // namespace vsa
