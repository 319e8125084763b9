// The sample source switch: a file goes to the WAVE reader, the live signal to the capture.
#include "audio/sample_source.h"

#include "audio/capture.h"

namespace vsa {

namespace {

int g_sourceKind = SOURCE_NONE;

}  // namespace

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
  reader->dataHeld = 176400;
  g_sourceKind = SOURCE_LIVE;
  return true;
}

uint32_t SourceRead(WaveFileReader* reader, void* buffer, uint32_t bytes) {
  if (g_sourceKind == SOURCE_LIVE) return TakeCapturedBlock(buffer, bytes);
  return ReadWaveFile(reader, buffer, bytes);
}

uint64_t SourceSeek(WaveFileReader* reader, uint64_t frame) {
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
