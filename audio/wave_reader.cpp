// RIFF WAVE file reader. The reader hands out raw frame bytes; conversion to numbers
// happens in the analysis, the spectrogram and the sound device.
#include "audio/wave_reader.h"
#include "platform/byte_order.h"

#include <cstring>

#include "audio/riff_chunks.h"

namespace vsa {

namespace {

thread_local int t_openError = WAVE_OPEN_OK;

const char* const kErrorTexts[WAVE_OPEN_ERROR_COUNT] = {
    "no error",
    "cannot open the file",
    "a read of the file failed",
    "not a RIFF WAVE file",
    "no format chunk",
    "no data chunk",
    "the format names no channels",
    "unsupported sample format (integer PCM of 8 to 32 bits or 32-bit float, 8000 Hz or more)",
    "shorter than 8000 frames",
    "out of memory",
};

bool FailOpen(WaveFileReader* reader, int why) {
  CloseWaveFile(reader);
  t_openError = why;
  return false;
}

uint32_t WalkRead(void* context, void* buffer, uint32_t bytes) {
  return ReadFile(*static_cast<const FileHandle*>(context), buffer, bytes);
}

int WalkSeek(void* context, uint64_t offset) {
  return SeekFile(*static_cast<const FileHandle*>(context), offset) ? 1 : 0;
}

}  // namespace

const char* WaveOpenErrorText(int error) {
  return error >= 0 && error < WAVE_OPEN_ERROR_COUNT ? kErrorTexts[error] : "unknown reason";
}

int LastWaveOpenError() { return t_openError; }

void ResetWaveFile(WaveFileReader* reader) {
  memset(reader, 0, sizeof *reader);
  reader->file = kInvalidFile;
}

bool OpenWaveFile(WaveFileReader* reader, const char* path) {
  ResetWaveFile(reader);
  if (!path) return FailOpen(reader, WAVE_CANNOT_OPEN);
  reader->file = OpenFileForRead(path);
  if (reader->file == kInvalidFile) return FailOpen(reader, WAVE_CANNOT_OPEN);

  const uint32_t readFailures = FileReadFailures();
  uint64_t fileSize = 0;
  if (!GetFileSize64(reader->file, &fileSize)) return FailOpen(reader, WAVE_READ_FAILED);

  RiffWaveChunks chunks;
  const RiffReader walk = {&reader->file, WalkRead, WalkSeek};
  const bool found = WalkRiffWave(walk, fileSize, &chunks);
  // A walk cut short by a failed read says nothing about the file.
  if (FileReadFailures() != readFailures) return FailOpen(reader, WAVE_READ_FAILED);
  if (chunks.form == RIFF_FORM_NONE) return FailOpen(reader, WAVE_NOT_RIFF_WAVE);
  // A plain header whose size is 0 is refused, unless the data's size is unknown too: a
  // recording whose header was never finished.
  if (chunks.form == RIFF_FORM_RIFF && chunks.riffSize == 0 && !chunks.dataToEnd)
    return FailOpen(reader, WAVE_NOT_RIFF_WAVE);
  if (chunks.formatChunks == 0) return FailOpen(reader, WAVE_NO_FORMAT);
  if (!found) return FailOpen(reader, WAVE_NO_DATA);
  // Each fmt chunk stands alone here: what the last one did not reach is zero, not an
  // earlier chunk's.
  uint8_t* fmt = chunks.format;
  memset(fmt + chunks.formatBytes, 0, RIFF_FORMAT_BLOCK_BYTES - chunks.formatBytes);
  const uint32_t tag = GetLe16(fmt);
  const uint32_t channels = GetLe16(fmt + 2);
  const uint32_t align = GetLe16(fmt + 12);
  if (channels == 0) return FailOpen(reader, WAVE_NO_CHANNELS);
  reader->channels = static_cast<uint16_t>(channels);
  reader->bitsPerSample = BitsFromBlockAlign(align, channels);
  reader->sampleRate = GetLe32(fmt + 4);
  reader->blockAlign = align;
  reader->formatTag = tag;
  reader->sampleKind = tag == 1 ? 1 : tag == 3 ? 3 : tag == 0xFFFE ? GetLe32(fmt + 24) : 0;
  reader->dataOffset = chunks.dataOffset;
  reader->dataSize = chunks.dataSize;
  reader->dataHeld = chunks.dataHeld;
  reader->position = 0;
  reader->lastCount = 0;
  if (!SeekFile(reader->file, reader->dataOffset)) return FailOpen(reader, WAVE_READ_FAILED);
  t_openError = WAVE_OPEN_OK;
  return true;
}

uint32_t ReadWaveFile(WaveFileReader* reader, void* buffer, uint32_t bytes) {
  const uint32_t got = ReadFile(reader->file, buffer, bytes);
  const uint64_t end = got > ~0ull - reader->position ? ~0ull : reader->position + got;
  if (end <= reader->dataSize) {
    reader->position = end;
    reader->lastCount = got;
  } else {
    const uint64_t inside = reader->position < reader->dataSize ? reader->dataSize - reader->position : 0;
    reader->lastCount = static_cast<uint32_t>(inside);  // below got
    reader->position = reader->dataSize;
  }
  return got;
}

bool SeekWaveFileTo(WaveFileReader* reader, uint64_t frame) {
  // No frame of a file is past 2^64 bytes: a larger one saturates (and finds the end).
  const uint64_t align = reader->blockAlign;
  const uint64_t most = ~0ull - reader->dataOffset;
  const uint64_t rel = align != 0 && frame > most / align ? most : frame * align;
  reader->position = rel;
  if (SeekFile(reader->file, reader->dataOffset + rel)) return true;
  // To whoever reads on, a failed seek is a failed read: it would get another frame.
  NoteReadFailure();
  return false;
}

uint64_t SeekWaveFile(WaveFileReader* reader, uint64_t frame) {
  SeekWaveFileTo(reader, frame);
  return reader->position;
}

void CloseWaveFile(WaveFileReader* reader) {
  if (reader->file != kInvalidFile) CloseFile(reader->file);
  ResetWaveFile(reader);
}

}  // namespace vsa
