// The G.711 plug-in ("G.711"): the A-law and µ-law samples of a WAVE file (telephone and
// dictation recordings), which the RIFF WAVE container hands out as "alaw" or "ulaw",
// decoded to 16-bit PCM for the conversion.
#pragma once
#include <cstdint>

#include "plugins/protocol.h"

namespace vsa {

// The format tags of the two laws, as WAVE files (and the extensible sub-format) give them.
enum : uint16_t { G711_ALAW = 6, G711_MULAW = 7 };

// One open stream; owned by the host's DecoderHandle until close.
struct G711Instance {
  intptr_t handle;         // the container's stream handle
  StreamOps stream;        // copied from the request
  const int16_t* table;    // the law's 256 values
  uint8_t* coded;          // one block of coded bytes
  uint32_t codedBytes;     // its size: a quarter second of frames
  uint64_t position;       // coded bytes from the start of the data
  uint64_t dataSize;       // coded bytes, from the stream's QUERY_SIZE
  uint32_t channels;
  StreamFormat format;     // the PM_GETFORMAT answer
};

PluginProc G711Plugin();

// The 16-bit value of a coded byte, by the laws' segment rules.
int16_t ALawToLinear(uint8_t coded);
int16_t MuLawToLinear(uint8_t coded);

}  // namespace vsa
