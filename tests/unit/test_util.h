// Helpers shared by the unit tests: scratch folders and little-endian file builders.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugins/protocol.h"

namespace vsa_test {

// A fresh folder for one test's files (created on first use, under the system temp).
std::string ScratchDir();
// ScratchDir() + name.
std::string ScratchPath(const std::string& name);
// A file or folder of the source tree a test reads (tests/fixtures/..., say), usable by
// this build. One that is missing fails the calling test: test data is part of the
// repository, so a missing file is a fault, never a reason to skip or to pass on nothing.
std::string SourcePath(const std::string& relative);
// The same for the test data under tests/data (the MPEG streams: mpeg-compliance/...).
std::string DataPath(const std::string& relative);

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

// Little-endian appenders for building RIFF and other fixtures in tests.
void PutU16(std::vector<uint8_t>& out, uint32_t v);
void PutU32(std::vector<uint8_t>& out, uint32_t v);
void PutTag(std::vector<uint8_t>& out, const char* fourcc);

// A canonical WAVE file: fmt (16 bytes, or 40 for extensible) then data.
// subFormat is the first word of the extensible sub-format GUID (1 PCM, 3 float).
std::vector<uint8_t> MakeWave(uint16_t formatTag, uint16_t channels, uint32_t sampleRate,
                              uint16_t bitsPerSample, const std::vector<uint8_t>& data,
                              uint32_t subFormat = 1);

// A byte stream in memory behind a StreamOps group, as a container hands one out. Its
// size (QUERY_SIZE) may be set below the bytes it holds: reads then go on past the size, as
// the RIFF WAVE container's reads go on past the data chunk.
struct MemoryStream {
  std::vector<uint8_t> bytes;
  uint64_t size = 0;  // what QUERY_SIZE answers
  uint64_t position = 0;
  uint64_t furthestRead = 0;  // end of the furthest read so far
  int reads = 0;
  bool closed = false;
};
// The group of a MemoryStream handle: open answers 1 and keeps the preloaded handle,
// close marks it closed (the MemoryStream stays the test's).
vsa::StreamOps MemoryStreamOps();
inline intptr_t HandleOf(MemoryStream* s) { return reinterpret_cast<intptr_t>(s); }

// Runs call on a thread of its own and waits for it. A call that has not come back after
// half a minute waits for ever (on a lock nothing will release): the test fails and the run
// ends there rather than hang.
void MustReturn(const char* what, const std::function<void()>& call);

// The PCM of an MPEG audio stream whose first frame is at bytes[start], decoded by the
// frame layer alone, frame after frame up to the first that fails.
std::vector<uint8_t> DecodeMpegFrames(const std::vector<uint8_t>& bytes, size_t start);

}  // namespace vsa_test
