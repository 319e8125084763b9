// The Ogg Vorbis plug-in ("OggVorbis"): decodes ".ogg" files by name through its own
// VorbisReader into 16-bit interleaved PCM, a quarter second per decode call.
#pragma once
#include <cstdint>

#include "formats/tag_text.h"
#include "formats/vorbis_reader.h"
#include "plugins/protocol.h"

namespace vsa {

// One open stream; owned by the host's DecoderHandle until close.
struct VorbisInstance {
  VorbisReader* reader;  // owned
  uint32_t sampleType;   // SAMPLE_INT for three to six channels, else SAMPLE_PLAIN
  TagSet tags;           // texts point into the reader's tag values, past any mark
};

PluginProc VorbisPlugin();

// The speaker mask reported for a stream of this many channels. Channels are delivered in
// the stream's own order, so only a layout whose order is the mask's ascending bit order
// gets positions: four channels (front left, front right, rear left, rear right) are
// 0x33. Three, five and six channels put the centre between the fronts and the low
// frequency channel last, which no mask can describe: 0, no positions claimed.
uint32_t VorbisChannelMask(uint32_t channels);

}  // namespace vsa
