// The chunk walk of RIFF WAVE files, one for every reader of them: the analysis's file
// reader hands it the platform file, the RIFF WAVE container its host's stream. It finds
// the format block and the data payload; what they mean is each reader's own business.
#pragma once
#include <cstdint>

namespace vsa {

// Where the walk reads. read returns the bytes it delivered into buffer, never more than
// asked (0 at the end or on a failure); seek returns 1 when the next read starts at
// offset bytes from the start of the file, 0 when it cannot get there.
struct RiffReader {
  void* context;
  uint32_t (*read)(void* context, void* buffer, uint32_t bytes);
  int (*seek)(void* context, uint64_t offset);
};

// The most of a fmt chunk any reader looks at (the extensible layout).
const uint32_t RIFF_FORMAT_BLOCK_BYTES = 40;

// Offsets and sizes are 64-bit so that a longer size field of a later layout fits.
struct RiffWaveChunks {
  uint32_t riffSize;     // the header's size field as read; the walk does not go by it
  uint32_t formatChunks; // fmt chunks of 14 bytes or more the walk read
  uint32_t formatBytes;  // bytes the last of them delivered into format (at most 40)
  uint8_t format[RIFF_FORMAT_BLOCK_BYTES];  // each fmt chunk read over it in turn: the
                                            // bytes the last one did not reach are an
                                            // earlier one's, or zero
  uint32_t dataChunks;   // data chunks of 1 byte or more
  uint64_t dataOffset;   // the last data chunk's payload: file offset
  uint64_t dataSize;     // and size as declared (it may reach past the file's end)
};

// Reads the 12-byte "RIFF" size "WAVE" header at the reader's position (the start of the
// file) and walks the chunks behind it. The walk ends at the first of: the file's end
// (fileSize bytes), a chunk header cut short, a chunk of size 0, a data chunk of size 0, a
// fmt chunk under 14 bytes, a seek that fails. Every chunk starts after the one before it
// and inside the file, whatever its size field says. True when the header was a RIFF WAVE
// header and the walk met at least one fmt chunk and one data chunk; chunks holds what it
// found either way.
bool WalkRiffWave(const RiffReader& reader, uint64_t fileSize, RiffWaveChunks* chunks);

}  // namespace vsa
