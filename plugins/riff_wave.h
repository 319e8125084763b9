// The RIFF WAVE plug-in ("RIFF Wave"): a container whose openRequest hands the data chunk
// of a ".wav" file to a decoder as a stream, and the writer of the converted WAVE files.
#pragma once
#include <cstdint>

#include "plugins/protocol.h"

namespace vsa {

// The container's stream handle; owned by the decoder that took the stream.
struct WaveContext {
  TextValue name;       // always the null text
  intptr_t hostHandle;  // the file stream service's handle
  uint64_t dataOffset;  // file offset of the data payload
  uint64_t dataSize;    // payload bytes the file holds (RiffWaveChunks.dataHeld)
};

PluginProc RiffWavePlugin();

// Largest staging buffer the writer makes. One second of PCM unless that is more than
// this; the host writes larger blocks in pieces anyway.
const uint32_t WAVE_STAGING_MAX_BYTES = 4u << 20;

// The writer's file is a plain WAVE while its RIFF size field can hold the size; above
// that, the header is rewritten at close as RF64 with a ds64 chunk. The ds64 chunk's room
// is kept by a JUNK chunk of its size when the stream is expected to come near the limit;
// a longer stream than expected is moved up by that room at close.
const uint64_t WAVE_PLAIN_MOST_RIFF_SIZE = 0xFFFFFFFFu;
const uint64_t WAVE_RESERVE_FROM_BYTES = 0x80000000u;  // expected data: half the limit
// Bytes of the ds64 chunk (header and payload without a table), the JUNK's as well.
const uint32_t WAVE_DS64_CHUNK_BYTES = 36;
// Lowers the two thresholds above, so that the tests meet RF64 with small files; the
// defaults come back with (WAVE_PLAIN_MOST_RIFF_SIZE, WAVE_RESERVE_FROM_BYTES).
void SetWaveWriterLimits(uint64_t mostRiffSize, uint64_t reserveFromBytes);

}  // namespace vsa
