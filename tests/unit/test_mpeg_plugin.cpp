// The MPEG audio plug-in: its answers, open through a named file and through a container's
// stream, blocks of eight frames, lengths, seek, and files that end or break early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mpeg/frame_layer.h"
#include "mpeg/mpeg_plugin.h"
#include "mpeg/tables.h"
#include "platform/platform.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "tests/unit/test_util.h"

namespace {

using namespace vsa;
using Bytes = std::vector<uint8_t>;

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A frame with all-zero side information and main data: silence of a known length.
Bytes SilentFrame(uint8_t b1, uint8_t b2, uint8_t b3) {
  Bytes f = {0xFF, b1, b2, b3};
  FrameHeader h;
  EXPECT_EQ(ParseFrameHeader(f.data(), &h), MPA_OK);
  f.resize(static_cast<size_t>(HeaderFrameBytes(&h)), 0);
  return f;
}

Bytes Frames(const Bytes& frame, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) Append(out, frame);
  return out;
}

// The plug-in as the host attaches it.
class MpegPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPlugins();
    ops_ = GetPluginTable(SLOT_MPEG)->decoder;
    ASSERT_TRUE(ops_.open && ops_.proc);
  }
  void TearDown() override {
    ops_.proc(0, PM_SETLANG, 0, 0);
    UnregisterPlugins();
    for (const std::string& f : cleanup_) DeleteFileAt(f.c_str());
  }
  std::string File(const std::string& name, const Bytes& bytes) {
    std::string path = vsa_test::ScratchPath(name);
    EXPECT_TRUE(vsa_test::WriteBytes(path, bytes));
    cleanup_.push_back(path);
    return path;
  }
  // Opens bytes as a container's stream; 0 when open refuses.
  intptr_t OpenStream(vsa_test::MemoryStream* s, const Bytes& bytes, uint64_t size = ~0ull) {
    s->bytes = bytes;
    s->size = size == ~0ull ? bytes.size() : size;
    OpenRequest r;
    memset(&r, 0, sizeof r);
    r.state = REQUEST_STREAM;
    r.stream = vsa_test::MemoryStreamOps();
    r.handle = vsa_test::HandleOf(s);
    intptr_t instance = 0;
    const int32_t ok = ops_.open(reinterpret_cast<intptr_t>(&instance), reinterpret_cast<intptr_t>(&r));
    EXPECT_EQ(ok != 0, instance != 0);
    if (!ok) {
      EXPECT_EQ(r.handle, 0) << "a failed open leaves no handle behind";
    }
    return instance;
  }
  intptr_t OpenFile(const std::string& path) {
    OpenRequest r;
    memset(&r, 0, sizeof r);
    r.state = REQUEST_NAME;
    SetTextValue(&r.name, path.c_str(), TEXT_MBCS);
    intptr_t instance = 0;
    ops_.open(reinterpret_cast<intptr_t>(&instance), reinterpret_cast<intptr_t>(&r));
    return instance;
  }
  StreamFormat Format(intptr_t instance) {
    StreamFormat f;
    memset(&f, 0xEE, sizeof f);
    EXPECT_EQ(ops_.proc(instance, PM_GETFORMAT, reinterpret_cast<intptr_t>(&f), 0), 1);
    return f;
  }
  // Decodes to the end; blocks records the bytes of each call. Every call gets a buffer of
  // exactly blockBytes, so a write past it is caught.
  Bytes DecodeAll(intptr_t instance, std::vector<uint32_t>* blocks = nullptr, int maxCalls = 100000) {
    const uint32_t blockBytes = Format(instance).blockBytes;
    Bytes all;
    for (int call = 0; call < maxCalls; ++call) {
      Bytes block(blockBytes);
      uint32_t n = 0xFFFFFFFF;
      const int32_t rc = ops_.decode(instance, reinterpret_cast<intptr_t>(block.data()), reinterpret_cast<intptr_t>(&n));
      EXPECT_LE(n, blockBytes);
      if (n > blockBytes) break;
      if (blocks) blocks->push_back(n);
      all.insert(all.end(), block.begin(), block.begin() + n);
      if (rc) break;
    }
    return all;
  }
  DecoderOps ops_ = {};
  std::vector<std::string> cleanup_;
};

Bytes DirectDecode(const Bytes& bytes, size_t start) { return vsa_test::DecodeMpegFrames(bytes, start); }

Bytes Fixture(const char* name) { return vsa_test::ReadBytes(vsa_test::SourcePath(std::string("tests/fixtures/mpeg/") + name)); }

TEST_F(MpegPluginTest, MessagesAndTheirAnswers) {
  PluginProc proc = MpegPlugin();
  PluginIdentity id;
  ASSERT_EQ(proc(0, PM_QUERY, reinterpret_cast<intptr_t>(&id), 0), 1);
  EXPECT_EQ(id.signature, PLUGIN_SIGNATURE);
  EXPECT_EQ(std::string(id.fourcc, 4), "mpa0");
  EXPECT_EQ(id.kind, 4097u);
  PluginTable table;
  memset(&table, 0, sizeof table);
  EXPECT_EQ(proc(0, PM_INIT, reinterpret_cast<intptr_t>(&table), 0), 4097);
  EXPECT_EQ(table.decoder.proc, proc);
  EXPECT_TRUE(table.decoder.open && table.decoder.close && table.decoder.seek && table.decoder.decode);
  EXPECT_EQ(table.writer.proc, nullptr);
  EXPECT_EQ(table.stream.proc, nullptr);
  TextValue text = {0, 0, 0};
  ASSERT_EQ(proc(0, PM_GETEXT, reinterpret_cast<intptr_t>(&text), 0), 1);
  EXPECT_STREQ(TextOf(text), "mp3:mp2:mp1:mpa:rmp");
  EXPECT_EQ(text.type, TEXT_MBCS);
  ASSERT_EQ(proc(0, PM_GETNAME, reinterpret_cast<intptr_t>(&text), 0), 1);
  EXPECT_STREQ(TextOf(text), "MPEG1/2-Audio");
  EXPECT_EQ(proc(0, PM_EXIT, 0, 0), 1);
  uint8_t untouched[64];
  memset(untouched, 0x3C, sizeof untouched);
  for (uint32_t message : {uint32_t(PM_CANWRITE), uint32_t(PM_GETWRITEEXT), uint32_t(PM_GETWRITEDESC), 0x9999u}) {
    EXPECT_EQ(proc(0, message, reinterpret_cast<intptr_t>(untouched), 0), 0);
    for (uint8_t b : untouched) ASSERT_EQ(b, 0x3C);
  }
  // Per-stream messages without a stream.
  StreamFormat f;
  EXPECT_EQ(proc(0, PM_GETFORMAT, reinterpret_cast<intptr_t>(&f), 0), 0);
  EXPECT_EQ(proc(0, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&f)), 0);
}

TEST_F(MpegPluginTest, FileDecodesLikeTheDecoderAndTellsItsFormat) {
  struct Case {
    const char* file;  // in tests/fixtures/mpeg, or a compliance stream given a file name
    const char* description;
    uint32_t rate;
    uint16_t channels;
    uint32_t frameSamples;
    const char* stream;
  };
  const Case cases[] = {
      {"m1_44k_stereo.mp3", "MPEG-1 Audio Layer 3", 44100, 2, 1152, nullptr},
      {"m2_22k_joint.mp3", "MPEG-2 Audio Layer 3", 22050, 2, 576, nullptr},
      {"m25_8k_mono.mp3", "MPEG-2.5 Audio Layer 3", 8000, 1, 576, nullptr},
      {"l2_m1_44k_joint_64.mp2", "MPEG-1 Audio Layer 2", 44100, 2, 1152, nullptr},
      {"l2_m2_16k_mono_32.mp2", "MPEG-2 Audio Layer 2", 16000, 1, 1152, nullptr},
      {"fl4.mp1", "MPEG-1 Audio Layer 1", 32000, 1, 384, "l1-fl4.bit"},
      {"fl8.mpa", "MPEG-1 Audio Layer 1", 44100, 2, 384, "l1-fl8.bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = c.stream ? vsa_test::ReadBytes(vsa_test::DataPath(std::string("mpeg-compliance/") + c.stream))
                                 : Fixture(c.file);
    ASSERT_FALSE(bytes.empty());
    intptr_t m = OpenFile(File(c.file, bytes));
    ASSERT_NE(m, 0);
    StreamFormat f = Format(m);
    EXPECT_EQ(f.sampleRate, c.rate);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_EQ(f.sampleType, SAMPLE_PLAIN);
    EXPECT_EQ(f.flags, 0u);
    EXPECT_EQ(f.channelMask, 0u);
    EXPECT_EQ(f.blockBytes, 8u * c.frameSamples * c.channels * 2);
    EXPECT_EQ(f.reserved[0] | f.reserved[1] | f.reserved[2] | f.reserved[3], 0u);
    InfoSheet sheet;
    memset(&sheet, 0, sizeof sheet);
    ASSERT_EQ(ops_.proc(m, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0), 1);
    EXPECT_STREQ(TextOf(sheet.formatName), c.description);
    EXPECT_EQ(sheet.sampleRate, c.rate);
    EXPECT_EQ(sheet.channels, c.channels);
    EXPECT_EQ(sheet.bitRate, f.bitRate);
    const Bytes decoded = DecodeAll(m);
    EXPECT_EQ(decoded, DirectDecode(bytes, 0));
    ops_.close(m);
  }
}

TEST_F(MpegPluginTest, LengthRulesForConstantAndVariableBitRates) {
  // 128 kbit/s, 44.1 kHz stereo, 1 000 000 audio bytes: 62.5 s rounds to 63.
  Bytes cbr = SilentFrame(0xFB, 0x90, 0x00);
  cbr.resize(1000000, 0);
  vsa_test::MemoryStream s1;
  intptr_t m = OpenStream(&s1, cbr);
  ASSERT_NE(m, 0);
  StreamFormat f = Format(m);
  EXPECT_EQ(f.lengthSeconds, 63u);
  EXPECT_EQ(f.totalFrames, 2756250u);
  EXPECT_EQ(f.bitRate, 128000u);
  ops_.close(m);
  EXPECT_TRUE(s1.closed) << "close closes the stream it took over";

  // The same stream said to be 5 GiB long (a container's stream, a file past 4 GiB): its
  // whole size counts, not its low 32 bits.
  vsa_test::MemoryStream s5;
  m = OpenStream(&s5, cbr, 5ull << 30);
  ASSERT_NE(m, 0);
  f = Format(m);
  EXPECT_EQ(f.lengthSeconds, 335544u);
  EXPECT_EQ(f.totalFrames, 14797504512ull);
  ops_.close(m);

  // "Xing" announcing 1000 frames; "Info" counts as constant bit rate.
  for (const char* tag : {"Xing", "Info"}) {
    SCOPED_TRACE(tag);
    Bytes first = SilentFrame(0xFB, 0x90, 0x00);
    memcpy(first.data() + 36, tag, 4);
    first[36 + 7] = 1;  // flags: frame count
    first[36 + 10] = 1000 >> 8;
    first[36 + 11] = 1000 & 0xFF;
    Bytes file = first;
    Append(file, Frames(SilentFrame(0xFB, 0x90, 0x00), 20));
    vsa_test::MemoryStream s;
    m = OpenStream(&s, file);
    ASSERT_NE(m, 0);
    f = Format(m);
    if (tag[0] == 'X') {
      EXPECT_EQ(f.totalFrames, 1152000u);
      EXPECT_EQ(f.lengthSeconds, 26u);
    } else {
      EXPECT_EQ(f.totalFrames, file.size() * 8 * 44100 / 128000);
      EXPECT_EQ(f.lengthSeconds, (file.size() * 8 + 64000) / 128000);
    }
    EXPECT_EQ(f.blockBytes, 36864u);
    ops_.close(m);
  }
}

TEST_F(MpegPluginTest, DecodeDeliversEightFramesACallAndEndsAtADamagedFrame) {
  Bytes file = Frames(SilentFrame(0xFB, 0x90, 0x00), 250);
  file[199 * 417] = 0x00;  // the 200th frame loses its sync
  vsa_test::MemoryStream s;
  intptr_t m = OpenStream(&s, file);
  ASSERT_NE(m, 0);
  std::vector<uint32_t> blocks;
  const Bytes all = DecodeAll(m, &blocks);
  EXPECT_EQ(all.size(), 199u * 4608);
  ASSERT_EQ(blocks.size(), 25u);
  for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i], 8u * 4608);
  EXPECT_EQ(blocks.back(), 7u * 4608) << "the frames before the damage in the last call";
  // Ended: nothing more until a seek.
  Bytes block(36864);
  uint32_t n = 1;
  EXPECT_EQ(ops_.decode(m, reinterpret_cast<intptr_t>(block.data()), reinterpret_cast<intptr_t>(&n)), 1);
  EXPECT_EQ(n, 0u);
  ops_.close(m);
}

TEST_F(MpegPluginTest, LongFramesRefillBeforeEveryFrame) {
  // 320 kbit/s frames of 1044 bytes: eight of them pass one refill's 4096-byte margin.
  const Bytes frame = SilentFrame(0xFB, 0xE0, 0x00);
  ASSERT_EQ(frame.size(), 1044u);
  const Bytes file = Frames(frame, 300);
  vsa_test::MemoryStream s;
  intptr_t m = OpenStream(&s, file);
  ASSERT_NE(m, 0);
  EXPECT_EQ(DecodeAll(m).size(), 300u * 4608);
  ops_.close(m);
}

TEST_F(MpegPluginTest, ShortLastFramesAndStreamsThatReadOnPastTheirSize) {
  const Bytes frame = SilentFrame(0xFB, 0x90, 0x00);
  Bytes file = Frames(frame, 30);
  file.insert(file.end(), frame.begin(), frame.begin() + 200);  // a last frame cut short
  {
    vsa_test::MemoryStream s;
    intptr_t m = OpenStream(&s, file);
    ASSERT_NE(m, 0);
    EXPECT_EQ(DecodeAll(m).size(), 30u * 4608);
    ops_.close(m);
  }
  // A container's stream ending in the middle of a frame, with a whole frame behind its
  // size (a "LIST" chunk that happens to hold frame bytes): neither becomes audio.
  Bytes container = Frames(frame, 30);
  const uint64_t size = container.size() + 200;
  Append(container, Frames(frame, 3));
  vsa_test::MemoryStream s;
  intptr_t m = OpenStream(&s, container, size);
  ASSERT_NE(m, 0);
  EXPECT_EQ(DecodeAll(m).size(), 30u * 4608);
  EXPECT_LE(s.furthestRead, size);
  EXPECT_EQ(ops_.seek(m, 1000000), 30u * 1152) << "the scan stops there too";
  EXPECT_LE(s.furthestRead, size);
  ops_.close(m);
}

TEST_F(MpegPluginTest, MpegAudioInsideAWaveFileStopsAtItsDataChunk) {
  struct Case {
    const char* file;
    uint16_t tag;  // 0x55 MPEG Layer III, 0x50 MPEG Layer I/II
    uint32_t rate;
  } cases[] = {{"m1_44k_stereo.mp3", 0x55, 44100},
               {"l2_m1_48k_joint_128.mp2", 0x50, 48000},
               {"l2_m1_44k_stereo_192.mp2", 0x55, 44100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes audio = Fixture(c.file);
    ASSERT_FALSE(audio.empty());
    Bytes wave = vsa_test::MakeWave(c.tag, 2, c.rate, 0, audio);
    // Chunks behind the data: an "id3 " chunk with an ID3v1 tag and a "LIST" of frame bytes.
    Bytes trailing;
    vsa_test::PutTag(trailing, "LIST");
    vsa_test::PutU32(trailing, 2000);
    trailing.insert(trailing.end(), audio.begin() + 1000, audio.begin() + 3000);
    Append(wave, trailing);
    const std::string path = File("inside.wav", wave);
    EXPECT_EQ(NeedsConversion(path.c_str()), 1);
    DecoderHandle* h = nullptr;
    DecodedFormat format;
    ASSERT_EQ(OpenDecoder(&h, path.c_str(), &format), 1);
    EXPECT_EQ(format.codecId, CODEC_MPEG);
    EXPECT_EQ(format.sampleRate, c.rate);
    Bytes all;
    Bytes block(format.blockBytes);
    for (;;) {
      uint32_t n = 0;
      const int rc = DecodeBlock(h, block.data(), &n);
      ASSERT_LE(n, format.blockBytes);
      all.insert(all.end(), block.begin(), block.begin() + n);
      if (rc) break;
    }
    CloseDecoder(h);
    EXPECT_EQ(all, DirectDecode(audio, 0));
  }
}

TEST_F(MpegPluginTest, OpenFindsTheFirstFrameBehindTheTags) {
  const Bytes frames = Frames(SilentFrame(0xFB, 0x90, 0x00), 10);
  Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x1F, 0x76};  // 4086 + 10 = 4096 bytes
  tag.resize(4096, 0);
  Bytes tagged = tag;
  Append(tagged, frames);
  Bytes junk = tag;
  junk.push_back(0);  // one byte between the tag and the first frame
  Append(junk, frames);
  Bytes layer2 = Frames(SilentFrame(0xFD, 0x90, 0x00), 10);
  // Free format in every frame (with one frame only, the frames behind it would be found).
  Bytes freeFrame = SilentFrame(0xFB, 0x90, 0x00);
  freeFrame[2] = 0x00;
  Bytes freeFormat = Frames(freeFrame, 10);
  Bytes lyricsOnly = frames;
  for (const char* t : {"LYRICSBEGIN", "000011", "LYRICS200"}) lyricsOnly.insert(lyricsOnly.end(), t, t + strlen(t));
  struct Case {
    const char* label;
    Bytes bytes;
    bool opens;
  };
  const Case cases[] = {
      {"4096-byte ID3v2", tagged, true},
      {"a byte of junk after the tag", junk, true},
      {"Layer II", layer2, true},
      {"free format", freeFormat, false},
      {"not MPEG audio", Bytes(5000, 'z'), false},
      {"empty", Bytes(), false},
      {"Lyrics3 block at the end", lyricsOnly, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vsa_test::MemoryStream s;
    intptr_t m = OpenStream(&s, c.bytes);
    EXPECT_EQ(m != 0, c.opens);
    EXPECT_EQ(s.closed, !c.opens) << "a refused stream is closed by the plug-in that took it over";
    if (m) {
      EXPECT_EQ(DecodeAll(m).size(), 10u * 4608);
      ops_.close(m);
    }
  }
  // A file name that cannot be opened.
  EXPECT_EQ(OpenFile(vsa_test::ScratchPath("no-such.mp3")), 0);
}

// Real files: the first frame is not always where the tags end. The audio decoded must be
// the file's own, from its first frame, whatever lies between.
TEST_F(MpegPluginTest, JunkBetweenTheTagsAndTheFirstFrameIsSteppedOver) {
  const Bytes clean = Fixture("m1_44k_stereo.mp3");
  vsa_test::MemoryStream cs;
  const intptr_t reference = OpenStream(&cs, clean);
  ASSERT_NE(reference, 0);
  const Bytes expected = DecodeAll(reference);
  const uint64_t reached = ops_.seek(reference, 5000);
  const Bytes afterSeek = DecodeAll(reference);
  ops_.close(reference);
  ASSERT_GT(expected.size(), 0u);

  // A tag whose size field counts `shortBy` bytes fewer than it and its padding hold.
  auto tagShortBy = [](size_t shortBy) {
    Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    Bytes frame = {'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 0, 'T', 'i', 't', 'l', 'e'};
    Append(tag, frame);
    tag.resize(tag.size() + 400, 0);
    const uint32_t claimed = static_cast<uint32_t>(tag.size() - 10 - shortBy);
    for (int i = 0; i < 4; ++i) tag[6 + i] = static_cast<uint8_t>((claimed >> (21 - 7 * i)) & 0x7F);
    return tag;
  };
  Bytes twoTags = tagShortBy(0);
  Append(twoTags, tagShortBy(0));
  // A false sync in the junk: a Layer III header whose frame length points at no header.
  Bytes falseSync = tagShortBy(0);
  Append(falseSync, Bytes{0x12, 0x34, 0xFF, 0xFB, 0x90, 0x00, 0x55, 0x66});
  falseSync.resize(falseSync.size() + 600, 0x5A);
  struct Case {
    const char* label;
    Bytes lead;
  };
  const Case cases[] = {
      {"tag 1 byte short", tagShortBy(1)},
      {"tag 7 bytes short", tagShortBy(7)},
      {"tag 300 bytes short", tagShortBy(300)},
      {"two tags in a row", twoTags},
      {"a false sync in the junk", falseSync},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes file = c.lead;
    Append(file, clean);
    vsa_test::MemoryStream s;
    const intptr_t m = OpenStream(&s, file);
    ASSERT_NE(m, 0);
    EXPECT_EQ(DecodeAll(m), expected);
    // A seek counts from the frame found, not from the junk.
    EXPECT_EQ(ops_.seek(m, 5000), reached);
    EXPECT_EQ(DecodeAll(m), afterSeek);
    ops_.close(m);
  }

  // Junk is looked through for 64 KiB only; random bytes hold no run of three frames.
  Bytes far(70000, 0);
  Append(far, clean);
  Bytes noise(65536);
  uint32_t x = 12345;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 23);
  for (const Bytes* refused : {&far, &noise}) {
    vsa_test::MemoryStream s;
    EXPECT_EQ(OpenStream(&s, *refused), 0);
  }
}

TEST_F(MpegPluginTest, SeekScansToAFrameBoundaryAndRestartsWithSilence) {
  const Bytes bytes = Fixture("m1_44k_stereo.mp3");
  ASSERT_FALSE(bytes.empty());
  const Bytes whole = DirectDecode(bytes, 0);
  const size_t frameOut = 4608;
  const size_t frames = whole.size() / frameOut;
  // A frame whose main data begins in an earlier frame, and its offset.
  size_t pos = 0, target = 0;
  for (size_t k = 0; k < frames && !target; ++k) {
    FrameHeader h;
    ASSERT_EQ(ParseFrameHeader(bytes.data() + pos, &h), MPA_OK);
    const int mainDataBegin = bytes[pos + 4] << 1 | bytes[pos + 5] >> 7;
    if (k > 5 && mainDataBegin > 0) target = k;
    pos += static_cast<size_t>(HeaderFrameBytes(&h));
  }
  ASSERT_GT(target, 0u);
  bool nonzeroAfter = false;
  for (size_t i = target * frameOut; i < (target + 1) * frameOut; ++i) nonzeroAfter |= whole[i] != 0;
  ASSERT_TRUE(nonzeroAfter) << "the fixture's frame is not silent in a continuous decode";

  intptr_t m = OpenFile(File("seek.mp3", bytes));
  ASSERT_NE(m, 0);
  EXPECT_EQ(ops_.seek(m, 0), 1152u) << "the scan passes at least one frame";
  EXPECT_EQ(ops_.seek(m, (target - 1) * 1152 + 1), target * 1152);
  // Decoded blocks before the seek leave samples in the output block; the frame after the
  // seek must not repeat them.
  DecodeAll(m, nullptr, 3);
  ASSERT_EQ(ops_.seek(m, (target - 1) * 1152 + 1), target * 1152);
  const Bytes after = DecodeAll(m);
  ASSERT_EQ(after.size(), (frames - target) * frameOut);
  for (size_t i = 0; i < frameOut; ++i) ASSERT_EQ(after[i], 0) << i;
  // Past the end: the scan stops at the last frame.
  EXPECT_EQ(ops_.seek(m, 1u << 30), frames * 1152);
  EXPECT_EQ(DecodeAll(m).size(), 0u);
  // And back to the start: everything after the first frame again.
  EXPECT_EQ(ops_.seek(m, 0), 1152u);
  EXPECT_EQ(DecodeAll(m).size(), whole.size() - frameOut);
  ops_.close(m);

  // Layer I frames hold 384 samples.
  vsa_test::MemoryStream s;
  intptr_t layer1 = OpenStream(&s, Frames(SilentFrame(0xFF, 0x90, 0x00), 20));
  ASSERT_NE(layer1, 0);
  EXPECT_EQ(ops_.seek(layer1, 0), 384u);
  EXPECT_EQ(DecodeAll(layer1).size(), 19u * 384 * 4);
  ops_.close(layer1);
}

// A seek after decoding leaves nothing of the earlier frames behind (reservoir, overlap,
// synthesis): from the frame it lands on, the samples are those of a decoder opened there.
TEST_F(MpegPluginTest, SeekDecodesLikeADecoderOpenedAtThatFrame) {
  struct Case {
    const char* file;
    size_t frameSamples;
  };
  const Case cases[] = {{"m1_44k_stereo.mp3", 1152},
                        {"m1_48k_joint.mp3", 1152},
                        {"m2_22k_joint.mp3", 576},
                        {"m25_8k_mono.mp3", 576}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = Fixture(c.file);
    ASSERT_FALSE(bytes.empty());
    std::vector<size_t> offsets;  // of every frame
    for (size_t pos = 0; pos + 4 <= bytes.size();) {
      FrameHeader h;
      ASSERT_EQ(ParseFrameHeader(bytes.data() + pos, &h), MPA_OK) << pos;
      offsets.push_back(pos);
      pos += static_cast<size_t>(HeaderFrameBytes(&h));
    }
    const Bytes whole = DirectDecode(bytes, 0);
    ASSERT_GE(offsets.size(), 30u);
    intptr_t m = OpenFile(File(c.file, bytes));
    ASSERT_NE(m, 0);
    const size_t frameBytes = Format(m).blockBytes / 8;
    for (size_t want : {offsets.size() / 3, offsets.size() / 2 + 1}) {
      DecodeAll(m, nullptr, 2);
      const size_t landed = ops_.seek(m, want * c.frameSamples) / c.frameSamples;
      ASSERT_EQ(landed, want);
      const Bytes after = DecodeAll(m);
      const Bytes fresh = DirectDecode(bytes, offsets[landed]);
      ASSERT_EQ(after.size(), fresh.size());
      EXPECT_TRUE(after == fresh) << "seek to frame " << landed;
      // The restart is heard: its first frames differ from the continuous decode.
      EXPECT_FALSE(std::equal(after.begin(), after.begin() + 2 * frameBytes,
                              whole.begin() + landed * frameBytes))
          << landed;
    }
    ops_.close(m);
  }
}

TEST_F(MpegPluginTest, TagTextsThroughEveryMessage) {
  // ID3v2.3 with a UTF-16 title and single-byte artist, ID3v1 with album and comment.
  Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  auto frame = [&tag](const char* id, const Bytes& body) {
    tag.insert(tag.end(), id, id + 4);
    tag.push_back(0);
    tag.push_back(0);
    tag.push_back(0);
    tag.push_back(static_cast<uint8_t>(body.size()));
    tag.push_back(0);
    tag.push_back(0);
    Append(tag, body);
  };
  frame("TIT2", {1, 0xFF, 0xFE, 0x42, 0x30, '!', 0});  // "あ!" little-endian
  frame("TPE1", {0, 'B', 'a', 'n', 'd'});
  tag[9] = static_cast<uint8_t>(tag.size() - 10);
  Bytes file = tag;
  Append(file, Frames(SilentFrame(0xFB, 0x90, 0x00), 5));
  Bytes v1 = {'T', 'A', 'G'};
  v1.resize(128, 0);
  memcpy(v1.data() + 3, "OldTitle", 8);
  memcpy(v1.data() + 63, "Album", 5);
  memcpy(v1.data() + 97, "Note", 4);
  Append(file, v1);
  const std::string path = File("tagged.mp3", file);

  intptr_t m = OpenFile(path);
  ASSERT_NE(m, 0);
  TextValue title = {0, 0, 0}, artist = {0, 0, 0};
  ASSERT_EQ(ops_.proc(m, PM_GETTITLE, reinterpret_cast<intptr_t>(&title), 0), 1);
  ASSERT_EQ(ops_.proc(m, PM_GETARTIST, reinterpret_cast<intptr_t>(&artist), 0), 1);
  EXPECT_EQ(title.type, TEXT_UTF16);
  EXPECT_EQ(memcmp(TextOf(title), "\x42\x30!\0\0", 5), 0);
  EXPECT_EQ(artist.type, TEXT_MBCS);
  EXPECT_STREQ(TextOf(artist), "Band");

  for (uint32_t language : {0u, 1u}) {
    ops_.proc(0, PM_SETLANG, language, 0);
    InfoSheet sheet;
    memset(&sheet, 0, sizeof sheet);
    ASSERT_EQ(ops_.proc(m, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0), 1);
    ASSERT_EQ(sheet.entryCount, 5u);
    const char* labels[2][5] = {{"アーティスト = %s", "タイトル = %s", "アルバム = %s", "タグ = %s", "ギャップレス = %s"},
                                {"Artist = %s", "Title = %s", "Album = %s", "Tag = %s", "Gapless = %s"}};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(sheet.entries[i].isText, 1u);
      EXPECT_STREQ(TextOf(sheet.entries[i].label), labels[language][i]);
      EXPECT_EQ(sheet.entries[i].label.type, TEXT_MBCS);
    }
    EXPECT_STREQ(TextOf(sheet.entries[0].value), "Band");
    EXPECT_EQ(sheet.entries[1].value.type, TEXT_UTF16);
    EXPECT_STREQ(TextOf(sheet.entries[2].value), "Album");
    EXPECT_STREQ(TextOf(sheet.entries[3].value), "ID3v2.3 + ID3v1");
    EXPECT_STREQ(TextOf(sheet.entries[4].value), language == 0 ? "LAME ヘッダーなし" : "no LAME header");
  }

  // PM_GETTAGS fills only the slots asked for; flags 0 changes nothing.
  TagRequest request;
  memset(&request, 0x61, sizeof request);
  request.flags = 0;
  TagRequest same = request;
  ASSERT_EQ(ops_.proc(m, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&request)), 1);
  EXPECT_EQ(memcmp(&request, &same, sizeof request), 0);
  request.flags = TAG_TITLE | TAG_COMMENT;
  ASSERT_EQ(ops_.proc(m, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&request)), 1);
  EXPECT_EQ(request.title.type, TEXT_UTF16);
  EXPECT_EQ(memcmp(request.title.text, "\x42\x30!\0\0", 5), 0);
  EXPECT_EQ(request.comment.type, TEXT_MBCS);
  EXPECT_STREQ(request.comment.text, "Note");
  EXPECT_EQ(memcmp(&request.artist, &same.artist, sizeof request.artist), 0);
  ops_.close(m);

  // PM_FILETAGS reads a file that is not open; only ID3 tags count.
  memset(&request, 0, sizeof request);
  request.flags = TAG_ARTIST | TAG_ALBUM;
  EXPECT_EQ(ops_.proc(0, PM_FILETAGS, reinterpret_cast<intptr_t>(path.c_str()), reinterpret_cast<intptr_t>(&request)), 1);
  EXPECT_STREQ(request.artist.text, "Band");
  EXPECT_STREQ(request.album.text, "Album");
  Bytes lyricsOnly = Frames(SilentFrame(0xFB, 0x90, 0x00), 5);
  for (const char* t : {"LYRICSBEGIN", "000011", "LYRICS200"}) lyricsOnly.insert(lyricsOnly.end(), t, t + strlen(t));
  const std::string lyrics = File("lyrics.mp3", lyricsOnly);
  const std::string missing = vsa_test::ScratchPath("missing.mp3");
  for (const char* p : {lyrics.c_str(), missing.c_str(), static_cast<const char*>(nullptr)})
    EXPECT_EQ(ops_.proc(0, PM_FILETAGS, reinterpret_cast<intptr_t>(p), reinterpret_cast<intptr_t>(&request)), 0);
}

}  // namespace
