// RIFF WAVE reader and the sample source switch. The reader hands out raw frame bytes;
// conversion to numbers happens in the analysis and in the sound device.
#include "audio/wave_reader.h"
#include "platform/byte_order.h"

#include <cstring>

#include "audio/capture.h"

namespace vsa {

namespace {

int g_sourceKind = SOURCE_NONE;

bool FailOpen(WaveFileReader* reader) {
  CloseWaveFile(reader);
  return false;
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

  uint8_t head[12];
  if (ReadFile(reader->file, head, 12) < 12) return FailOpen(reader);
  if (memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0 || GetLe32(head + 4) == 0)
    return FailOpen(reader);

  bool haveFormat = false, haveData = false;
  uint32_t tag = 0, channels = 0, rate = 0, align = 0, kind = 0, dataOffset = 0, dataSize = 0;
  // 64-bit so that a huge declared chunk size cannot wrap the walk back to an earlier chunk.
  uint64_t pos = 12;
  for (;;) {
    uint8_t header[8];
    if (ReadFile(reader->file, header, 8) < 8) break;
    const uint32_t size = GetLe32(header + 4);
    if (memcmp(header, "fmt ", 4) == 0) {
      if (size < 14) break;
      uint8_t fmt[40];
      memset(fmt, 0, sizeof fmt);
      ReadFile(reader->file, fmt, size < 40 ? size : 40);
      tag = GetLe16(fmt);
      channels = GetLe16(fmt + 2);
      rate = GetLe32(fmt + 4);
      align = GetLe16(fmt + 12);
      kind = tag == 1 ? 1 : tag == 3 ? 3 : tag == 0xFFFE ? GetLe32(fmt + 24) : 0;
      haveFormat = true;
    } else if (memcmp(header, "data", 4) == 0) {
      if (size == 0) break;
      dataSize = size;
      dataOffset = static_cast<uint32_t>(pos + 8);  // pos < fileSize < 4 GiB
      haveData = true;
    }
    if (size == 0) break;
    pos += 8ull + size + (size & 1u);
    if (pos >= fileSize) break;
    if (!SeekFile(reader->file, static_cast<uint32_t>(pos))) break;
  }

  if (!haveData || !haveFormat || channels == 0) return FailOpen(reader);
  reader->channels = static_cast<uint16_t>(channels);
  reader->bitsPerSample = BitsFromBlockAlign(align, channels);
  reader->sampleRate = rate;
  reader->blockAlign = align;
  reader->formatTag = tag;
  reader->sampleKind = kind;
  reader->dataOffset = dataOffset;
  reader->dataSize = dataSize;
  reader->position = 0;
  reader->lastCount = 0;
  if (!SeekFile(reader->file, dataOffset)) return FailOpen(reader);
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

int SourceKind() { return g_sourceKind; }

bool SourceOpen(WaveFileReader* reader, const char* pathOrNull) {
  // Never leave a running capture or an open file behind the switch's back.
  if (g_sourceKind != SOURCE_NONE) SourceClose(reader);
  if (pathOrNull) {
    if (!OpenWaveFile(reader, pathOrNull)) return false;
    g_sourceKind = SOURCE_FILE;
    return true;
  }
  if (!StartCapture()) return false;
  // The live signal looks like one second of 44100 Hz 16-bit stereo PCM.
  const FileHandle file = reader->file;
  ResetWaveFile(reader);
  reader->file = file;
  reader->sampleRate = 44100;
  reader->channels = 2;
  reader->blockAlign = 4;
  reader->bitsPerSample = 16;
  reader->formatTag = 1;
  reader->sampleKind = 1;
  reader->dataSize = 176400;
  g_sourceKind = SOURCE_LIVE;
  return true;
}

uint32_t SourceRead(WaveFileReader* reader, void* buffer, uint32_t bytes) {
  if (g_sourceKind == SOURCE_LIVE) return TakeCapturedBlock(buffer, bytes);
  return ReadWaveFile(reader, buffer, bytes);
}

uint32_t SourceSeek(WaveFileReader* reader, uint32_t frame) {
  if (g_sourceKind == SOURCE_LIVE) return 0;
  return SeekWaveFile(reader, frame);
}

void SourceClose(WaveFileReader* reader) {
  if (g_sourceKind == SOURCE_LIVE) {
    StopCapture();
    ResetWaveFile(reader);  // the live format goes with the capture
  } else if (g_sourceKind == SOURCE_FILE) {
    CloseWaveFile(reader);
  }
  g_sourceKind = SOURCE_NONE;
}

}  // namespace vsa
