// FLAC test files made in memory with libFLAC's encoder, and the byte surgery the tests
// use to build streams an encoder would never write.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vsa_test {

struct FlacPlan {
  uint32_t sampleRate = 44100;
  uint32_t channels = 2;
  uint32_t bitsPerSample = 16;
  uint32_t blockSize = 4096;           // frames per FLAC frame
  std::vector<std::string> comments;   // raw "NAME=value" entries (any bytes)
  bool ogg = false;                    // Ogg FLAC instead of native FLAC
};

// Interleaved samples spanning the whole range of bitsPerSample, extremes included:
// a tone per channel plus noise from a generator seeded with seed.
std::vector<int32_t> FlacTestSignal(uint32_t channels, uint32_t bitsPerSample, uint32_t frames, uint32_t seed);

// Encodes interleaved samples (any depth of 4 to 32 bits); empty on failure.
std::vector<uint8_t> EncodeFlac(const FlacPlan& plan, const std::vector<int32_t>& interleaved);

// The PCM the plug-in should deliver for interleaved samples: 8-bit unsigned,
// 16, 24 and 32-bit signed little-endian.
std::vector<uint8_t> ExpectedPcm(const std::vector<int32_t>& interleaved, uint32_t bitsPerSample);
// The same for samples of bits (4 to 32) left-justified into containerBits.
std::vector<uint8_t> ExpectedPcm(const std::vector<int32_t>& interleaved, uint32_t bits, uint32_t containerBits);

// Offset of the first audio frame (just past the last metadata block); 0 if not found.
size_t FlacAudioOffset(const std::vector<uint8_t>& file);
// The file without its STREAMINFO block (another block must follow it).
std::vector<uint8_t> DropStreamInfo(const std::vector<uint8_t>& file);
// STREAMINFO's sample rate or total frame count overwritten.
void PatchStreamInfoRate(std::vector<uint8_t>& file, uint32_t rate);
void PatchStreamInfoTotal(std::vector<uint8_t>& file, uint64_t total);
// STREAMINFO's bits per sample (1 to 32) overwritten.
void PatchStreamInfoBits(std::vector<uint8_t>& file, uint32_t bits);

// Where each whole Ogg page of file starts, walking page headers from byte 0; a page cut
// short by the end of the file is not counted.
std::vector<size_t> OggPageStarts(const std::vector<uint8_t>& file);
// Sets the checksum of every whole page from the start, as after an edit of its bytes.
void FixOggChecksums(std::vector<uint8_t>& file);

}  // namespace vsa_test
