// The RIFF WAVE file reader: a file's format and its data payload, read as raw frame bytes.
#pragma once
#include <cstdint>

#include "platform/platform.h"

namespace vsa {

struct WaveFileReader {
  FileHandle file;         // open file, or kInvalidFile when closed
  uint32_t lastCount;      // bytes of the last read that lie inside the data chunk
  uint32_t position;       // read position in bytes from the start of the data payload
  uint16_t channels;       // from the format chunk
  uint16_t bitsPerSample;  // derived: (blockAlign / channels) * 8
  uint32_t sampleRate;     // frames per second
  uint32_t blockAlign;     // bytes per frame, all channels
  uint32_t formatTag;      // 1 PCM, 3 float, 0xFFFE extensible, else as read
  uint32_t sampleKind;     // 1 integer, 3 float, 0 other
  uint32_t dataOffset;     // file offset of the data payload
  uint32_t dataSize;       // declared payload size in bytes
};

void ResetWaveFile(WaveFileReader* reader);
bool OpenWaveFile(WaveFileReader* reader, const char* path);
uint32_t ReadWaveFile(WaveFileReader* reader, void* buffer, uint32_t bytes);
uint32_t SeekWaveFile(WaveFileReader* reader, uint32_t frame);
void CloseWaveFile(WaveFileReader* reader);

}  // namespace vsa
