// RIFF WAVE file reader. The reader hands out raw frame bytes; conversion to numbers
// happens in the analysis, the spectrogram and the sound device.
#include "audio/wave_reader.h"
#include "platform/byte_order.h"

#include <cstring>

#include "audio/riff_chunks.h"

namespace vsa {

namespace {

bool FailOpen(WaveFileReader* reader) {
  CloseWaveFile(reader);
  return false;
}

uint32_t WalkRead(void* context, void* buffer, uint32_t bytes) {
  return ReadFile(*static_cast<const FileHandle*>(context), buffer, bytes);
}

int WalkSeek(void* context, uint64_t offset) {
  return offset <= 0xFFFFFFFFull && SeekFile(*static_cast<const FileHandle*>(context), static_cast<uint32_t>(offset))
             ? 1
             : 0;
}

}  // namespace

void ResetWaveFile(WaveFileReader* reader) {
  memset(reader, 0, sizeof *reader);
  reader->file = kInvalidFile;
}

bool OpenWaveFile(WaveFileReader* reader, const char* path) {
  ResetWaveFile(reader);
  if (!path) return false;
  reader->file = OpenFileForRead(path);
  if (reader->file == kInvalidFile) return false;

  uint32_t high = 0;
  const uint32_t fileSize = GetFileSize32(reader->file, &high);
  if (high != 0) return FailOpen(reader);

  RiffWaveChunks chunks;
  const RiffReader walk = {&reader->file, WalkRead, WalkSeek};
  if (!WalkRiffWave(walk, fileSize, &chunks) || chunks.riffSize == 0) return FailOpen(reader);
  // Each fmt chunk stands alone here: what the last one did not reach is zero, not an
  // earlier chunk's.
  uint8_t* fmt = chunks.format;
  memset(fmt + chunks.formatBytes, 0, RIFF_FORMAT_BLOCK_BYTES - chunks.formatBytes);
  const uint32_t tag = GetLe16(fmt);
  const uint32_t channels = GetLe16(fmt + 2);
  const uint32_t align = GetLe16(fmt + 12);
  if (channels == 0) return FailOpen(reader);
  reader->channels = static_cast<uint16_t>(channels);
  reader->bitsPerSample = BitsFromBlockAlign(align, channels);
  reader->sampleRate = GetLe32(fmt + 4);
  reader->blockAlign = align;
  reader->formatTag = tag;
  reader->sampleKind = tag == 1 ? 1 : tag == 3 ? 3 : tag == 0xFFFE ? GetLe32(fmt + 24) : 0;
  // The walk stays inside a file under 4 GiB, and the size came from a 32-bit field.
  reader->dataOffset = static_cast<uint32_t>(chunks.dataOffset);
  reader->dataSize = static_cast<uint32_t>(chunks.dataSize);
  reader->position = 0;
  reader->lastCount = 0;
  if (!SeekFile(reader->file, reader->dataOffset)) return FailOpen(reader);
  return true;
}

uint32_t ReadWaveFile(WaveFileReader* reader, void* buffer, uint32_t bytes) {
  const uint32_t got = ReadFile(reader->file, buffer, bytes);
  const uint64_t end = static_cast<uint64_t>(reader->position) + got;
  if (end <= reader->dataSize) {
    reader->position = static_cast<uint32_t>(end);
    reader->lastCount = got;
  } else {
    reader->lastCount = reader->position < reader->dataSize ? reader->dataSize - reader->position : 0;
    reader->position = reader->dataSize;
  }
  return got;
}

uint32_t SeekWaveFile(WaveFileReader* reader, uint32_t frame) {
  const uint64_t rel = static_cast<uint64_t>(frame) * reader->blockAlign;
  const uint64_t abs = rel + reader->dataOffset;
  // An offset past 4 GiB cannot be reached: the seek fails and the position saturates, so
  // the next read counts nothing as lying inside the data chunk.
  reader->position = rel > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(rel);
  if (abs <= 0xFFFFFFFFull) SeekFile(reader->file, static_cast<uint32_t>(abs));
  return reader->position;
}

void CloseWaveFile(WaveFileReader* reader) {
  if (reader->file != kInvalidFile) CloseFile(reader->file);
  ResetWaveFile(reader);
}

}  // namespace vsa
