// Long WAVE and RF64 files for the tests, written sparse: the header, a few stretches of
// samples where a test looks, and holes (silence) everywhere else, so a file of 5 GiB
// costs a few kilobytes of disk. Written through the platform layer, so the same maker
// serves the native tests, the Windows tests under Wine and the end-to-end driver.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vsa_test {

enum SparseHeader {
  SPARSE_RF64,          // RF64: ds64 with the 64-bit sizes, 0xFFFFFFFF in the 32-bit fields
  SPARSE_PLAIN,         // RIFF with the 32-bit fields as they are (the sizes must fit)
  SPARSE_PLAIN_CUT,     // RIFF with the fields cut to 32 bits, as a careless writer leaves them
  SPARSE_PLAIN_UNKNOWN, // RIFF with the sizes 0xFFFFFFFF, as a recorder that never came back
};

struct SparseStretch {
  uint64_t frame;                // where the bytes go, in frames from the start of the data
  std::vector<uint8_t> bytes;    // whole frames
};

struct SparseWave {
  SparseHeader header = SPARSE_RF64;
  uint16_t channels = 2;
  uint16_t bitsPerSample = 16;   // integer PCM
  uint32_t sampleRate = 44100;
  uint64_t frames = 0;           // the data chunk's length
  uint64_t declaredFrames = 0;   // what the header says; 0: frames
  std::vector<SparseStretch> stretches;
};

// Header bytes before the data payload: 80 for RF64 (RF64, ds64 of 28, fmt of 16, data),
// 44 for the plain ones.
uint64_t SparseWaveDataOffset(const SparseWave& wave);
// Writes the file (replacing one of that name); false when a call failed.
bool MakeSparseWave(const std::string& path, const SparseWave& wave);

// frames frames of a sine of half full scale at hz on every channel (16-bit), for a stretch.
std::vector<uint8_t> SineFrames(uint32_t frames, double hz, uint32_t sampleRate, uint16_t channels);

}  // namespace vsa_test
