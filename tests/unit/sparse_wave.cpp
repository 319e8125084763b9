// Sparse WAVE and RF64 files: header, stretches, and a last byte that sets the length.
#include "tests/unit/sparse_wave.h"

#include <cmath>
#include <cstring>

#include "platform/platform.h"

namespace vsa_test {

namespace {

// Low byte first, with bits above 16 dropped; the wider writers are built on this one.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}
void Tag(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

// Cutting keeps the size modulo 2^32: 5 GiB, 5368709120 bytes, becomes 1073741824.
uint32_t Field(const SparseWave& w, uint64_t size) {
  switch (w.header) {
    case SPARSE_RF64:
    case SPARSE_PLAIN_UNKNOWN: return 0xFFFFFFFFu;
    default: return static_cast<uint32_t>(size);  // cut to 32 bits, or fitting already
  }
}

}  // namespace

uint64_t SparseWaveDataOffset(const SparseWave& wave) { return wave.header == SPARSE_RF64 ? 80 : 44; }

bool MakeSparseWave(const std::string& path, const SparseWave& w) {
  const uint32_t align = static_cast<uint32_t>(w.channels) * (w.bitsPerSample / 8);
  const uint64_t offset = SparseWaveDataOffset(w);
  const uint64_t dataBytes = w.frames * align;
  const uint64_t declaredBytes = (w.declaredFrames ? w.declaredFrames : w.frames) * align;
  // The RIFF size leaves out its own tag and size field, 8 bytes. Ten declared frames of 16-bit
  // stereo in a plain file give 44 - 8 + 40 = 76.
  const uint64_t riffSize = offset - 8 + declaredBytes;
  std::vector<uint8_t> h;
  Tag(h, w.header == SPARSE_RF64 ? "RF64" : "RIFF");
  Put32(h, Field(w, riffSize));
  Tag(h, "WAVE");
  if (w.header == SPARSE_RF64) {
    Tag(h, "ds64");
    // Three 64-bit values and the 32-bit table count: 3 x 8 + 4.
    Put32(h, 28);
    Put64(h, riffSize);
    Put64(h, declaredBytes);
    Put64(h, declaredBytes / align);
    Put32(h, 0);  // no table
  }
  Tag(h, "fmt ");
  Put32(h, 16);
  Put16(h, 1);
  Put16(h, w.channels);
  Put32(h, w.sampleRate);
  Put32(h, w.sampleRate * align);
  Put16(h, align);
  Put16(h, w.bitsPerSample);
  Tag(h, "data");
  Put32(h, Field(w, declaredBytes));
  // The stretches are placed by this offset, so a header of another length would shift them.
  // Checking before the file is created leaves nothing to remove.
  if (h.size() != offset) return false;

  vsa::FileHandle f = vsa::CreateFileForUpdate(path.c_str());
  if (f == vsa::kInvalidFile) return false;
  bool ok = vsa::WriteFile(f, h.data(), static_cast<uint32_t>(h.size())) == h.size();
  // After the first failure ok stays false and the remaining seeks and writes are skipped, but the
  // file is still closed below.
  for (const SparseStretch& s : w.stretches) {
    ok = ok && vsa::SeekFile(f, offset + s.frame * align) &&
         vsa::WriteFile(f, s.bytes.data(), static_cast<uint32_t>(s.bytes.size())) == s.bytes.size();
  }
  // The last byte of the data makes the file as long as it says (a hole before it).
  if (ok && dataBytes > 0) {
    uint64_t size = 0;
    ok = vsa::GetFileSize64(f, &size);
    // Skipped when a stretch already reaches the end, so its last sample is not overwritten.
    if (ok && size < offset + dataBytes) {
      // 8-bit samples are unsigned with their midpoint at 0x80.
      const uint8_t zero = w.bitsPerSample == 8 ? 0x80 : 0;
      ok = vsa::SeekFile(f, offset + dataBytes - 1) && vsa::WriteFile(f, &zero, 1) == 1;
    }
  }
  if (!vsa::CloseFile(f)) ok = false;
  // Deleted only after the close, since Windows can refuse to delete an open file.
  if (!ok) vsa::DeleteFileAt(path.c_str());
  return ok;
}

std::vector<uint8_t> SineFrames(uint32_t frames, double hz, uint32_t sampleRate, uint16_t channels) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(frames) * channels * 2);
  for (uint32_t j = 0; j < frames; ++j) {
    // At a quarter of the sample rate the values run 0, 16384, 0, -16384.
    const int v = static_cast<int>(std::lround(16384.0 * std::sin(2.0 * 3.14159265358979323846 * hz * j / sampleRate)));
    for (uint16_t c = 0; c < channels; ++c) Put16(out, static_cast<uint16_t>(static_cast<int16_t>(v)));
  }
  return out;
}

}  // namespace vsa_test
