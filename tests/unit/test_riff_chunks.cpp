// The RIFF WAVE chunk walk over bytes in memory: what it finds, where it stops, and that
// no size field can send it backwards or wrap it.
#include "audio/riff_chunks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/unit/test_util.h"

using namespace vsa;
using vsa_test::PutTag;
using vsa_test::PutU16;
using vsa_test::PutU32;

namespace {

typedef std::vector<uint8_t> Bytes;

// The walk's reader over a byte vector; it keeps every seek, and a seek fails from the
// failSeek-th on (0: never).
struct Memory {
  Bytes bytes;
  uint64_t pos = 0;
  std::vector<uint64_t> seeks;
  size_t failSeek = 0;
};

uint32_t MemRead(void* context, void* buffer, uint32_t n) {
  Memory* m = static_cast<Memory*>(context);
  if (m->pos >= m->bytes.size()) return 0;
  const uint64_t left = m->bytes.size() - m->pos;
  const uint32_t got = left < n ? static_cast<uint32_t>(left) : n;
  memcpy(buffer, m->bytes.data() + m->pos, got);
  m->pos += got;
  return got;
}

int MemSeek(void* context, uint64_t offset) {
  Memory* m = static_cast<Memory*>(context);
  m->seeks.push_back(offset);
  if (m->failSeek && m->seeks.size() >= m->failSeek) return 0;
  m->pos = offset;
  return 1;
}

void Chunk(Bytes& out, const char* id, const Bytes& payload, uint32_t declared) {
  PutTag(out, id);
  PutU32(out, declared);
  out.insert(out.end(), payload.begin(), payload.end());
}

// A chunk with its true size and the pad byte after an odd payload.
void Chunk(Bytes& out, const char* id, const Bytes& payload) {
  Chunk(out, id, payload, static_cast<uint32_t>(payload.size()));
  if (payload.size() & 1) out.push_back(0xEE);
}

Bytes Riff(const Bytes& chunks, uint32_t riffSize = 0xFFFFFFFFu) {
  Bytes out;
  PutTag(out, "RIFF");
  PutU32(out, riffSize == 0xFFFFFFFFu ? static_cast<uint32_t>(chunks.size() + 4) : riffSize);
  PutTag(out, "WAVE");
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, size_t size = 16) {
  Bytes f;
  PutU16(f, tag);
  PutU16(f, channels);
  PutU32(f, rate);
  PutU32(f, rate * 4);
  PutU16(f, 4);
  PutU16(f, 16);
  f.resize(size, 0x5A);
  return f;
}

Bytes Filled(size_t n, uint8_t value) { return Bytes(n, value); }

bool Walk(Memory* m, uint64_t fileSize, RiffWaveChunks* c) {
  const RiffReader reader = {m, MemRead, MemSeek};
  return WalkRiffWave(reader, fileSize, c);
}

TEST(RiffChunks, WhatTheWalkFindsAndWhereItStops) {
  const Bytes fmt = Fmt(1, 2, 44100);
  struct Case {
    const char* label;
    Bytes file;
    bool found;
    uint32_t formatChunks, dataChunks;
    uint64_t dataOffset, dataSize;
  };
  std::vector<Case> cases;
  auto add = [&](const char* label, const Bytes& chunks, bool found, uint32_t formats, uint32_t datas, uint64_t offset,
                 uint64_t size) { cases.push_back({label, Riff(chunks), found, formats, datas, offset, size}); };
  {
    Bytes c;
    Chunk(c, "fmt ", fmt);
    Chunk(c, "data", Filled(100, 1));
    add("fmt then data", c, true, 1, 1, 44, 100);
  }
  {
    Bytes c;
    Chunk(c, "data", Filled(100, 1));
    Chunk(c, "fmt ", fmt);
    add("data then fmt", c, true, 1, 1, 20, 100);
  }
  {
    Bytes c;
    Chunk(c, "fmt ", fmt);
    Chunk(c, "junk", Filled(5, 2));  // a pad byte follows
    Chunk(c, "data", Filled(9, 1));
    Chunk(c, "LIST", Filled(3, 3));
    add("odd sizes are padded", c, true, 1, 1, 12 + 24 + 14 + 8, 9);
  }
  {
    Bytes c;
    Chunk(c, "fmt ", fmt);
    Chunk(c, "LIST", Bytes());
    Chunk(c, "data", Filled(8, 1));
    add("a chunk of size 0 ends the walk", c, false, 1, 0, 0, 0);
  }
  {
    Bytes c;
    Chunk(c, "fmt ", fmt);
    Chunk(c, "data", Bytes());
    Chunk(c, "data", Filled(8, 1));
    // A recording whose header was never finished: the data is the rest of the file.
    add("a data chunk of size 0 with bytes behind it reaches to the end", c, true, 1, 1, 44, 16);
  }
  {
    Bytes c;
    Chunk(c, "fmt ", fmt);
    Chunk(c, "data", Bytes());
    add("a data chunk of size 0 at the end ends the walk", c, false, 1, 0, 0, 0);
  }
  {
    Bytes c;
    Chunk(c, "fmt ", Fmt(1, 2, 44100, 13));
    Chunk(c, "data", Filled(8, 1));
    add("a fmt chunk under 14 bytes ends the walk", c, false, 0, 0, 0, 0);
  }
  {
    Bytes c;
    Chunk(c, "fmt ", fmt);
    Chunk(c, "data", Filled(6, 1));
    Chunk(c, "data", Filled(10, 1));
    add("the last data chunk counts", c, true, 1, 2, 12 + 24 + 14 + 8, 10);
  }
  {
    Bytes c;
    Chunk(c, "fmt ", fmt);
    Chunk(c, "data", Filled(8, 1), 0x7FFFFFF0u);
    add("a data size past the end is kept as declared", c, true, 1, 1, 44, 0x7FFFFFF0u);
  }
  {
    Bytes c;
    Chunk(c, "fmt ", fmt);
    Chunk(c, "junk", Bytes(), 0xFFFFFFF8u);  // 12 + 24 + 8 + size wraps to 36 in 32 bits
    Chunk(c, "data", Filled(8, 1));
    add("a huge size ends the walk instead of wrapping it", c, false, 1, 0, 0, 0);
  }
  {
    Bytes c;
    Chunk(c, "fmt ", fmt);
    Chunk(c, "data", Filled(8, 1));
    Chunk(c, "junk", Bytes(), 0xFFFFFFFFu);
    add("a huge size after the data does no harm", c, true, 1, 1, 44, 8);
  }
  add("no chunks", Bytes(), false, 0, 0, 0, 0);
  {
    Bytes c;
    Chunk(c, "fmt ", fmt);
    Chunk(c, "fmt ", fmt);
    add("no data chunk", c, false, 2, 0, 0, 0);
  }
  {
    Bytes c;
    Chunk(c, "data", Filled(8, 1));
    add("no fmt chunk", c, false, 0, 1, 20, 8);
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    Memory m;
    m.bytes = k.file;
    RiffWaveChunks c;
    EXPECT_EQ(Walk(&m, m.bytes.size(), &c), k.found);
    EXPECT_EQ(c.formatChunks, k.formatChunks);
    EXPECT_EQ(c.dataChunks, k.dataChunks);
    EXPECT_EQ(c.dataOffset, k.dataOffset);
    EXPECT_EQ(c.dataSize, k.dataSize);
    EXPECT_EQ(c.riffSize, static_cast<uint32_t>(k.file.size() - 8));
    // Every chunk it went to lies after the one before and inside the file.
    uint64_t last = 12;
    for (uint64_t s : m.seeks) {
      EXPECT_GT(s, last);
      EXPECT_LT(s, k.file.size());
      last = s;
    }
  }
}

TEST(RiffChunks, HeaderMustBeRiffWave) {
  Bytes c;
  Chunk(c, "fmt ", Fmt(1, 1, 8000));
  Chunk(c, "data", Filled(8, 1));
  const Bytes good = Riff(c, 0);
  Bytes notRiff = good, notWave = good;
  notRiff[3] = 'X';  // "RIFX"
  notWave[8] = 'X';  // "XAVE"
  const Bytes cases[] = {notRiff, notWave, Bytes(good.begin(), good.begin() + 11), Bytes()};
  for (const Bytes& bytes : cases) {
    Memory m;
    m.bytes = bytes;
    RiffWaveChunks chunks;
    EXPECT_FALSE(Walk(&m, bytes.size(), &chunks));
    EXPECT_EQ(chunks.formatChunks + chunks.dataChunks, 0u);
  }
  // The size field is handed on, not judged.
  Memory m;
  m.bytes = good;
  RiffWaveChunks chunks;
  EXPECT_TRUE(Walk(&m, good.size(), &chunks));
  EXPECT_EQ(chunks.riffSize, 0u);
}

// Each fmt chunk is read over the block in turn; formatBytes says how much of it the last
// one wrote, so a reader can tell its bytes from an earlier chunk's.
TEST(RiffChunks, FormatBlockAndTheBytesTheLastChunkDelivered) {
  Bytes ext = Fmt(0xFFFE, 2, 48000, 40);
  ext[24] = 3;
  Bytes c;
  Chunk(c, "fmt ", ext);
  Chunk(c, "fmt ", Fmt(1, 1, 22050));
  Chunk(c, "data", Filled(8, 1));
  Memory m;
  m.bytes = Riff(c);
  RiffWaveChunks chunks;
  ASSERT_TRUE(Walk(&m, m.bytes.size(), &chunks));
  EXPECT_EQ(chunks.formatChunks, 2u);
  EXPECT_EQ(chunks.formatBytes, 16u);
  const Bytes second = Fmt(1, 1, 22050);
  EXPECT_EQ(memcmp(chunks.format, second.data(), 16), 0);
  EXPECT_EQ(memcmp(chunks.format + 16, ext.data() + 16, 24), 0) << "the rest is the first chunk's";

  // A 50-byte chunk gives its first 40; one cut short by the file's end what arrived.
  const struct {
    size_t declared, present;
    uint32_t formatBytes;
  } cuts[] = {{50, 50, 40}, {40, 19, 19}, {16, 0, 0}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.declared);
    Bytes d;
    Chunk(d, "data", Filled(8, 1));
    Bytes f = Fmt(3, 2, 44100, cut.declared);
    f.resize(cut.present);
    Chunk(d, "fmt ", f, static_cast<uint32_t>(cut.declared));
    Memory cm;
    cm.bytes = Riff(d);
    ASSERT_TRUE(Walk(&cm, cm.bytes.size(), &chunks));
    EXPECT_EQ(chunks.formatBytes, cut.formatBytes);
    if (cut.formatBytes) {
      EXPECT_EQ(memcmp(chunks.format, f.data(), cut.formatBytes), 0);
    }
    for (uint32_t i = cut.formatBytes; i < RIFF_FORMAT_BLOCK_BYTES; ++i) ASSERT_EQ(chunks.format[i], 0) << i;
  }
}

// The walk goes by the size it is given, not by what the reader would still deliver, and
// a seek that fails ends it.
TEST(RiffChunks, FileSizeAndFailedSeeksEndTheWalk) {
  Bytes c;
  Chunk(c, "fmt ", Fmt(1, 2, 44100));
  Chunk(c, "data", Filled(8, 1));
  const Bytes file = Riff(c);
  struct Case {
    const char* label;
    uint64_t fileSize;
    size_t failSeek;
    bool found;
  } cases[] = {
      {"whole file", file.size(), 0, true},
      {"size ends where the data chunk begins", 36, 0, false},
      {"size ends inside the data header: the header's read decides", 40, 0, true},
      {"size unknown (0)", 0, 0, false},
      {"the seek to the data header fails", file.size(), 1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    Memory m;
    m.bytes = file;
    m.failSeek = k.failSeek;
    RiffWaveChunks chunks;
    EXPECT_EQ(Walk(&m, k.fileSize, &chunks), k.found);
    EXPECT_EQ(chunks.formatChunks, 1u);
    EXPECT_EQ(chunks.dataChunks, k.found ? 1u : 0u);
  }
}

// Offsets are worked in 64 bits: past 4 GiB the walk seeks where the sizes say instead of
// wrapping to the start of the file.
TEST(RiffChunks, OffsetsPastFourGigabytes) {
  Bytes c;
  Chunk(c, "fmt ", Fmt(1, 2, 44100));
  Chunk(c, "junk", Bytes(), 0xFFFFFFFFu);
  Memory m;
  m.bytes = Riff(c);
  RiffWaveChunks chunks;
  EXPECT_FALSE(Walk(&m, 1ull << 40, &chunks));
  ASSERT_EQ(m.seeks.size(), 2u);
  EXPECT_EQ(m.seeks[0], 36u);
  EXPECT_EQ(m.seeks[1], 36u + 8 + 0xFFFFFFFFull + 1);
  // The largest file size there is: the last step still cannot wrap.
  m.pos = 0;
  m.seeks.clear();
  EXPECT_FALSE(Walk(&m, ~0ull, &chunks));
  ASSERT_EQ(m.seeks.size(), 2u);
  EXPECT_EQ(m.seeks[1], 36u + 8 + 0x100000000ull);
}

}  // namespace

namespace {

void Put64(Bytes& out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v));
  PutU32(out, static_cast<uint32_t>(v >> 32));
}

// A ds64 payload: the three sizes and a table of (id, size) entries; tableLength is what
// the chunk claims, the entries are what it holds.
Bytes Ds64(uint64_t riffSize, uint64_t dataSize, uint64_t samples, uint32_t tableLength,
           const std::vector<std::pair<const char*, uint64_t>>& entries = {}) {
  Bytes d;
  Put64(d, riffSize);
  Put64(d, dataSize);
  Put64(d, samples);
  PutU32(d, tableLength);
  for (const auto& e : entries) {
    PutTag(d, e.first);
    Put64(d, e.second);
  }
  return d;
}

Bytes Form(const char* id, const Bytes& chunks) {
  Bytes out;
  PutTag(out, id);
  PutU32(out, 0xFFFFFFFFu);
  PutTag(out, "WAVE");
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

}  // namespace

// RF64 and BW64 take their sizes from the ds64 chunk, past 4 GiB too; a plain file whose
// data size is unknown, or cut to 32 bits, reaches to the end of the file. The walk only
// reads headers, so a file size larger than the bytes in memory stands for a long file.
TEST(RiffChunks, Rf64AndSizesFromTheFile) {
  const Bytes fmt = Fmt(1, 2, 44100);
  const uint64_t big = 6ull << 30;  // the data of a 6 GiB file
  struct Case {
    const char* label;
    Bytes file;
    uint64_t fileSize;
    bool found;
    uint32_t form;
    uint64_t riffSize, sampleCount, dataOffset, dataSize, dataHeld;
    uint32_t toEnd;
  };
  std::vector<Case> cases;
  {
    Bytes c;
    Chunk(c, "ds64", Ds64(big + 72, big, big / 4, 0));
    Chunk(c, "fmt ", fmt);
    Chunk(c, "data", Bytes(), 0xFFFFFFFFu);
    cases.push_back({"RF64", Form("RF64", c), 80 + big, true, RIFF_FORM_RF64, big + 72, big / 4, 80, big, big, 0});
    cases.push_back({"BW64", Form("BW64", c), 80 + big, true, RIFF_FORM_RF64, big + 72, big / 4, 80, big, big, 0});
    cases.push_back({"RF64 cut short", Form("RF64", c), 80 + 1000, true, RIFF_FORM_RF64, big + 72, big / 4, 80, big, 1000, 0});
  }
  {
    Bytes c;
    Chunk(c, "ds64", Ds64(1000, 1000, 250, 0));
    Chunk(c, "fmt ", fmt);
    Chunk(c, "data", Filled(16, 1));
    cases.push_back({"a small RF64 file keeps its 32-bit fields", Form("RF64", c), 0, true, RIFF_FORM_RF64, 1000, 250, 80, 16, 16, 0});
  }
  {
    // The table gives a long chunk before the data its 64-bit size (10 bytes here).
    Bytes c;
    Chunk(c, "ds64", Ds64(2000, 16, 4, 2, {{"LIST", 10}, {"junk", 3}}));
    PutTag(c, "LIST");
    PutU32(c, 0xFFFFFFFFu);
    c.insert(c.end(), 10, 0xAB);
    Chunk(c, "fmt ", fmt);
    Chunk(c, "data", Filled(16, 1), 0xFFFFFFFFu);
    cases.push_back({"table entry", Form("RF64", c), 0, true, RIFF_FORM_RF64, 2000, 4, 12 + 60 + 18 + 24 + 8, 16, 16, 0});
  }
  {
    // A table longer than its chunk: the entries the chunk holds, no more.
    Bytes c;
    Chunk(c, "ds64", Ds64(2000, 16, 4, 1000000));
    Chunk(c, "fmt ", fmt);
    Chunk(c, "data", Filled(16, 1), 0xFFFFFFFFu);
    cases.push_back({"table longer than its chunk", Form("RF64", c), 0, true, RIFF_FORM_RF64, 2000, 4, 12 + 36 + 24 + 8, 16, 16, 0});
  }
  {
    // Without a ds64 chunk an RF64 size of 0xFFFFFFFF is the rest of the file.
    Bytes c;
    Chunk(c, "fmt ", fmt);
    Chunk(c, "data", Filled(16, 1), 0xFFFFFFFFu);
    cases.push_back({"RF64 without ds64", Form("RF64", c), 0, true, RIFF_FORM_RF64, 0xFFFFFFFFu, 0, 44, 16, 16, 1});
    Bytes d;
    Chunk(d, "ds64", Bytes(20, 0));
    Chunk(d, "fmt ", fmt);
    Chunk(d, "data", Filled(16, 1), 0xFFFFFFFFu);
    cases.push_back({"a ds64 under 24 bytes is no ds64", Form("RF64", d), 0, true, RIFF_FORM_RF64, 0xFFFFFFFFu, 0, 72, 16, 16, 1});
  }
  {
    Bytes c;
    Chunk(c, "fmt ", fmt);
    Chunk(c, "data", Filled(16, 1), 0xFFFFFFFFu);
    cases.push_back({"plain, unknown size", Riff(c), 0, true, RIFF_FORM_RIFF, 52, 0, 44, 16, 16, 1});
    cases.push_back({"plain, unknown size, 6 GiB", Riff(c), 44 + big, true, RIFF_FORM_RIFF, 52, 0, 44, big, big, 1});
  }
  {
    // A 6 GiB file whose writer cut its data size to 32 bits: 2 GiB in the field.
    Bytes c;
    Chunk(c, "fmt ", fmt);
    Chunk(c, "data", Filled(16, 1), static_cast<uint32_t>(big));
    cases.push_back({"plain, size cut to 32 bits", Riff(c), 44 + big, true, RIFF_FORM_RIFF, 52, 0, 44, big, big, 1});
    cases.push_back({"plain, a field that is no cut size", Riff(c), 44 + big - 2, true, RIFF_FORM_RIFF, 52, 0, 44,
                     static_cast<uint32_t>(big), static_cast<uint32_t>(big), 0});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    Memory m;
    m.bytes = k.file;
    RiffWaveChunks c;
    EXPECT_EQ(Walk(&m, k.fileSize ? k.fileSize : k.file.size(), &c), k.found);
    EXPECT_EQ(c.form, k.form);
    EXPECT_EQ(c.riffSize, k.riffSize);
    EXPECT_EQ(c.sampleCount, k.sampleCount);
    EXPECT_EQ(c.formatChunks, 1u);
    EXPECT_EQ(c.dataChunks, 1u);
    EXPECT_EQ(c.dataOffset, k.dataOffset);
    EXPECT_EQ(c.dataSize, k.dataSize);
    EXPECT_EQ(c.dataHeld, k.dataHeld);
    EXPECT_EQ(c.dataToEnd, k.toEnd);
    EXPECT_EQ(c.formatBytes, 16u);
  }
}
