// The linear PCM codec over the RIFF WAVE container.
#include "plugins/linear_pcm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/registry.h"
#include "tests/unit/test_util.h"

using namespace vsa;
using vsa_test::PutTag;
using vsa_test::PutU32;

namespace {

// Checks the PCM codec by building small WAVE files in memory, writing them to a scratch path and
// decoding them through the registered container and codec. The fixture keeps one decoder handle
// and the format reported on opening, whose block size sets the decode buffer. Decoded bytes are
// compared with the pattern that went in, and block sizes with a quarter of a second of audio. Two
// tests bypass the container and hand the codec an open request directly, for a refused name and
// for a stream too large to create.
typedef std::vector<uint8_t> Bytes;

// Since 31 is odd, any 256 bytes in a row are all different, so a block lost, repeated or shifted
// by a few frames shows up in a comparison.
Bytes Pattern(size_t n) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 31 + 7);
  return d;
}

class LinearPcmTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterPlugins(); }
  void TearDown() override {
    // The decoder is closed while the plug-ins it calls into are still registered. The handle is
    // null here if the last open failed.
    CloseDecoder(handle_);
    UnregisterPlugins();
  }
  // Writes the WAVE file and opens it through the container and this codec.
  bool Open(const Bytes& file) {
    // Close first: Windows will not rewrite a file that is still open.
    CloseDecoder(handle_);
    // Cleared so that a failed open cannot leave the old handle behind to be closed a second time
    // in TearDown.
    handle_ = nullptr;
    path_ = vsa_test::ScratchPath("pcm.wav");
    EXPECT_TRUE(vsa_test::WriteBytes(path_, file));
    return OpenDecoder(&handle_, path_.c_str(), &decoded_) == 1;
  }
  StreamFormat Format() {
    StreamFormat f;
    // Filled with a nonzero byte so that the zeros expected in flags and reserved must come from
    // the codec.
    memset(&f, 0xCC, sizeof f);
    EXPECT_EQ(handle_->proc(handle_->instance, PM_GETFORMAT, reinterpret_cast<intptr_t>(&f), 0), 1);
    return f;
  }
  // Decodes to the end; returns the block sizes, the last one delivered with result 1.
  std::vector<uint32_t> DecodeAll(Bytes* out) {
    std::vector<uint32_t> sizes;
    // The 64 spare bytes give a small overrun somewhere to land, so that the size check below can
    // report it.
    Bytes buffer(decoded_.blockBytes + 64, 0xEE);
    for (int guard = 0; guard < 100000; ++guard) {
      // Starts out larger than any block, so a decoder that never sets the size fails the check
      // below.
      uint32_t n = 0xFFFFFFFF;
      int end = DecodeBlock(handle_, buffer.data(), &n);
      EXPECT_LE(n, decoded_.blockBytes);
      // Leaves before the insert, which would otherwise read past the buffer; the failure after
      // the loop is then reported too.
      if (n > decoded_.blockBytes) break;
      sizes.push_back(n);
      out->insert(out->end(), buffer.begin(), buffer.begin() + n);
      // The size and bytes were stored first, because the call that signals the end can also
      // deliver data. out is appended to, so a caller that decodes twice must clear it in between.
      if (end) return sizes;
    }
    ADD_FAILURE() << "decode never ended";
    return sizes;
  }
  std::string path_;
  DecoderHandle* handle_ = nullptr;
  DecodedFormat decoded_;
};

TEST_F(LinearPcmTest, SixteenBitStereoFiguresAndExactMultipleEnd) {
  // A frame is 4 bytes, so this is 110250 frames, or 2.5 seconds, reported as 2. A block is 44100
  // / 4 = 11025 frames, or 44100 bytes, and exactly ten of them fill the data.
  const Bytes data = Pattern(441000);
  ASSERT_TRUE(Open(vsa_test::MakeWave(1, 2, 44100, 16, data)));
  const StreamFormat f = Format();
  EXPECT_EQ(f.sampleRate, 44100u);
  EXPECT_EQ(f.bitsPerSample, 16);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.blockBytes, 44100u);
  EXPECT_EQ(f.bitRate, 1411200u);
  EXPECT_EQ(f.lengthSeconds, 2u);
  EXPECT_EQ(f.totalFrames, 110250u);
  EXPECT_EQ(f.flags, 0u);
  EXPECT_EQ(f.sampleType, SAMPLE_INT);
  EXPECT_EQ(f.channelMask, 3u);
  for (uint32_t r : f.reserved) EXPECT_EQ(r, 0u);
  EXPECT_EQ(decoded_.codecId, CODEC_LPCM);
  EXPECT_EQ(decoded_.isFloat, 0u);

  Bytes out;
  std::vector<uint32_t> sizes = DecodeAll(&out);
  ASSERT_EQ(sizes.size(), 10u) << "the tenth full block reaches the end and says so";
  for (uint32_t s : sizes) EXPECT_EQ(s, 44100u);
  EXPECT_EQ(out, data);
}

TEST_F(LinearPcmTest, LastBlockIsTheRemainderAndIgnoresBytesAfterTheChunk) {
  // A block is 8000 / 4 = 2000 frames of 2 bytes, so 10000 bytes split into 4000, 4000 and 2000.
  // The third read could fill a whole block from the bytes behind the chunk, so the codec has to
  // cut it at the chunk's length.
  const Bytes data = Pattern(10000);
  Bytes file = vsa_test::MakeWave(1, 1, 8000, 16, data);
  PutTag(file, "LIST");  // bytes after the data chunk that a read also delivers
  PutU32(file, 4000);
  file.resize(file.size() + 4000, 0x5A);
  ASSERT_TRUE(Open(file));
  EXPECT_EQ(decoded_.blockBytes, 4000u);
  Bytes out;
  EXPECT_EQ(DecodeAll(&out), (std::vector<uint32_t>{4000, 4000, 2000}));
  EXPECT_EQ(out, data);
}

TEST_F(LinearPcmTest, SampleKindsAndContainerWidths) {
  struct Case {
    const char* label;
    Bytes file;
    uint16_t bits;
    uint32_t bytesPerFrame;
    uint32_t sampleType;
  };
  Bytes ext20 = vsa_test::MakeWave(0xFFFE, 2, 48000, 24, Pattern(6000), 1);
  // The format chunk's body starts at byte 20, and the valid bits field lies 18 bytes into it. The
  // codec must still report the 24-bit container width, because that sets the frame size.
  ext20[20 + 18] = 20;  // valid bits 20 inside 3-byte samples
  const Case cases[] = {
      {"plain 16-bit", vsa_test::MakeWave(1, 2, 48000, 16, Pattern(4000)), 16, 4, SAMPLE_INT},
      {"plain 24-bit", vsa_test::MakeWave(1, 2, 48000, 24, Pattern(6000)), 24, 6, SAMPLE_INT},
      {"20 of 24 bits", ext20, 24, 6, SAMPLE_INT},
      {"plain float", vsa_test::MakeWave(3, 1, 48000, 32, Pattern(4000)), 32, 4, SAMPLE_FLOAT},
      {"extensible float", vsa_test::MakeWave(0xFFFE, 2, 48000, 32, Pattern(8000), 3), 32, 8, SAMPLE_FLOAT},
      {"extensible PCM", vsa_test::MakeWave(0xFFFE, 2, 48000, 32, Pattern(8000), 1), 32, 8, SAMPLE_INT},
      {"8-bit mono", vsa_test::MakeWave(1, 1, 8000, 8, Pattern(3000)), 8, 1, SAMPLE_INT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(Open(c.file));
    StreamFormat f = Format();
    EXPECT_EQ(f.bitsPerSample, c.bits);
    // The rate is divided first, giving whole frames: 48000 / 4 * 6 = 72000 bytes for 24-bit
    // stereo, and 8000 / 4 * 1 = 2000 for 8-bit mono.
    EXPECT_EQ(f.blockBytes, f.sampleRate / 4 * c.bytesPerFrame);
    EXPECT_EQ(f.sampleType, c.sampleType);
    EXPECT_EQ(decoded_.isFloat, c.sampleType == SAMPLE_FLOAT ? 1u : 0u);
  }
}

TEST_F(LinearPcmTest, RefusesRequestsByNameAndFormatsWithoutFrames) {
  // By name: refused before any file is touched (the name does not even exist).
  const PluginTable* pcm = GetPluginTable(SLOT_LINEAR_PCM);
  OpenRequest request;
  memset(&request, 0, sizeof request);
  request.state = REQUEST_NAME;
  request.name.text = reinterpret_cast<intptr_t>("no-such-file.wav");
  request.name.type = TEXT_MBCS;
  // A marker that shows the refused open left the instance slot untouched.
  intptr_t instance = 0x99;
  EXPECT_EQ(pcm->decoder.open(reinterpret_cast<intptr_t>(&instance), reinterpret_cast<intptr_t>(&request)), 0);
  EXPECT_EQ(instance, 0x99);

  // 4 bits per sample (no whole bytes) and a zero sample rate (would divide by zero).
  EXPECT_FALSE(Open(vsa_test::MakeWave(1, 1, 8000, 4, Pattern(100))));
  Bytes zeroRate = vsa_test::MakeWave(1, 2, 44100, 16, Pattern(100));
  // Bytes 24 to 27 of the header hold the sample rate.
  memset(zeroRate.data() + 24, 0, 4);
  EXPECT_FALSE(Open(zeroRate));
  EXPECT_EQ(handle_, nullptr);
}

TEST_F(LinearPcmTest, DataChunkLongerThanTheFileEndsAtTheFileEnd) {
  Bytes file = vsa_test::MakeWave(1, 2, 8000, 16, Pattern(3000));
  // The length field at byte 40 is little-endian and holds 3000, or 0x0BB8. Clearing its low byte
  // and setting its third gives 0x00010B00, which is 68352.
  file[40] = 0x00;  // declare 68352 bytes where 3000 follow
  file[42] = 0x01;
  ASSERT_TRUE(Open(file));
  Bytes out;
  std::vector<uint32_t> sizes = DecodeAll(&out);
  EXPECT_EQ(out, Pattern(3000));
  // A block here is 8000 bytes, so all 3000 fit in the first. The end may be signalled with that
  // block or by one more call, and both are accepted.
  EXPECT_LE(sizes.size(), 2u);
}

TEST_F(LinearPcmTest, SeekMovesToAFrameOfTheData) {
  const Bytes data = Pattern(10000);  // 2500 frames of 16-bit stereo, blocks of 8000 bytes
  ASSERT_TRUE(Open(vsa_test::MakeWave(1, 2, 8000, 16, data)));
  ASSERT_NE(handle_->seek, nullptr);
  // Seek counts frames, not bytes: frame 1000 is byte 4000, which leaves 6000 bytes, less than one
  // block.
  EXPECT_EQ(handle_->seek(handle_->instance, 1000), 1000u);
  Bytes out;
  EXPECT_EQ(DecodeAll(&out), (std::vector<uint32_t>{6000}));
  EXPECT_EQ(out, Bytes(data.begin() + 4000, data.end()));
  // Back to the start, and beyond the end: the stream stands at the end of the data.
  EXPECT_EQ(handle_->seek(handle_->instance, 0), 0u);
  out.clear();
  EXPECT_EQ(DecodeAll(&out), (std::vector<uint32_t>{8000, 2000}));
  EXPECT_EQ(out, data);
  // The return value is the frame asked for, even though the data has only 2500. The position
  // shows in the next decode, which gives a single empty block marked as the end.
  EXPECT_EQ(handle_->seek(handle_->instance, 99999), 99999u);
  out.clear();
  EXPECT_EQ(DecodeAll(&out), (std::vector<uint32_t>{0}));
}

TEST_F(LinearPcmTest, VerySlowRatesStillMoveAFrameABlock) {
  Bytes file = vsa_test::MakeWave(1, 1, 2, 16, Pattern(10));  // 2 Hz: rate / 4 is 0
  ASSERT_TRUE(Open(file));
  // The block is raised to one 2-byte frame. With a size of 0 the decode would never advance; with
  // 2, the 10 bytes take five blocks.
  EXPECT_EQ(decoded_.blockBytes, 2u);
  Bytes out;
  EXPECT_EQ(DecodeAll(&out).size(), 5u);
  EXPECT_EQ(out, Pattern(10));
}

TEST_F(LinearPcmTest, InfoAndTextsFollowLanguage) {
  ASSERT_TRUE(Open(vsa_test::MakeWave(1, 2, 44100, 16, Pattern(12345 * 4))));
  PluginProc proc = handle_->proc;
  // Switches there and back, since the language is set with instance 0 and applies to a decoder
  // that is already open. Ending on 0 also leaves that setting for the tests that follow.
  for (int lang : {0, 1, 0}) {
    ASSERT_EQ(proc(0, PM_SETLANG, lang, 0), 1);
    InfoSheet sheet;
    memset(&sheet, 0, sizeof sheet);
    ASSERT_EQ(proc(handle_->instance, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0), 1);
    EXPECT_STREQ(TextOf(sheet.formatName), "Linear PCM");
    EXPECT_EQ(sheet.formatName.type, TEXT_MBCS);
    EXPECT_EQ(sheet.sampleRate, 44100u);
    EXPECT_EQ(sheet.bitsPerSample, 16u);
    EXPECT_EQ(sheet.channels, 2u);
    EXPECT_EQ(sheet.bitRate, 1411200u);
    ASSERT_EQ(sheet.entryCount, 1u);
    // The size as text: 64 bits do not fit the 32-bit word of a number entry.
    EXPECT_EQ(sheet.entries[0].isText, 1u);
    EXPECT_STREQ(TextOf(sheet.entries[0].value), "49380");
    EXPECT_EQ(sheet.entries[0].value.type, TEXT_MBCS);
    EXPECT_STREQ(TextOf(sheet.entries[0].label), lang ? "DataSize = %s [byte]" : "データサイズ = %s [byte]");
  }
  // A WAVE file made here carries no title or artist, yet both requests succeed with empty text,
  // while the tag request below answers 0.
  for (uint32_t m : {PM_GETTITLE, PM_GETARTIST}) {
    TextValue t = {0, 0, 0};
    ASSERT_EQ(proc(handle_->instance, m, reinterpret_cast<intptr_t>(&t), 0), 1);
    EXPECT_STREQ(TextOf(t), "");
    EXPECT_EQ(t.type, TEXT_MBCS);
  }
  TagRequest tags;
  memset(&tags, 0, sizeof tags);
  EXPECT_EQ(proc(handle_->instance, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&tags)), 0);
}

// Through a container stream of 5 GiB (a memory stream whose size says so): the format's
// frames and seconds and the info entry's size, whole.
TEST_F(LinearPcmTest, SizesPastFourGigabytes) {
  vsa_test::MemoryStream memory;
  memory.bytes = Pattern(64);
  // Only the reported size is large. Nothing is decoded in this test, so the 64 real bytes are
  // enough.
  memory.size = 5ull << 30;
  OpenRequest request;
  memset(&request, 0, sizeof request);
  request.state = REQUEST_STREAM;
  request.stream = vsa_test::MemoryStreamOps();
  request.handle = vsa_test::HandleOf(&memory);
  // Six bytes: the five characters and their terminator.
  memcpy(request.codecName, "L_PCM", 6);
  request.sampleRate = 44100;
  request.bitsPerSample = 16;
  request.channels = 2;
  request.subFormat = 1;
  const PluginTable* t = GetPluginTable(SLOT_LINEAR_PCM);
  intptr_t instance = 0;
  ASSERT_EQ(t->decoder.open(reinterpret_cast<intptr_t>(&instance), reinterpret_cast<intptr_t>(&request)), 1);
  StreamFormat f;
  ASSERT_EQ(t->decoder.proc(instance, PM_GETFORMAT, reinterpret_cast<intptr_t>(&f), 0), 1);
  EXPECT_EQ(f.totalFrames, (5ull << 30) / 4);
  // A second is 44100 * 4 = 176400 bytes, which gives 30434 whole seconds. A size cut to 32 bits
  // would give 6086.
  EXPECT_EQ(f.lengthSeconds, static_cast<uint32_t>((5ull << 30) / 176400));
  t->decoder.proc(0, PM_SETLANG, 1, 0);
  InfoSheet sheet;
  memset(&sheet, 0, sizeof sheet);
  ASSERT_EQ(t->decoder.proc(instance, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0), 1);
  EXPECT_STREQ(TextOf(sheet.entries[0].value), "5368709120");
  // Puts the language back to 0, because the setting outlives this instance.
  t->decoder.proc(0, PM_SETLANG, 0, 0);
  t->decoder.close(instance);
  // The codec takes over the stream given in the request: closing the decoder must close it as
  // well.
  EXPECT_TRUE(memory.closed);
}

}  // namespace
