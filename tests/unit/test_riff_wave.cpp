// The RIFF WAVE container's chunk walk and the WAVE writer's layout.
#include "plugins/riff_wave.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/wave_reader.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "tests/unit/sparse_wave.h"
#include "tests/unit/test_util.h"

using namespace vsa;
using vsa_test::PutTag;
using vsa_test::PutU16;
using vsa_test::PutU32;

namespace {

typedef std::vector<uint8_t> Bytes;

// Builds the 16-byte body shared by the fmt chunks here. The byte rate is worked out as rate times
// block align, so 44100 Hz with align 4 gives 176400. Nothing checks that align and bits agree,
// which lets cases pass in contradictory pairs.
Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits) {
  Bytes f;
  PutU16(f, tag);
  PutU16(f, channels);
  PutU32(f, rate);
  PutU32(f, rate * align);
  PutU16(f, align);
  PutU16(f, bits);
  return f;
}

// The 16 common bytes, then a size field of 22 counting what follows it: 2 for the valid bits, 4
// for the mask, 4 for the code and 12 fixed bytes. That makes 40 in all. The caller's bits value
// goes into both the common part and the valid-bits field.
Bytes Extensible(uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits, uint32_t mask, uint32_t code) {
  Bytes f = Fmt(0xFFFE, channels, rate, align, bits);
  PutU16(f, 22);
  PutU16(f, bits);
  PutU32(f, mask);
  PutU32(f, code);
  const uint8_t rest[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  f.insert(f.end(), rest, rest + 12);
  return f;
}

// The declared size is the payload's own, without the pad byte: 7 bytes are declared as 7 but take
// 8 + 7 + 1 = 16 in the file. The pad is nonzero, so a walk that forgets it reads a wrong id
// instead of passing by luck.
void Chunk(Bytes& out, const char* id, const Bytes& payload, bool pad = true) {
  PutTag(out, id);
  PutU32(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  if (pad && (payload.size() & 1)) out.push_back(0xEE);
}

Bytes Riff(const Bytes& chunks) {
  Bytes out;
  PutTag(out, "RIFF");
  // The RIFF size leaves out the 8 bytes of the tag and the size field itself, so it is the chunks
  // plus the 4 bytes of "WAVE".
  PutU32(out, static_cast<uint32_t>(chunks.size() + 4));
  PutTag(out, "WAVE");
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

// Bytes that depend only on their index (1, 14, 27, 40 and so on), so a test can call this again
// to get the expected content. As 13 is odd, the pattern repeats only after 256 bytes, and a read
// from a slightly wrong offset shows up.
Bytes Data(size_t n) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 13 + 1);
  return d;
}

// Registers the plugins anew for each test and reaches the container and the writer only through
// the plugin table, as function pointers taking handles and addresses cast to intptr_t.
class RiffWaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPlugins();
    wave_ = GetPluginTable(SLOT_RIFF_WAVE);
  }
  void TearDown() override { UnregisterPlugins(); }

  // Writes the file and runs openRequest on it.
  int Request(const Bytes& file, OpenRequest* request, const char* name = "walk.wav") {
    // Kept in the member because the request holds only a pointer to the text; a local string
    // would be gone when the caller looks at the request. The next call overwrites both the path
    // and, under the same name, the file.
    path_ = vsa_test::ScratchPath(name);
    EXPECT_TRUE(vsa_test::WriteBytes(path_, file));
    // Clearing the whole request gives handle a known 0, which the refused cases later check is
    // still there.
    memset(request, 0, sizeof *request);
    request->state = REQUEST_NAME;
    request->name.text = reinterpret_cast<intptr_t>(path_.c_str());
    request->name.type = TEXT_MBCS;
    return wave_->stream.openRequest(reinterpret_cast<intptr_t>(request));
  }
  // The handle is the address of the container's context, so this may be used only after a
  // successful request and before the stream is closed.
  WaveContext* Context(const OpenRequest& r) { return reinterpret_cast<WaveContext*>(r.handle); }

  const PluginTable* wave_;
  std::string path_;
};

// One file and what opening it should give. dataOffset counts from the start of the file to the
// payload, past the chunk's 8-byte header; when opens is false, the fields after it are not looked
// at.
struct WalkCase {
  const char* label;
  Bytes file;
  bool opens;
  uint32_t dataOffset;
  uint32_t dataSize;
  const char* codec;
  uint16_t bits;
  uint16_t channelMask;
  uint16_t subFormat;
};

TEST_F(RiffWaveTest, ChunkWalk) {
  const Bytes pcm = Fmt(1, 2, 44100, 4, 16);
  std::vector<WalkCase> cases;
  {
    Bytes c;
    Chunk(c, "fmt ", pcm);
    Chunk(c, "LIST", Bytes(26, 'x'));
    Chunk(c, "data", Data(400));
    // The offset is the sum of the parts: 12 for the RIFF header, 8 + 16 for fmt, 8 + 26 for LIST
    // and 8 for the data header, 78 in all.
    cases.push_back({"LIST between fmt and data", Riff(c), true, 12 + 24 + 34 + 8, 400, "L_PCM", 16, 3, 1});
  }
  {
    Bytes c;
    Chunk(c, "fmt ", pcm);
    Chunk(c, "junk", Bytes(7, 'j'));  // odd: one pad byte follows
    Chunk(c, "data", Data(400));
    cases.push_back({"odd chunk with pad byte", Riff(c), true, 12 + 24 + 16 + 8, 400, "L_PCM", 16, 3, 1});
  }
  {
    Bytes c;
    // The walk has to go on past the data to find the format and then bring the stream back to
    // offset 20, which the four-byte read in the loop below checks.
    Chunk(c, "data", Data(400));  // data first, format afterwards
    Chunk(c, "fmt ", pcm);
    cases.push_back({"data before fmt", Riff(c), true, 20, 400, "L_PCM", 16, 3, 1});
  }
  {
    Bytes big = Extensible(2, 48000, 8, 32, 0x33, 3);
    big.resize(50, 0x99);  // read for its first 40 bytes, skipped whole
    Bytes c;
    Chunk(c, "fmt ", big);
    Chunk(c, "data", Data(800));
    // The whole 50 bytes count towards the offset (8 + 50 = 58), though only 40 are used. The
    // width is 8 bytes of block align over 2 channels, 4 bytes or 32 bits.
    cases.push_back({"50-byte fmt", Riff(c), true, 12 + 58 + 8, 800, "L_PCM", 32, 0x33, 3});
  }
  {
    Bytes c;
    Chunk(c, "fmt ", Extensible(2, 48000, 6, 24, 0x3, 1));
    Chunk(c, "data", Data(600));
    cases.push_back({"extensible PCM", Riff(c), true, 12 + 48 + 8, 600, "L_PCM", 24, 3, 1});
  }
  {
    Bytes c;  // 20 valid bits in a 3-byte container: seen as 24 bits
    Chunk(c, "fmt ", Extensible(1, 48000, 3, 20, 0x4, 1));
    Chunk(c, "data", Data(300));
    // The width comes from the container size, 3 bytes over 1 channel times 8, and not from the 20
    // in the bits field.
    cases.push_back({"20 bits in 3 bytes", Riff(c), true, 12 + 48 + 8, 300, "L_PCM", 24, 4, 1});
  }
  {
    Bytes c;
    Chunk(c, "fmt ", Fmt(3, 1, 44100, 4, 32));
    Chunk(c, "data", Data(400));
    // A plain fmt carries no channel mask, and the expected mask is 3 even for this single
    // channel. The sub-format follows the tag, 3 for float.
    cases.push_back({"plain float", Riff(c), true, 12 + 24 + 8, 400, "L_PCM", 32, 3, 3});
  }
  {
    Bytes c;
    Chunk(c, "fmt ", Fmt(0x55, 2, 44100, 1, 0));
    Chunk(c, "data", Data(417));
    // For the compressed formats the sub-format is 0 and the codec name tells them apart; both
    // MPEG tags, 0x55 and 0x50, lead to the same name.
    cases.push_back({"MPEG audio", Riff(c), true, 12 + 24 + 8, 417, "mp3", 0, 3, 0});
  }
  {
    Bytes c;
    Chunk(c, "fmt ", Fmt(0x50, 2, 48000, 1, 0));
    Chunk(c, "data", Data(576));
    cases.push_back({"MPEG Layer I/II", Riff(c), true, 12 + 24 + 8, 576, "mp3", 0, 3, 0});
  }
  {
    Bytes c;
    Chunk(c, "fmt ", Fmt(0x2000, 2, 48000, 4, 16));
    Chunk(c, "data", Data(64));
    cases.push_back({"AC-3", Riff(c), true, 44, 64, "ac3", 16, 3, 0});
  }
  {
    Bytes c;
    Chunk(c, "fmt ", Fmt(0x2001, 2, 48000, 4, 16));
    Chunk(c, "data", Data(64));
    cases.push_back({"DTS", Riff(c), true, 44, 64, "dts", 16, 3, 0});
  }
  {
    Bytes c;
    Chunk(c, "fmt ", Fmt(2, 2, 44100, 4, 4));
    Chunk(c, "data", Data(64));
    cases.push_back({"ADPCM rejected", Riff(c), false, 0, 0, "", 0, 0, 0});
  }
  {
    Bytes c;
    // Cut before the block align at byte 12, so the chunk cannot give a frame size. The good data
    // chunk behind it must not rescue the file.
    Chunk(c, "fmt ", Bytes(pcm.begin(), pcm.begin() + 12));
    Chunk(c, "data", Data(64));
    cases.push_back({"12-byte fmt ends the walk", Riff(c), false, 0, 0, "", 0, 0, 0});
  }
  {
    Bytes c;
    Chunk(c, "fmt ", pcm);
    Chunk(c, "data", Bytes());
    // This second chunk is taken as samples, header included: its 8 header bytes and 64 payload
    // bytes make the 72 expected, starting at offset 44.
    Chunk(c, "data", Data(64));
    // A recorder that never came back to its header: the data is the rest of the file.
    cases.push_back({"empty data with bytes behind it", Riff(c), true, 44, 72, "L_PCM", 16, 3, 1});
  }
  {
    Bytes c;
    Chunk(c, "fmt ", pcm);
    Chunk(c, "data", Bytes());
    cases.push_back({"empty data at the end ends the walk", Riff(c), false, 0, 0, "", 0, 0, 0});
  }
  {
    Bytes c;
    Chunk(c, "fmt ", pcm);
    Chunk(c, "fmt ", pcm);
    cases.push_back({"two fmt chunks and no data", Riff(c), false, 0, 0, "", 0, 0, 0});
  }
  {
    Bytes c;
    // The width is block align divided by channels, so a count of zero has to be refused before
    // that division.
    Chunk(c, "fmt ", Fmt(1, 0, 44100, 4, 16));
    Chunk(c, "data", Data(64));
    cases.push_back({"no channels", Riff(c), false, 0, 0, "", 0, 0, 0});
  }
  {
    Bytes c;
    Chunk(c, "fmt ", pcm);
    PutTag(c, "huge");
    // The header stands at 36, so the next chunk would be at 36 + 8 + 0xFFFFFFF0. Cut to 32 bits
    // that is 28, inside the fmt payload already passed.
    PutU32(c, 0xFFFFFFF0u);  // would wrap a 32-bit walk back into the file
    Chunk(c, "data", Data(64));
    cases.push_back({"huge chunk size", Riff(c), false, 0, 0, "", 0, 0, 0});
  }
  {
    Bytes c;
    Chunk(c, "fmt ", pcm);
    Chunk(c, "data", Data(64));
    Bytes f = Riff(c);
    memcpy(f.data() + 8, "AVI ", 4);
    cases.push_back({"not WAVE", f, false, 0, 0, "", 0, 0, 0});
  }
  // Six bytes end within the RIFF size field, before the form type can be read.
  cases.push_back({"short header", Bytes{'R', 'I', 'F', 'F', 0, 0}, false, 0, 0, "", 0, 0, 0});
  cases.push_back({"no first chunk", Riff(Bytes()), false, 0, 0, "", 0, 0, 0});
  {
    Bytes c;
    Chunk(c, "fmt ", pcm);
    Chunk(c, "data", Data(64));
    Bytes f = Riff(c);
    f[4] = f[5] = f[6] = f[7] = 0;  // the RIFF size is not used
    cases.push_back({"RIFF size zero", f, true, 44, 64, "L_PCM", 16, 3, 1});
  }

  // Each case rewrites the same scratch file, so a stream that was opened must be closed before
  // the next turn.
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.label);
    OpenRequest r;
    int ok = Request(c.file, &r);
    // An assertion and not an expectation, because the checks below use the handle and function
    // pointers that only a successful request fills in.
    ASSERT_EQ(ok, c.opens ? 1 : 0);
    if (!c.opens) {
      EXPECT_EQ(r.state, REQUEST_NAME) << "a refused request stays as it was";
      EXPECT_EQ(r.handle, 0);
      continue;
    }
    EXPECT_EQ(r.state, REQUEST_STREAM);
    EXPECT_STREQ(r.codecName, c.codec);
    EXPECT_EQ(r.word0, 0);
    EXPECT_EQ(r.word1, 1);
    EXPECT_EQ(r.bitsPerSample, c.bits);
    EXPECT_EQ(r.channelMask, c.channelMask);
    EXPECT_EQ(r.subFormat, c.subFormat);
    ASSERT_NE(Context(r), nullptr);
    EXPECT_EQ(Context(r)->dataOffset, c.dataOffset);
    EXPECT_EQ(Context(r)->dataSize, c.dataSize);
    // The stream stands at the data payload.
    uint8_t first[4];
    ASSERT_EQ(r.stream.read(r.handle, reinterpret_cast<intptr_t>(first), 4), 4);
    // Compared with the file's own bytes at the expected offset, so this holds for any case,
    // including the one whose data takes in a second chunk header.
    EXPECT_EQ(memcmp(first, c.file.data() + c.dataOffset, 4), 0);
    r.stream.close(r.handle);
  }
}

TEST_F(RiffWaveTest, FormatBlockOfSixteenBytesLeavesTheRestZero) {
  // An extensible tag in a 16-byte chunk: mask and sub-format come from the zeroed rest.
  Bytes c;
  Chunk(c, "fmt ", Fmt(0xFFFE, 2, 44100, 4, 16));
  Chunk(c, "data", Data(64));
  OpenRequest r;
  ASSERT_EQ(Request(Riff(c), &r), 1);
  EXPECT_EQ(r.sampleRate, 44100u);
  // Rate and channels lie within the 16 bytes and are read normally; the mask at byte 20 and the
  // code at byte 24 lie beyond them.
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(r.channelMask, 0);
  EXPECT_EQ(r.subFormat, 0);
  r.stream.close(r.handle);

  // A 16-byte fmt after an extensible one: only its 16 bytes are read over the block.

  Bytes later;
  Chunk(later, "fmt ", Extensible(2, 48000, 8, 32, 0x3F, 3));
  Chunk(later, "fmt ", Fmt(0xFFFE, 2, 22050, 4, 16));  // keeps the earlier mask and sub-format
  Chunk(later, "data", Data(64));
  ASSERT_EQ(Request(Riff(later), &r), 1);
  // The result is a mix: rate and width come from the second chunk (4 bytes over 2 channels is 16
  // bits), mask and sub-format from the first. The block is not cleared between fmt chunks.
  EXPECT_EQ(r.sampleRate, 22050u);
  EXPECT_EQ(r.bitsPerSample, 16);
  EXPECT_EQ(r.channelMask, 0x3F);
  EXPECT_EQ(r.subFormat, 3);
  r.stream.close(r.handle);
}

// The container and the analysis reader derive the same width from one file, and a width
// past the 16-bit field never wraps around to a small, real-looking one.
TEST_F(RiffWaveTest, DerivedWidthAgreesWithTheAnalysisReader) {
  // The bits field says 16 throughout, while the derived width varies: 9 over 3 gives 24, 8191
  // gives 65528, which just fits, and 8192 gives 65536, which does not. 8194, and 16388 over 2
  // channels, give 65552, which cut to 16 bits would look like a real width of 16.
  struct Case {
    uint16_t channels, align;
  } cases[] = {{1, 2}, {2, 4}, {3, 9}, {1, 8191}, {1, 8192}, {1, 8194}, {2, 16388}, {1, 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, block align " << c.align);
    Bytes chunks;
    Chunk(chunks, "fmt ", Fmt(1, c.channels, 8000, c.align, 16));
    Chunk(chunks, "data", Data(c.align));
    OpenRequest r;
    ASSERT_EQ(Request(Riff(chunks), &r), 1);
    WaveFileReader reader;
    ResetWaveFile(&reader);
    // Opens the file that Request left in path_ while the container's stream is still open, so
    // both must be able to read it at the same time.
    ASSERT_TRUE(OpenWaveFile(&reader, path_.c_str()));
    EXPECT_EQ(r.bitsPerSample, reader.bitsPerSample);
    // Worked in 32 bits, so the test's own product cannot wrap. Past the limit only a value above
    // 32 is asked for; the exact one is left to the comparison with the reader.
    if (uint32_t(c.align / c.channels) * 8 > 0xFFFF) {
      EXPECT_GT(r.bitsPerSample, 32) << "wrapped to a real width";
    }
    CloseWaveFile(&reader);
    r.stream.close(r.handle);
  }
}

// The data is an even 100 bytes with no pad, so the tail chunk starts exactly where the data ends
// and a stream standing there reads its id first.
TEST_F(RiffWaveTest, StreamSeekReadQueryStayInsideTheDataChunk) {
  Bytes c;
  Chunk(c, "fmt ", Fmt(1, 1, 8000, 2, 16));
  Chunk(c, "data", Data(100));
  Chunk(c, "tail", Bytes(10, 0x42));
  OpenRequest r;
  ASSERT_EQ(Request(Riff(c), &r), 1);
  const Bytes data = Data(100);

  intptr_t slot = 0x77;
  EXPECT_EQ(r.stream.open(reinterpret_cast<intptr_t>(&slot), 0), 1);
  EXPECT_EQ(slot, 0x77) << "open only confirms";
  // A null address is refused instead of being written through.
  EXPECT_EQ(r.stream.open(0, 0), 0);

  StreamQuery q;
  memset(&q, 0, sizeof q);
  EXPECT_EQ(r.stream.query(r.handle, QUERY_SIZE, reinterpret_cast<intptr_t>(&q)), 1);
  EXPECT_EQ(q.answer.size, 100u);
  EXPECT_EQ(r.stream.query(r.handle, QUERY_NAME, reinterpret_cast<intptr_t>(&q)), 1);
  // The name question is answered with success and a null text, so a caller must check the pointer
  // as well as the return value.
  EXPECT_EQ(q.answer.name.text, 0);
  EXPECT_EQ(r.stream.query(r.handle, 9, reinterpret_cast<intptr_t>(&q)), 0);
  // The unknown question is refused, yet its number is recorded: q was cleared and nothing in this
  // test sets the field to 9.
  EXPECT_EQ(q.what, 9u);

  uint8_t buf[16];
  EXPECT_EQ(r.stream.seek(r.handle, 40, 0, 0), 1);
  ASSERT_EQ(r.stream.read(r.handle, reinterpret_cast<intptr_t>(buf), 4), 4);
  EXPECT_EQ(memcmp(buf, data.data() + 40, 4), 0);
  // Beyond the data size: the stream stands at the end of the data (the tail follows).
  EXPECT_EQ(r.stream.seek(r.handle, 5000, 1, 0), 1);
  ASSERT_EQ(r.stream.read(r.handle, reinterpret_cast<intptr_t>(buf), 8), 8);
  // The other four bytes are the tail chunk's size field. Only the seek is held to the data size;
  // a read from there goes on into what follows, so callers must count the bytes themselves.
  EXPECT_EQ(memcmp(buf, "tail", 4), 0);
  r.stream.close(r.handle);
  // A zero handle must be accepted by close without being followed.
  r.stream.close(0);
}

// fileBytes is the whole file. riffSize is 8 less, as the field does not count the tag and itself.
struct WriterCase {
  const char* label;
  uint32_t sampleType;
  uint16_t channels;
  uint16_t bits;
  uint32_t dataBytes;
  size_t fileBytes;
  uint32_t riffSize;
};

// The header is 12 + 8 + payload + 8 bytes: 46 with the plain 18-byte fmt, 68 with the extensible
// 40-byte one. 4000 bytes of data thus make 4046 or 4068. The odd case gets no pad byte, 68 + 2999
// = 3067.
TEST_F(RiffWaveTest, WriterLayoutAndSizes) {
  const WriterCase cases[] = {
      {"16-bit stereo, 1000 frames", SAMPLE_PLAIN, 2, 16, 4000, 4046, 4038},
      {"float mono, 4000 bytes", SAMPLE_FLOAT, 1, 32, 4000, 4068, 4060},
      {"24-bit extensible, odd count", SAMPLE_INT, 1, 24, 2999, 60 + 8 + 2999, 60 + 2999},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = vsa_test::ScratchPath("writer.wav");
    StreamFormat f;
    memset(&f, 0, sizeof f);
    f.sampleRate = 44100;
    f.channels = c.channels;
    f.bitsPerSample = c.bits;
    f.sampleType = c.sampleType;
    f.channelMask = 4;
    TextValue name = {reinterpret_cast<intptr_t>(out.c_str()), TEXT_MBCS, 0};
    uint32_t staging = 0;
    // The writer's calls take no handle, so the table itself stands for the one file being
    // written, and each create has to be matched by a close before the next.
    const WriterOps& w = wave_->writer;
    ASSERT_EQ(w.create(reinterpret_cast<intptr_t>(&f), reinterpret_cast<intptr_t>(&name), reinterpret_cast<intptr_t>(&staging)), 1);
    const uint32_t align = c.channels * c.bits / 8;
    EXPECT_EQ(staging, 44100u * align) << "one second of PCM";
    uint8_t* buffer = nullptr;
    EXPECT_EQ(w.getBuffer(reinterpret_cast<intptr_t>(&buffer)), 2);
    ASSERT_NE(buffer, nullptr);
    const Bytes data = Data(c.dataBytes);
    // Two writes, as the host does block by block.
    const uint32_t half = c.dataBytes / 2;
    memcpy(buffer, data.data(), half);
    EXPECT_EQ(w.write(half, 0), 1);
    // The same buffer is filled again as soon as write returns, so write must be done with the
    // first half by then.
    memcpy(buffer, data.data() + half, c.dataBytes - half);
    EXPECT_EQ(w.write(c.dataBytes - half, 0), 1);
    // The position counts whole frames, not bytes: 4000 / 4 = 1000, and 2999 / 3 = 999 with the
    // two spare bytes left out.
    EXPECT_EQ(w.getPosition(), static_cast<uint64_t>(c.dataBytes / align));
    w.close();

    // Read back only after close, when the sizes in the header have to be final.
    const Bytes file = vsa_test::ReadBytes(out);
    ASSERT_EQ(file.size(), c.fileBytes);
    // The top byte is widened before its shift because a byte of 0x80 or more shifted by 24 would
    // run into the sign bit of an int.
    auto u32 = [&](size_t at) { return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | static_cast<uint32_t>(file[at + 3]) << 24; };
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(file[at] | file[at + 1] << 8); };
    const bool plain = c.sampleType == SAMPLE_PLAIN;
    // The plain fmt is 18 bytes, not 16, as it ends with an extension size field of 0; the
    // extensible one has 22 there and that many bytes more.
    const size_t payload = plain ? 18 : 40;
    EXPECT_EQ(memcmp(file.data(), "RIFF", 4), 0);
    EXPECT_EQ(u32(4), c.riffSize);
    EXPECT_EQ(memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32(16), payload);
    EXPECT_EQ(u16(20), plain ? 1u : 0xFFFEu);
    EXPECT_EQ(u16(22), c.channels);
    EXPECT_EQ(u32(24), 44100u);
    EXPECT_EQ(u32(28), 44100u * align);
    EXPECT_EQ(u16(32), align);
    EXPECT_EQ(u16(34), c.bits);
    EXPECT_EQ(u16(36), plain ? 0u : 22u);
    if (!plain) {
      EXPECT_EQ(u16(38), c.bits);
      EXPECT_EQ(u32(40), 4u);
      EXPECT_EQ(u32(44), c.sampleType == SAMPLE_FLOAT ? 3u : 1u);
      const uint8_t rest[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
      EXPECT_EQ(memcmp(file.data() + 48, rest, 12), 0);
    }
    // The payload starts at byte 20, so the data id follows at 20 + payload, its size 4 further
    // and the samples 8 further: 38, 42 and 46 for the plain header.
    EXPECT_EQ(memcmp(file.data() + 20 + payload, "data", 4), 0);
    EXPECT_EQ(u32(24 + payload), c.dataBytes);
    EXPECT_EQ(memcmp(file.data() + 28 + payload, data.data(), c.dataBytes), 0);
  }
}

TEST_F(RiffWaveTest, WriterRefusesFormatsItCannotDescribe) {
  const std::string out = vsa_test::ScratchPath("refused.wav");
  struct Case {
    uint32_t rate;
    uint16_t channels, bits;
  };
  // In turn: a width that is not whole bytes, no rate, no channels, and a rate whose byte rate,
  // 0xFFFFFFFF times 4, does not fit the header's 32-bit field.
  for (Case c : {Case{44100, 1, 4}, Case{0, 2, 16}, Case{44100, 0, 16}, Case{0xFFFFFFFFu, 2, 16}}) {
    StreamFormat f;
    memset(&f, 0, sizeof f);
    f.sampleRate = c.rate;
    f.channels = c.channels;
    f.bitsPerSample = c.bits;
    TextValue name = {reinterpret_cast<intptr_t>(out.c_str()), TEXT_MBCS, 0};
    uint32_t staging = 77;
    EXPECT_EQ(wave_->writer.create(reinterpret_cast<intptr_t>(&f), reinterpret_cast<intptr_t>(&name), reinterpret_cast<intptr_t>(&staging)), 0)
        << c.rate << " Hz " << c.channels << " ch " << c.bits << " bits";
    // A refused create leaves the caller's staging size alone.
    EXPECT_EQ(staging, 77u);
  }
  // The cases share one path, so a single check shows that each refusal came before the file was
  // made.
  EXPECT_FALSE(FileExists(out.c_str()));
  // A folder that does not exist cannot take the file.
  StreamFormat f;
  memset(&f, 0, sizeof f);
  // A format the writer can describe, so that only the path can be the reason for the refusal.
  f.sampleRate = 8000;
  f.channels = 1;
  f.bitsPerSample = 8;
  const std::string bad = vsa_test::ScratchPath("no-such-folder/x.wav");
  TextValue name = {reinterpret_cast<intptr_t>(bad.c_str()), TEXT_MBCS, 0};
  uint32_t staging = 0;
  EXPECT_EQ(wave_->writer.create(reinterpret_cast<intptr_t>(&f), reinterpret_cast<intptr_t>(&name), reinterpret_cast<intptr_t>(&staging)), 0);
  wave_->writer.close();  // idle: nothing happens
  // Both words start nonzero so that the call's clearing of them can be seen.
  uint32_t words[2] = {5, 6};
  EXPECT_EQ(wave_->writer.spare1(0, reinterpret_cast<intptr_t>(words)), 1);
  EXPECT_EQ(words[0] + words[1], 0u);
}

}  // namespace

namespace {

uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// The low word comes first. The high word is widened before the shift, since shifting a 32-bit
// value by 32 is undefined.
uint64_t Le64(const Bytes& b, size_t at) { return Le32(b, at) | static_cast<uint64_t>(Le32(b, at + 4)) << 32; }

}  // namespace

// Past the plain header's limit the writer rewrites the header at close as RF64. The limit
// is lowered so that small files show it; the ds64 room is kept by a JUNK chunk when the
// stream is expected to come near the limit, or made by moving the data up when it comes
// unexpected. Either way the file is the same, and the reader takes it back whole.
TEST_F(RiffWaveTest, WriterRewritesLongFilesAsRf64) {
  // The stream is expected to be long when expectedFrames times the frame size comes near
  // reserveFrom: 10000 frames of 4 bytes are 40000 against 30000, 10 frames only 40. The last two
  // rows stand at the edge: 60 header bytes plus 19940 make exactly 20000 and stay plain, four
  // bytes more go over.
  struct Case {
    const char* label;
    uint32_t sampleType;
    uint16_t channels, bits;
    uint32_t dataBytes;
    uint64_t mostRiffSize, reserveFrom;  // SetWaveWriterLimits
    uint64_t expectedFrames;             // StreamFormat.totalFrames the writer is told
    bool rf64, junk;                     // the file comes out RF64; a JUNK chunk stays in a plain one
  } cases[] = {
      {"expected long, came long", SAMPLE_PLAIN, 2, 16, 40000, 20000, 30000, 10000, true, false},
      {"expected short, came long: moved up", SAMPLE_PLAIN, 2, 16, 40000, 20000, 30000, 10, true, false},
      {"expected long, came short: plain with JUNK", SAMPLE_PLAIN, 2, 16, 4000, 20000, 30000, 10000, false, true},
      {"extensible 24-bit, odd size, moved up", SAMPLE_INT, 1, 24, 29999, 20000, 1u << 30, 0, true, false},
      {"float, just past the limit", SAMPLE_FLOAT, 1, 32, 20000 - 60 + 4, 20000, 1u << 30, 0, true, false},
      {"float, at the limit: still plain", SAMPLE_FLOAT, 1, 32, 20000 - 60, 20000, 1u << 30, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Set before create, since the choice to keep room falls when the header is first written, and
    // left in force until close, where the real size decides the form.
    SetWaveWriterLimits(c.mostRiffSize, c.reserveFrom);
    const std::string out = vsa_test::ScratchPath("rf64.wav");
    StreamFormat f;
    memset(&f, 0, sizeof f);
    f.sampleRate = 8000;
    f.channels = c.channels;
    f.bitsPerSample = c.bits;
    f.sampleType = c.sampleType;
    f.channelMask = 4;
    f.totalFrames = c.expectedFrames;
    TextValue name = {reinterpret_cast<intptr_t>(out.c_str()), TEXT_MBCS, 0};
    uint32_t staging = 0;
    const WriterOps& w = wave_->writer;
    ASSERT_EQ(w.create(reinterpret_cast<intptr_t>(&f), reinterpret_cast<intptr_t>(&name), reinterpret_cast<intptr_t>(&staging)), 1);
    uint8_t* buffer = nullptr;
    w.getBuffer(reinterpret_cast<intptr_t>(&buffer));
    const Bytes data = Data(c.dataBytes);
    // In staging-sized pieces, as the host writes them.
    for (uint32_t at = 0; at < c.dataBytes; at += staging) {
      const uint32_t piece = c.dataBytes - at < staging ? c.dataBytes - at : staging;
      memcpy(buffer, data.data() + at, piece);
      ASSERT_EQ(w.write(piece, 0), 1);
    }
    ASSERT_EQ(w.close(), 1);
    // The limits belong to the writer and not to this one file, so they go back to their normal
    // values before later files are written.
    SetWaveWriterLimits(WAVE_PLAIN_MOST_RIFF_SIZE, WAVE_RESERVE_FROM_BYTES);

    const Bytes file = vsa_test::ReadBytes(out);
    const uint32_t payload = c.sampleType == SAMPLE_PLAIN ? 18 : 40;
    const uint32_t align = c.channels * c.bits / 8;
    // The extra 36 bytes are a chunk header and the 28 bytes of a ds64, or a JUNK chunk of the
    // same size. The data thus starts at 82 or 104 with the room, and at 46 or 68 without it.
    const size_t header = c.rf64 || c.junk ? 12 + 36 + 8 + payload + 8 : 12 + 8 + payload + 8;
    ASSERT_EQ(file.size(), header + c.dataBytes);
    EXPECT_TRUE(Bytes(file.begin() + header, file.end()) == data) << "the samples, whole and in place";
    if (c.rf64) {
      EXPECT_EQ(memcmp(file.data(), "RF64", 4), 0);
      // Both 32-bit size fields, this one and the data chunk's, hold 0xFFFFFFFF to send a reader
      // to the ds64 chunk for the real values.
      EXPECT_EQ(Le32(file, 4), 0xFFFFFFFFu);
      EXPECT_EQ(memcmp(file.data() + 8, "WAVEds64", 8), 0);
      EXPECT_EQ(Le32(file, 16), 28u);
      EXPECT_EQ(Le64(file, 20), file.size() - 8) << "RIFF size";
      EXPECT_EQ(Le64(file, 28), c.dataBytes) << "data size";
      // Whole frames only: 29999 bytes of 3-byte frames count as 9999, while the data size above
      // keeps all 29999.
      EXPECT_EQ(Le64(file, 36), c.dataBytes / align) << "sample count";
      EXPECT_EQ(Le32(file, 44), 0u) << "no table";
      EXPECT_EQ(memcmp(file.data() + 48, "fmt ", 4), 0);
      EXPECT_EQ(Le32(file, 52), payload);
      EXPECT_EQ(memcmp(file.data() + header - 8, "data", 4), 0);
      EXPECT_EQ(Le32(file, header - 4), 0xFFFFFFFFu);
    } else {
      EXPECT_EQ(memcmp(file.data(), "RIFF", 4), 0);
      EXPECT_EQ(Le32(file, 4), file.size() - 8);
      // The first chunk shows what became of the room: JUNK if it was kept and not needed, fmt if
      // there was none.
      EXPECT_EQ(memcmp(file.data() + 12, c.junk ? "JUNK" : "fmt ", 4), 0);
      EXPECT_EQ(Le32(file, header - 4), c.dataBytes);
    }
    // The file reader takes it as it was written.
    WaveFileReader r;
    ASSERT_TRUE(OpenWaveFile(&r, out.c_str()));
    EXPECT_EQ(r.dataOffset, header);
    EXPECT_EQ(r.dataSize, c.dataBytes);
    EXPECT_EQ(r.dataHeld, c.dataBytes);
    EXPECT_EQ(r.channels, c.channels);
    EXPECT_EQ(r.sampleRate, 8000u);
    EXPECT_EQ(r.blockAlign, align);
    CloseWaveFile(&r);
  }
  // Where the two ways of getting the room meet, they make the same file.
  Bytes made[2];
  for (int moved = 0; moved < 2; ++moved) {
    // The first turn reserves from 0 bytes on, so the room is kept at create; the second has a
    // threshold no stream reaches, so the data must be moved. The limit of 1000 makes 5000 bytes
    // too long both times.
    SetWaveWriterLimits(1000, moved ? ~0ull : 0);
    const std::string out = vsa_test::ScratchPath("rf64-both.wav");
    StreamFormat f;
    memset(&f, 0, sizeof f);
    f.sampleRate = 8000;
    f.channels = 1;
    f.bitsPerSample = 16;
    TextValue name = {reinterpret_cast<intptr_t>(out.c_str()), TEXT_MBCS, 0};
    uint32_t staging = 0;
    ASSERT_EQ(wave_->writer.create(reinterpret_cast<intptr_t>(&f), reinterpret_cast<intptr_t>(&name), reinterpret_cast<intptr_t>(&staging)), 1);
    uint8_t* buffer = nullptr;
    wave_->writer.getBuffer(reinterpret_cast<intptr_t>(&buffer));
    // Fits in one piece, as one second at 8000 Hz and 2 bytes a frame gives a buffer of 16000
    // bytes.
    memcpy(buffer, Data(5000).data(), 5000);
    ASSERT_EQ(wave_->writer.write(5000, 0), 1);
    ASSERT_EQ(wave_->writer.close(), 1);
    // Read before the next turn, which writes to the same path.
    made[moved] = vsa_test::ReadBytes(out);
  }
  SetWaveWriterLimits(WAVE_PLAIN_MOST_RIFF_SIZE, WAVE_RESERVE_FROM_BYTES);
  // 80 would be the header with a 16-byte fmt; the writer's 18-byte one adds 2.
  EXPECT_EQ(made[0].size(), 80u + 2 + 5000);
  EXPECT_TRUE(made[0] == made[1]);
}

// The container reads the sizes of an RF64 file past 4 GiB and hands on a stream of them.
TEST_F(RiffWaveTest, ContainerTakesRf64PastFourGigabytes) {
  vsa_test::SparseWave wave;
  wave.frames = (5ull << 30) / 4;  // 5 GiB of 16-bit stereo
  // Four frames of 4 bytes, so these 16 bytes are the very last of the data.
  wave.stretches.push_back({wave.frames - 4, Data(16)});
  const std::string path = vsa_test::ScratchPath("container-rf64.wav");
  ASSERT_TRUE(vsa_test::MakeSparseWave(path, wave));
  OpenRequest r;
  memset(&r, 0, sizeof r);
  r.state = REQUEST_NAME;
  r.name.text = reinterpret_cast<intptr_t>(path.c_str());
  r.name.type = TEXT_MBCS;
  // Called directly, because the fixture's helper would need the whole file in memory to write it.
  ASSERT_EQ(wave_->stream.openRequest(reinterpret_cast<intptr_t>(&r)), 1);
  EXPECT_STREQ(r.codecName, "L_PCM");
  // 12 for the header, 36 for ds64, 24 for a 16-byte fmt and 8 for the data header.
  EXPECT_EQ(Context(r)->dataOffset, 80u);
  EXPECT_EQ(Context(r)->dataSize, 5ull << 30);
  StreamQuery q;
  memset(&q, 0, sizeof q);
  ASSERT_EQ(r.stream.query(r.handle, QUERY_SIZE, reinterpret_cast<intptr_t>(&q)), 1);
  EXPECT_EQ(q.answer.size, 5ull << 30);
  // The last 16 bytes, through the 64-bit seek in two words.
  const uint64_t at = (5ull << 30) - 16;
  // The offset is 0x13FFFFFF0, passed as 0x3FFFFFF0 and 1. Without the high word the seek would
  // still succeed, but almost 1 GiB into the data instead of at its end, which the byte comparison
  // catches.
  ASSERT_EQ(r.stream.seek(r.handle, static_cast<uint32_t>(at), static_cast<uint32_t>(at >> 32), 0), 1);
  uint8_t last[16];
  ASSERT_EQ(r.stream.read(r.handle, reinterpret_cast<intptr_t>(last), 16), 16);
  EXPECT_TRUE(Bytes(last, last + 16) == Data(16));
  r.stream.close(r.handle);
  // Deleted only after the stream is closed, as an open handle can keep a file from being removed.
  DeleteFileAt(path.c_str());
}
