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
  uint32_t dataOffset;  // file offset of the data payload
  uint32_t dataSize;    // declared payload bytes
};

PluginProc RiffWavePlugin();

// Largest staging buffer the writer makes. One second of PCM unless that is more than
// this; the host writes larger blocks in pieces anyway.
const uint32_t WAVE_STAGING_MAX_BYTES = 4u << 20;

}  // namespace vsa
