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
    add("a data chunk of size 0 ends the walk", c, false, 1, 0, 0, 0);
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
