#include "audio/wave_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/sparse_wave.h"
#include "tests/unit/test_util.h"

using namespace vsa;
using vsa_test::PutTag;
using vsa_test::PutU16;
using vsa_test::PutU32;

namespace {

struct Chunk {
  const char* id;
  std::vector<uint8_t> payload;
  bool overrideSize;
  uint32_t declared;  // used when overrideSize is set
};

Chunk C(const char* id, std::vector<uint8_t> payload) { return Chunk{id, std::move(payload), false, 0}; }
Chunk Declared(const char* id, std::vector<uint8_t> payload, uint32_t size) {
  return Chunk{id, std::move(payload), true, size};
}

// A 16-byte PCM format payload.
std::vector<uint8_t> Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits) {
  std::vector<uint8_t> f;
  PutU16(f, tag);
  PutU16(f, channels);
  PutU32(f, rate);
  PutU32(f, rate * align);
  PutU16(f, align);
  PutU16(f, bits);
  return f;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// RIFF/WAVE around the given chunks; a payload is followed by a pad byte when odd, unless
// its size is overridden (then the payload is written as given).
std::vector<uint8_t> Riff(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> body;
  for (const Chunk& c : chunks) {
    PutTag(body, c.id);
    PutU32(body, c.overrideSize ? c.declared : static_cast<uint32_t>(c.payload.size()));
    body.insert(body.end(), c.payload.begin(), c.payload.end());
    if (!c.overrideSize && (c.payload.size() & 1)) body.push_back(0);
  }
  std::vector<uint8_t> out;
  PutTag(out, "RIFF");
  PutU32(out, static_cast<uint32_t>(4 + body.size()));
  PutTag(out, "WAVE");
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

class WaveReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetWaveFile(&r); }
  void TearDown() override { CloseWaveFile(&r); }

  bool OpenBytes(const std::vector<uint8_t>& bytes) {
    CloseWaveFile(&r);  // Windows cannot rewrite a file that is still open
    path = vsa_test::ScratchPath(std::string("wr_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 ".wav");
    EXPECT_TRUE(vsa_test::WriteBytes(path, bytes));
    return OpenWaveFile(&r, path.c_str());
  }

  void ExpectClosed() {
    EXPECT_EQ(r.file, kInvalidFile);
    EXPECT_EQ(r.channels, 0);
    EXPECT_EQ(r.blockAlign, 0u);
    EXPECT_EQ(r.dataSize, 0u);
    EXPECT_EQ(r.dataOffset, 0u);
    EXPECT_EQ(r.sampleRate, 0u);
    EXPECT_EQ(r.position, 0u);
  }

  WaveFileReader r;
  std::string path;
};

TEST_F(WaveReaderTest, CanonicalFileDescribesFormatAndStartsAtFirstFrame) {
  std::vector<uint8_t> data = Bytes(400);
  ASSERT_TRUE(OpenBytes(vsa_test::MakeWave(1, 2, 48000, 16, data)));
  EXPECT_NE(r.file, kInvalidFile);
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(r.bitsPerSample, 16);
  EXPECT_EQ(r.sampleRate, 48000u);
  EXPECT_EQ(r.blockAlign, 4u);
  EXPECT_EQ(r.formatTag, 1u);
  EXPECT_EQ(r.sampleKind, 1u);
  EXPECT_EQ(r.dataOffset, 44u);
  EXPECT_EQ(r.dataSize, 400u);
  EXPECT_EQ(r.position, 0u);
  EXPECT_EQ(r.lastCount, 0u);
  uint8_t buf[8];
  ASSERT_EQ(ReadWaveFile(&r, buf, 8), 8u);
  EXPECT_EQ(0, memcmp(buf, data.data(), 8));
  EXPECT_EQ(r.position, 8u);
  EXPECT_EQ(r.lastCount, 8u);
}

// The chunk walk: which layouts open, and where the data payload is found.
TEST_F(WaveReaderTest, ChunkWalkAcceptsAndRejectsLayouts) {
  const std::vector<uint8_t> fmt = Fmt(1, 1, 8000, 2, 16);
  const std::vector<uint8_t> data = Bytes(20, 0x10);
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    bool opens;
    uint32_t dataOffset;
  };
  const Case cases[] = {
      {"fmt then data", {C("fmt ", fmt), C("data", data)}, true, 12 + 24 + 8},
      {"data before fmt", {C("data", data), C("fmt ", fmt)}, true, 12 + 8},
      {"odd chunk with pad before data", {C("fmt ", fmt), C("junk", Bytes(3)), C("data", data)}, true, 12 + 24 + 12 + 8},
      {"zero-size chunk after fmt and data", {C("fmt ", fmt), C("data", data), C("LIST", {})}, true, 44},
      {"zero-size chunk before data", {C("fmt ", fmt), C("LIST", {}), C("data", data)}, false, 0},
      {"zero-size data at the end", {C("fmt ", fmt), C("data", {})}, false, 0},
      {"format chunk below 14 bytes", {Declared("fmt ", Bytes(13), 13), C("data", data)}, false, 0},
      {"no format chunk", {C("data", data)}, false, 0},
      {"no data chunk", {C("fmt ", fmt), C("junk", Bytes(4))}, false, 0},
      {"zero channels", {C("fmt ", Fmt(1, 0, 8000, 2, 16)), C("data", data)}, false, 0},
      {"later data replaces earlier", {C("data", Bytes(6)), C("fmt ", fmt), C("data", data)}, true, 12 + 14 + 24 + 8},
      {"later fmt replaces earlier", {C("fmt ", Fmt(1, 0, 8000, 2, 16)), C("fmt ", fmt), C("data", data)}, true, 12 + 48 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseWaveFile(&r);
    const bool opened = OpenBytes(Riff(c.chunks));
    ASSERT_EQ(opened, c.opens);
    if (!opened) {
      ExpectClosed();
      continue;
    }
    EXPECT_EQ(r.dataOffset, c.dataOffset);
    EXPECT_EQ(r.dataSize, 20u);
    EXPECT_EQ(r.channels, 1);
    uint8_t buf[20];
    ASSERT_EQ(ReadWaveFile(&r, buf, 20), 20u);
    EXPECT_EQ(0, memcmp(buf, data.data(), 20));
  }
}

TEST_F(WaveReaderTest, BadHeadersFailWithRecordClosed) {
  std::vector<uint8_t> good = vsa_test::MakeWave(1, 1, 8000, 16, Bytes(16));
  std::vector<uint8_t> notRiff = good, notWave = good, zeroRiffSize = good;
  memcpy(notRiff.data(), "RIFX", 4);
  memcpy(notWave.data() + 8, "AVI ", 4);
  memset(zeroRiffSize.data() + 4, 0, 4);
  const std::vector<uint8_t> cases[] = {notRiff, notWave, zeroRiffSize, std::vector<uint8_t>(good.begin(), good.begin() + 11),
                                        {}};
  for (const auto& bytes : cases) {
    EXPECT_FALSE(OpenBytes(bytes));
    ExpectClosed();
  }
  EXPECT_FALSE(OpenWaveFile(&r, vsa_test::ScratchPath("no-such-file.wav").c_str()));
  ExpectClosed();
}

// A declared size near 4 GiB must end the walk, not wrap it back to an earlier chunk.
TEST_F(WaveReaderTest, HugeChunkSizesEndTheWalk) {
  const std::vector<uint8_t> fmt = Fmt(1, 1, 8000, 2, 16);
  // 12 + 8 + 0xFFFFFFF8 wraps to 12 in 32 bits: the walk would revisit this header forever.
  EXPECT_FALSE(OpenBytes(Riff({Declared("junk", {}, 0xFFFFFFF8u), C("fmt ", fmt), C("data", Bytes(8))})));
  ExpectClosed();
  EXPECT_FALSE(OpenBytes(Riff({C("fmt ", fmt), Declared("junk", {}, 0xFFFFFFFFu), C("data", Bytes(8))})));
  // After the data chunk the same chunk does no harm.
  EXPECT_TRUE(OpenBytes(Riff({C("fmt ", fmt), C("data", Bytes(8)), Declared("junk", {}, 0xFFFFFFF8u)})));
  EXPECT_EQ(r.dataSize, 8u);
}

TEST_F(WaveReaderTest, FormatBlockUsesFirst40BytesAndDerivesWidth) {
  struct Case {
    const char* name;
    std::vector<uint8_t> fmt;
    uint16_t bits;
    uint32_t kind;
  };
  std::vector<uint8_t> fmt14 = Fmt(1, 2, 44100, 6, 24);
  fmt14.resize(14);
  std::vector<uint8_t> long50 = Fmt(3, 1, 44100, 4, 32);
  long50.resize(50, 0xEE);
  std::vector<uint8_t> ext = Fmt(0xFFFE, 2, 44100, 8, 32);
  PutU16(ext, 22);
  PutU16(ext, 24);  // 24 valid bits in a 32-bit container
  PutU32(ext, 3);
  PutU32(ext, 3);  // float sub-format
  ext.resize(40, 0);
  std::vector<uint8_t> extPcm = ext;
  extPcm[24] = 1;
  std::vector<uint8_t> odd = Fmt(1, 3, 44100, 7, 16);
  const Case cases[] = {
      {"14-byte format, 3 bytes per sample", fmt14, 24, 1},
      {"50-byte format", long50, 32, 3},
      {"extensible float, 24 valid bits in 32", ext, 32, 3},
      {"extensible integer", extPcm, 32, 1},
      {"block align not a multiple of channels", odd, 16, 1},
      {"unknown tag", Fmt(2, 1, 8000, 1, 8), 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseWaveFile(&r);
    ASSERT_TRUE(OpenBytes(Riff({C("fmt ", c.fmt), C("data", Bytes(12))})));
    EXPECT_EQ(r.bitsPerSample, c.bits);
    EXPECT_EQ(r.sampleKind, c.kind);
    EXPECT_EQ(r.dataSize, 12u);
  }
  // A width too large for the 16-bit field saturates rather than wrapping to 8 bits.
  CloseWaveFile(&r);
  ASSERT_TRUE(OpenBytes(Riff({C("fmt ", Fmt(1, 1, 8000, 8193, 8)), C("data", Bytes(12))})));
  EXPECT_EQ(r.bitsPerSample, 0xFFFF);
}

TEST_F(WaveReaderTest, FormatPayloadCutShortByEndOfFileLeavesRestZero) {
  // The format chunk declares 40 bytes but the file ends after 16 of them.
  std::vector<uint8_t> bytes = Riff({C("data", Bytes(8)), Declared("fmt ", Fmt(1, 2, 22050, 4, 16), 40)});
  ASSERT_TRUE(OpenBytes(bytes));
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(r.sampleRate, 22050u);
  EXPECT_EQ(r.blockAlign, 4u);
}

TEST_F(WaveReaderTest, OversizedDataDeliversWhatTheFileHolds) {
  std::vector<uint8_t> bytes = Riff({C("fmt ", Fmt(1, 1, 8000, 2, 16)), Declared("data", Bytes(100), 1000)});
  ASSERT_TRUE(OpenBytes(bytes));
  EXPECT_EQ(r.dataSize, 1000u);
  std::vector<uint8_t> buf(1000);
  EXPECT_EQ(ReadWaveFile(&r, buf.data(), 1000), 100u);
  EXPECT_EQ(r.lastCount, 100u);
  EXPECT_EQ(r.position, 100u);
  EXPECT_EQ(ReadWaveFile(&r, buf.data(), 1000), 0u);
  EXPECT_EQ(r.lastCount, 0u);
  EXPECT_EQ(r.position, 100u);
}

TEST_F(WaveReaderTest, ReadPastDataChunkReturnsAllButCountsOnlyData) {
  std::vector<uint8_t> bytes = Riff({C("fmt ", Fmt(1, 1, 8000, 2, 16)), C("data", Bytes(10)), C("LIST", Bytes(8))});
  ASSERT_TRUE(OpenBytes(bytes));
  std::vector<uint8_t> buf(64);
  ASSERT_EQ(SeekWaveFile(&r, 2), 4u);
  EXPECT_EQ(r.position, 4u);
  EXPECT_EQ(ReadWaveFile(&r, buf.data(), 64), 6u + 16u);
  EXPECT_EQ(buf[0], 5);  // byte 4 of the payload
  EXPECT_EQ(r.lastCount, 6u);
  EXPECT_EQ(r.position, 10u);
  EXPECT_EQ(ReadWaveFile(&r, buf.data(), 64), 0u);
  EXPECT_EQ(r.lastCount, 0u);
  EXPECT_EQ(r.position, 10u);
  // Rewinding reads the start again.
  EXPECT_EQ(SeekWaveFile(&r, 0), 0u);
  EXPECT_EQ(ReadWaveFile(&r, buf.data(), 4), 4u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(r.lastCount, 4u);
}

// Positions are 64-bit: a frame whose offset passes 4 GiB is not wrapped into the file.
TEST_F(WaveReaderTest, SeekPastFourGigabytesFindsTheEnd) {
  ASSERT_TRUE(OpenBytes(vsa_test::MakeWave(1, 2, 8000, 16, Bytes(40))));
  std::vector<uint8_t> buf(16);
  // 2^32 / 4 + 2 wraps to frame 2 in 32 bits.
  for (uint64_t frame : {0x40000002ull, 0x7FFFFFFFull}) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(SeekWaveFile(&r, frame), frame * 4);
    EXPECT_EQ(ReadWaveFile(&r, buf.data(), 16), 0u);
    EXPECT_EQ(r.lastCount, 0u);
    EXPECT_EQ(r.position, 40u);
  }
  // A frame no file can have saturates instead of wrapping past 2^64.
  EXPECT_EQ(SeekWaveFile(&r, 1ull << 62), ~0ull - 44);
  ReadWaveFile(&r, buf.data(), 16);
  EXPECT_EQ(r.lastCount, 0u);
}

TEST_F(WaveReaderTest, CloseResetsAndIsRepeatable) {
  ASSERT_TRUE(OpenBytes(vsa_test::MakeWave(1, 2, 8000, 16, Bytes(40))));
  CloseWaveFile(&r);
  ExpectClosed();
  CloseWaveFile(&r);
  ExpectClosed();
  uint8_t buf[4];
  EXPECT_EQ(ReadWaveFile(&r, buf, 4), 0u);
}

}  // namespace

namespace {

// A sparse long file with a marker in its last frames.
struct LongCase {
  const char* label;
  vsa_test::SparseHeader header;
  uint64_t frames;          // held (16-bit stereo)
  uint64_t declaredFrames;  // 0: frames
  uint64_t dataSize;        // what the reader gives as declared
  uint64_t dataHeld;
};

}  // namespace

// RF64 files and plain ones past 4 GiB: the sizes come from ds64, or (a plain file whose
// fields a writer cut to 32 bits or left unknown) from the file's own length.
TEST_F(WaveReaderTest, FilesPastFourGigabytes) {
  const uint64_t five = (5ull << 30) / 4, past = (4ull << 30) / 4 + 100;
  const LongCase cases[] = {
      {"RF64 of 5 GiB", vsa_test::SPARSE_RF64, five, 0, five * 4, five * 4},
      {"RF64 whose ds64 claims more", vsa_test::SPARSE_RF64, past, past + 1000, (past + 1000) * 4, past * 4},
      {"plain, 32-bit fields cut", vsa_test::SPARSE_PLAIN_CUT, five, 0, five * 4, five * 4},
      {"plain, sizes unknown", vsa_test::SPARSE_PLAIN_UNKNOWN, past, 0, past * 4, past * 4},
  };
  const std::vector<uint8_t> marker = Bytes(16, 0x40);
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.label);
    vsa_test::SparseWave wave;
    wave.header = c.header;
    wave.frames = c.frames;
    wave.declaredFrames = c.declaredFrames;
    wave.stretches.push_back({c.frames - 4, marker});
    CloseWaveFile(&r);
    path = vsa_test::ScratchPath("wr_long.wav");
    ASSERT_TRUE(vsa_test::MakeSparseWave(path, wave));
    ASSERT_TRUE(OpenWaveFile(&r, path.c_str())) << WaveOpenErrorText(LastWaveOpenError());
    EXPECT_EQ(r.dataOffset, vsa_test::SparseWaveDataOffset(wave));
    EXPECT_EQ(r.dataSize, c.dataSize);
    EXPECT_EQ(r.dataHeld, c.dataHeld);
    EXPECT_EQ(r.blockAlign, 4u);
    // The last four frames are the marker: the seek went past 4 GiB, not round it.
    EXPECT_EQ(SeekWaveFile(&r, c.frames - 4), (c.frames - 4) * 4);
    std::vector<uint8_t> buf(32, 0xEE);
    EXPECT_EQ(ReadWaveFile(&r, buf.data(), 32), 16u);
    EXPECT_TRUE(std::vector<uint8_t>(buf.begin(), buf.begin() + 16) == marker);
    EXPECT_EQ(r.position, (c.frames - 4) * 4 + 16);
    CloseWaveFile(&r);
    EXPECT_TRUE(DeleteFileAt(path.c_str()));
  }
}

// A recording whose header was never finished: both sizes 0 or unknown, the data is what
// follows the data header to the end of the file.
TEST_F(WaveReaderTest, UnfinishedHeadersReadToTheEnd) {
  const std::vector<uint8_t> data = Bytes(400, 3);
  for (uint32_t field : {0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(field);
    std::vector<uint8_t> bytes = Riff({C("fmt ", Fmt(1, 2, 8000, 4, 16)), Declared("data", data, field)});
    memcpy(bytes.data() + 4, &field, 4);  // the RIFF size as unfinished as the data's
    ASSERT_TRUE(OpenBytes(bytes));
    EXPECT_EQ(r.dataOffset, 44u);
    EXPECT_EQ(r.dataSize, 400u);
    EXPECT_EQ(r.dataHeld, 400u);
  }
  // A data chunk that claims more than the file holds: held is what is there.
  ASSERT_TRUE(OpenBytes(Riff({C("fmt ", Fmt(1, 2, 8000, 4, 16)), Declared("data", data, 4000)})));
  EXPECT_EQ(r.dataSize, 4000u);
  EXPECT_EQ(r.dataHeld, 400u);
}

// Every refusal names its reason, one per cause.
TEST_F(WaveReaderTest, RefusalsSayWhy) {
  const std::vector<uint8_t> fmt = Fmt(1, 1, 8000, 2, 16);
  std::vector<uint8_t> notRiff = vsa_test::MakeWave(1, 1, 8000, 16, Bytes(16));
  memcpy(notRiff.data(), "RIFX", 4);
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    int why;
  } cases[] = {
      {"not RIFF", notRiff, WAVE_NOT_RIFF_WAVE},
      {"too short for a header", {'R', 'I', 'F', 'F'}, WAVE_NOT_RIFF_WAVE},
      {"no format chunk", Riff({C("data", Bytes(8))}), WAVE_NO_FORMAT},
      {"no data chunk", Riff({C("fmt ", fmt), C("junk", Bytes(4))}), WAVE_NO_DATA},
      {"no channels", Riff({C("fmt ", Fmt(1, 0, 8000, 2, 16)), C("data", Bytes(8))}), WAVE_NO_CHANNELS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(OpenBytes(c.bytes));
    EXPECT_EQ(LastWaveOpenError(), c.why);
    EXPECT_STRNE(WaveOpenErrorText(c.why), WaveOpenErrorText(WAVE_OPEN_OK));
  }
  EXPECT_FALSE(OpenWaveFile(&r, vsa_test::ScratchPath("no-such-file.wav").c_str()));
  EXPECT_EQ(LastWaveOpenError(), WAVE_CANNOT_OPEN);
  ASSERT_TRUE(OpenBytes(vsa_test::MakeWave(1, 1, 8000, 16, Bytes(16))));
  EXPECT_EQ(LastWaveOpenError(), WAVE_OPEN_OK);
}
