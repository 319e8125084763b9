// The RIFF WAVE file reader: a file's format and its data payload, read as raw frame bytes.
// Plain WAVE files and RF64 / BW64 files of any length.
#pragma once
#include <cstdint>

#include "platform/platform.h"

namespace vsa {

struct WaveFileReader {
  FileHandle file;         // open file, or kInvalidFile when closed
  uint32_t lastCount;      // bytes of the last read that lie inside the data chunk
  uint64_t position;       // read position in bytes from the start of the data payload
  uint16_t channels;       // from the format chunk
  uint16_t bitsPerSample;  // derived: (blockAlign / channels) * 8
  uint32_t sampleRate;     // frames per second
  uint32_t blockAlign;     // bytes per frame, all channels
  uint32_t formatTag;      // 1 PCM, 3 float, 0xFFFE extensible, else as read
  uint32_t sampleKind;     // 1 integer, 3 float, 0 other
  uint64_t dataOffset;     // file offset of the data payload
  uint64_t dataSize;       // payload size in bytes as the header gives it (RiffWaveChunks)
  uint64_t dataHeld;       // the part of it the file holds: the length of the recording
};

// Why a WAVE file cannot be used, for every reader of one: the file reader's reasons, then
// the two the analysis and the spectrogram add.
enum WaveOpenError {
  WAVE_OPEN_OK = 0,
  WAVE_CANNOT_OPEN,         // the system refused to open it (LastFileError says why)
  WAVE_READ_FAILED,         // a read or size query failed (LastFileError says why)
  WAVE_NOT_RIFF_WAVE,       // no RIFF, RF64 or BW64 WAVE header
  WAVE_NO_FORMAT,           // no fmt chunk of 14 bytes or more before the walk ended
  WAVE_NO_DATA,             // no data chunk holding a byte
  WAVE_NO_CHANNELS,         // the format names no channels
  WAVE_UNSUPPORTED_SAMPLES, // not integer PCM of 8 to 32 bits or 32-bit float, 8000 Hz or more
  WAVE_TOO_SHORT,           // fewer frames than the reader needs
  WAVE_NO_MEMORY,           // no room for the reader's buffers
  WAVE_OPEN_ERROR_COUNT
};
// The reason as a short English phrase ("no data chunk").
const char* WaveOpenErrorText(int error);

void ResetWaveFile(WaveFileReader* reader);
bool OpenWaveFile(WaveFileReader* reader, const char* path);
// Why the last OpenWaveFile of this thread failed; WAVE_OPEN_OK after one that opened.
int LastWaveOpenError();
uint32_t ReadWaveFile(WaveFileReader* reader, void* buffer, uint32_t bytes);
// Moves to a frame; returns the byte position in the payload (a frame past the end is
// taken as asked, and reads there deliver nothing of the data chunk). A seek the system
// refuses counts as a failed read (FileReadFailures).
uint64_t SeekWaveFile(WaveFileReader* reader, uint64_t frame);
// The same, for a reader that must know: false when the system did not move the file
// pointer (reads would then come from where it was).
bool SeekWaveFileTo(WaveFileReader* reader, uint64_t frame);
void CloseWaveFile(WaveFileReader* reader);

}  // namespace vsa
