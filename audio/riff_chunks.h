// The chunk walk of RIFF WAVE files, one for every reader of them: the analysis's file
// reader hands it the platform file, the RIFF WAVE container its host's stream. It finds
// the format block and the data payload; what they mean is each reader's own business.
// Long recordings come as RF64 (or BW64) files, whose ds64 chunk holds the 64-bit sizes.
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

// RiffWaveChunks.form: which header the file starts with.
enum : uint32_t {
  RIFF_FORM_NONE = 0,
  RIFF_FORM_RIFF = 1,  // "RIFF": 32-bit sizes
  RIFF_FORM_RF64 = 2,  // "RF64" or "BW64": sizes of 0xFFFFFFFF stand for the ds64 chunk's
};

// A 32-bit size field that says "see the ds64 chunk" (RF64), or "unknown" (a plain
// WAVE written by a recorder that never came back to its header).
const uint32_t RIFF_SIZE_UNKNOWN = 0xFFFFFFFFu;

struct RiffWaveChunks {
  uint32_t form;         // RIFF_FORM_*
  uint64_t riffSize;     // the header's size field, or ds64's for RF64; not gone by
  uint64_t sampleCount;  // ds64's sample count (information; 0 without one)
  uint32_t formatChunks; // fmt chunks of 14 bytes or more the walk read
  uint32_t formatBytes;  // bytes the last of them delivered into format (at most 40)
  uint8_t format[RIFF_FORMAT_BLOCK_BYTES];  // each fmt chunk read over it in turn: the
                                            // bytes the last one did not reach are an
                                            // earlier one's, or zero
  uint32_t dataChunks;   // data chunks with a payload
  uint64_t dataOffset;   // the last data chunk's payload: file offset
  uint64_t dataSize;     // and size: as declared (it may reach past the file's end), ds64's
                         // for RF64, or to the end of the file (below)
  uint64_t dataHeld;     // the part of dataSize the file holds
  uint32_t dataToEnd;    // 1 when dataSize was taken as the rest of the file: a plain
                         // WAVE whose field is 0 or RIFF_SIZE_UNKNOWN with bytes behind
                         // it, or whose field is the rest's size cut to 32 bits
};

// Reads the 12-byte "RIFF" (or "RF64", "BW64") size "WAVE" header at the reader's position
// (the start of the file) and walks the chunks behind it. The walk ends at the first of:
// the file's end (fileSize bytes), a chunk header cut short, a chunk of size 0 (a data
// chunk of size 0 with bytes behind it reaches to the end instead), a fmt chunk under 14
// bytes, a seek that fails. Every chunk starts after the one before it and inside the
// file, whatever its size field says. True when the header was a RIFF WAVE header and the
// walk met at least one fmt chunk and one data chunk; chunks holds what it found either way.
bool WalkRiffWave(const RiffReader& reader, uint64_t fileSize, RiffWaveChunks* chunks);

}  // namespace vsa
