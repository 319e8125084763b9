// vsatool convert and info: WAVE input re-written through the container, compressed input
// through the window's conversion path, what info prints, and the one-line errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/wma_plugin.h"
#include "platform/platform.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "plugins/riff_wave.h"
#include "audio/wave_reader.h"
#include "tests/unit/sparse_wave.h"
#include "tests/unit/test_util.h"
#include "tools/commands.h"
// vsatool's sources are not part of the core library; the commands are built in here.
#include "tools/convert.cpp"
#include "tools/info.cpp"

namespace {

typedef std::vector<uint8_t> Bytes;

// Byte i is (i * 37 + seed) modulo 256, so Pattern(3, 1) gives 1, 38, 75. As 37 is odd, the values
// repeat only after 256 bytes, and two seeds that differ modulo 256 differ at each position. A
// dropped, repeated or swapped stretch of samples therefore shows up in a comparison.
Bytes Pattern(size_t n, int seed) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 37 + seed);
  return d;
}

// Reads little-endian, as RIFF stores its numbers. There is no bounds check, so callers assert the
// size of the file before they index into it.
uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// The bytes 28 23 00 00 (hex) give 0x2328, which is 9000. The top byte is widened to unsigned
// before its shift, since a value of 0x80 or more moved up by 24 does not fit a signed int.
uint32_t U32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Runs a command in this process with the command name as argv[0]. The arguments are taken by
// value because argv needs writable characters that live until the command returns.
int RunTool(const char* command, std::vector<std::string> args) {
  args.insert(args.begin(), command);
  std::vector<char*> argv;
  // The pointers go into the strings themselves, so args must not grow or change after this loop.
  for (std::string& a : args) argv.push_back(&a[0]);
  // The closing null follows the convention for argv and is not counted in argc.
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  // A command other than "convert" runs info.
  return strcmp(command, "convert") == 0 ? vsa::RunConvert(argc, argv.data()) : vsa::RunInfo(argc, argv.data());
}

// ---- A stand-in for a compressed-audio decoder in the MPEG slot ----

struct StandIn {
  uint32_t language = 0;  // the last PM_SETLANG flag
  uint32_t blocks = 0;    // decode calls so far
};
StandIn g_standIn;
// Only its address matters: it serves as the nonzero instance handle.
int g_instance;

// Accepts a request only in the REQUEST_NAME state. Any other state returns 0 and leaves the
// instance slot unwritten.
int32_t StandInOpen(intptr_t instanceOut, intptr_t request) {
  if (reinterpret_cast<vsa::OpenRequest*>(request)->state != vsa::REQUEST_NAME) return 0;
  *reinterpret_cast<intptr_t*>(instanceOut) = reinterpret_cast<intptr_t>(&g_instance);
  return 1;
}
// The instance is a static variable, so there is nothing to release.
void StandInClose(intptr_t) {}
// Reports the requested frame as reached but leaves the block counter alone, so decoding carries
// on from the block it was at.
uint64_t StandInSeek(intptr_t, uint64_t frame) { return frame; }
// Three blocks of 3000 bytes, larger than the 8000-byte staging buffer together.
int32_t StandInDecode(intptr_t, intptr_t buffer, intptr_t bytesOut) {
  // The number of calls so far is the seed, so the blocks are Pattern(3000, 0), then seeds 1 and
  // 2, and the test can tell them apart.
  Bytes block = Pattern(3000, static_cast<int>(g_standIn.blocks));
  memcpy(reinterpret_cast<void*>(buffer), block.data(), block.size());
  *reinterpret_cast<uint32_t*>(bytesOut) = 3000;
  // Calls one and two return DECODE_MORE. The third returns DECODE_END together with its own 3000
  // bytes, so a caller that dropped the data arriving with the end would write 6000 bytes instead
  // of 9000.
  return ++g_standIn.blocks == 3 ? vsa::DECODE_END : vsa::DECODE_MORE;
}

// The meaning of param1 and param2 depends on the message. Init, language and name are answered
// without an instance; format, info and tags return 0 until one has been opened.
int32_t StandInProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2) {
  switch (message) {
    case vsa::PM_INIT: {
      vsa::PluginTable* t = reinterpret_cast<vsa::PluginTable*>(param1);
      // The entries are positional, so their order has to follow the declaration of DecoderOps.
      t->decoder = vsa::DecoderOps{StandInProc, StandInOpen, StandInClose, StandInSeek, StandInDecode};
      return vsa::ATTACH_DECODER;
    }
    case vsa::PM_SETLANG:
      g_standIn.language = static_cast<uint32_t>(param1);
      return 1;
    case vsa::PM_GETNAME:
      return vsa::AnswerText(param1, "Stand-in");
    case vsa::PM_GETFORMAT: {
      if (!instance) return 0;
      vsa::StreamFormat* f = reinterpret_cast<vsa::StreamFormat*>(param1);
      memset(f, 0, sizeof *f);
      f->sampleRate = 8000;
      f->bitsPerSample = 8;
      f->channels = 1;
      f->bitRate = 32000;
      f->lengthSeconds = 1;
      f->blockBytes = 3000;
      // One channel of 8 bits makes a frame one byte, so 9000 frames match the three blocks of
      // 3000. At 8000 Hz that is 1.125 seconds, given above as 1.
      f->totalFrames = 9000;
      return 1;
    }
    case vsa::PM_GETINFO: {
      if (!instance) return 0;
      vsa::InfoSheet* s = reinterpret_cast<vsa::InfoSheet*>(param1);
      vsa::SetTextValue(&s->formatName, "Stand-in Audio", vsa::TEXT_MBCS);
      s->sampleRate = 8000;
      s->entryCount = 2;
      s->entries[0].isText = 1;
      vsa::SetTextValue(&s->entries[0].value, "Someone", vsa::TEXT_MBCS);
      // The label is a printf pattern that takes the entry's value: "Artist = %s" with "Someone"
      // prints as "Artist = Someone".
      vsa::SetTextValue(&s->entries[0].label, g_standIn.language ? "Artist = %s" : "?? = %s", vsa::TEXT_MBCS);
      s->entries[1].isText = 0;
      // For an entry that is not text, this field carries the number itself, here for the %d in
      // the label.
      s->entries[1].value.text = 128;
      // The doubled percent sign prints as one, giving "Bitrate = 128 kbps (100%)".
      vsa::SetTextValue(&s->entries[1].label, g_standIn.language ? "Bitrate = %d kbps (100%%)" : "?? = %d",
                        vsa::TEXT_MBCS);
      return 1;
    }
    case vsa::PM_GETTAGS: {
      if (!instance) return 0;
      // Static storage keeps the characters valid after this function has returned.
      static const char16_t title[] = u"\u3042\U0001D11E!";  // あ, a surrogate pair, "!"
      // Each tag takes a different path: UTF-16 for the title, the multibyte encoding for the
      // artist, a null album that info prints as an empty value, and UTF-8 for the comment.
      vsa::FillTagRequest(reinterpret_cast<vsa::TagRequest*>(param2), {title, vsa::TEXT_UTF16},
                          {"Someone", vsa::TEXT_MBCS}, {nullptr, vsa::TEXT_MBCS}, {"\xE2\x99\xAA", vsa::TEXT_UTF8});
      return 1;
    }
    default:
      return 0;
  }
}
vsa::PluginProc StandInAccessor() { return StandInProc; }

class VsatoolConvertTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT as well, so a replaced plug-in or a scratch file does not carry
  // over into the next test.
  void TearDown() override {
    vsa::ResetPluginAccessors();
    for (const std::string& f : cleanup_) vsa::DeleteFileAt(f.c_str());
  }
  // Writes an input file and registers it for deletion. The write is checked with EXPECT, so the
  // path is recorded even when writing fails and left a partial file.
  std::string File(const std::string& name, const Bytes& bytes) {
    std::string path = vsa_test::ScratchPath(name);
    EXPECT_TRUE(vsa_test::WriteBytes(path, bytes));
    cleanup_.push_back(path);
    return path;
  }
  // Deletes any leftover first, so an output found afterwards was written by the call under test
  // and not by an earlier run or loop pass.
  std::string Out(const std::string& name) {
    std::string path = vsa_test::ScratchPath(name);
    vsa::DeleteFileAt(path.c_str());
    cleanup_.push_back(path);
    return path;
  }
  std::vector<std::string> cleanup_;
};

TEST_F(VsatoolConvertTest, WaveInputIsRewrittenThroughTheContainer) {
  struct Case {
    const char* label;
    const char* name;
    uint16_t tag, channels, bits;
    uint32_t subFormat;
    uint16_t wantTag;  // the writer's: integer PCM of any width plain, float extensible
    // Bytes before the samples. 46 is 12 for RIFF and WAVE, 8 + 18 for the fmt chunk and 8 for the
    // data chunk's header; the extensible fmt payload of 40 bytes makes it 68.
    size_t header;
  };
  const Case cases[] = {
      {"16-bit stereo", "in16.wav", 1, 2, 16, 1, 1, 46},
      {"24-bit extensible", "in24.wav", 0xFFFE, 2, 24, 1, 1, 46},
      {"plain float", "inf.WAV", 3, 2, 32, 1, 0xFFFE, 68},
      {"WAVE under another name", "in16.dat", 1, 2, 16, 1, 1, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A thousand frames: 4000 bytes for 16-bit stereo, 6000 for 24-bit and 8000 for float.
    const Bytes data = Pattern(c.channels * (c.bits / 8) * 1000, c.bits);
    const Bytes file = vsa_test::MakeWave(c.tag, c.channels, 44100, c.bits, data, c.subFormat);
    const std::string in = File(c.name, file);
    const std::string out = Out("converted.wav");
    ASSERT_EQ(RunTool("convert", {in, out}), 0);
    const Bytes written = vsa_test::ReadBytes(out);
    // This has to be an ASSERT, since the fixed offsets read below rely on the file being long
    // enough.
    ASSERT_EQ(written.size(), c.header + data.size());
    // The RIFF size leaves out its own tag and size field: a file of 4046 bytes stores 4038.
    EXPECT_EQ(U32(written, 4), written.size() - 8);
    EXPECT_EQ(U16(written, 20), c.wantTag);
    EXPECT_EQ(U16(written, 22), c.channels);
    EXPECT_EQ(U32(written, 24), 44100u);
    EXPECT_EQ(U16(written, 34), c.bits);
    if (c.wantTag == 0xFFFE) {
      EXPECT_EQ(U32(written, 44), 3u);  // float sub-format
    }
    // The data chunk's size is the last field before the samples, whichever header was written.
    EXPECT_EQ(U32(written, c.header - 4), data.size());
    EXPECT_TRUE(Bytes(written.begin() + c.header, written.end()) == data);
    EXPECT_TRUE(vsa_test::ReadBytes(in) == file) << "the input is never changed";
  }
}

TEST_F(VsatoolConvertTest, CompressedInputGoesThroughTheDecoder) {
  vsa::SetPluginAccessor(vsa::SLOT_MPEG, StandInAccessor);
  g_standIn = StandIn();
  const std::string in = File("song.MP3", Pattern(100, 1));
  const std::string out = Out("song.wav");
  ASSERT_EQ(RunTool("convert", {in, out}), 0);
  const Bytes written = vsa_test::ReadBytes(out);
  ASSERT_EQ(written.size(), 46u + 9000);
  EXPECT_EQ(U32(written, 42), 9000u);
  // Block 2 covers sample bytes 6000 to 8999, so the 8000-byte limit of the staging buffer falls
  // inside it. Bytes lost or repeated when the buffer is emptied would show there.
  for (uint32_t b = 0; b < 3; ++b)
    EXPECT_TRUE(Bytes(written.begin() + 46 + b * 3000, written.begin() + 46 + (b + 1) * 3000) ==
                Pattern(3000, static_cast<int>(b)))
        << "block " << b;
  // No further decode call may follow DECODE_END.
  EXPECT_EQ(g_standIn.blocks, 3u);
}

TEST_F(VsatoolConvertTest, InfoPrintsTheDecodersAnswersInEnglish) {
  const Bytes data = Pattern(4000, 2);
  const std::string wave = File("info.wav", vsa_test::MakeWave(1, 2, 44100, 16, data));
  testing::internal::CaptureStdout();
  ASSERT_EQ(RunTool("info", {wave}), 0);
  std::string text = testing::internal::GetCapturedStdout();
  // Derived from the input: 4000 bytes at 4 per frame are 1000 frames, and 44100 * 2 * 16 is
  // 1411200 bit/s. The newline in each string keeps "channels = 2" from matching a longer number.
  for (const char* line : {"decoder: Liner PCM\n", "  sample rate = 44100 Hz\n", "  bits per sample = 16\n",
                           "  channels = 2\n", "  bit rate = 1411200 bit/s\n", "  total frames = 1000\n",
                           "  block bytes = 44100\n", "  format name = Linear PCM\n", "  DataSize = 4000 [byte]\n",
                           "tags: none\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;

  vsa::SetPluginAccessor(vsa::SLOT_MPEG, StandInAccessor);
  g_standIn = StandIn();
  const std::string mp3 = File("tagged.mp3", Pattern(10, 3));
  testing::internal::CaptureStdout();
  ASSERT_EQ(RunTool("info", {mp3}), 0);
  text = testing::internal::GetCapturedStdout();
  // The title's surrogate pair must become the single four-byte sequence F0 9D 84 9E, not two
  // separately encoded halves.
  for (const char* line : {"decoder: Stand-in\n", "  format name = Stand-in Audio\n", "  Artist = Someone\n",
                           "  Bitrate = 128 kbps (100%)\n", "  title = \xE3\x81\x82\xF0\x9D\x84\x9E!\n",
                           "  artist = Someone\n", "  album = \n", "  comment = \xE2\x99\xAA\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
  EXPECT_EQ(g_standIn.language, 0u) << "the plug-ins are back in Japanese afterwards";
  EXPECT_EQ(g_standIn.blocks, 0u) << "info decodes nothing";
}

// The built-in MPEG audio plug-in: the PCM of the frame layer's own decoding, and the tags
// as UTF-8 (UTF-16 from ID3v2, Shift-JIS from ID3v1).
TEST_F(VsatoolConvertTest, Mp3ConvertsToTheDecodersPcmAndInfoShowsItsTags) {
  const Bytes frames = vsa_test::ReadBytes(vsa_test::SourcePath("tests/fixtures/mpeg/m1_44k_stereo.mp3"));
  ASSERT_FALSE(frames.empty());
  // An ID3v2.3 header whose last four bytes give a tag size of 27, not counting these 10 bytes.
  Bytes file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 27};
  // A title frame: 10 bytes of header with payload size 7, then encoding 1 (UTF-16), the byte
  // order mark FF FE, U+3042 and "!", both low byte first.
  const uint8_t title[] = {'T', 'I', 'T', '2', 0, 0, 0, 7, 0, 0, 1, 0xFF, 0xFE, 0x42, 0x30, '!', 0};
  file.insert(file.end(), title, title + sizeof title);
  // Header and title frame take 10 + 17 = 27 bytes; ten zeros of padding bring the tag to the
  // declared 10 + 27 = 37, where the audio must start.
  file.resize(37, 0);
  file.insert(file.end(), frames.begin(), frames.end());
  // An ID3v1 tag is the last 128 bytes of a file, with the artist at offset 33 and the comment at
  // 97. Its title and album stay zero, so the title can come only from the ID3v2 tag.
  Bytes v1 = {'T', 'A', 'G'};
  v1.resize(128, 0);
  memcpy(v1.data() + 33, "\x83\x65\x83\x58\x83\x67", 6);  // Shift-JIS katakana
  memcpy(v1.data() + 97, "plain", 5);
  file.insert(file.end(), v1.begin(), v1.end());
  const std::string in = File("song.mp3", file);
  const std::string out = Out("song.wav");
  ASSERT_EQ(RunTool("convert", {in, out}), 0);
  const Bytes written = vsa_test::ReadBytes(out);
  // The reference is decoded from the bare frames, so the sizes agree only if the conversion skips
  // the tags at both ends.
  const Bytes pcm = vsa_test::DecodeMpegFrames(frames, 0);
  ASSERT_GT(pcm.size(), 0u);
  ASSERT_EQ(written.size(), 46u + pcm.size());
  EXPECT_EQ(U16(written, 22), 2);
  EXPECT_EQ(U32(written, 24), 44100u);
  EXPECT_TRUE(Bytes(written.begin() + 46, written.end()) == pcm);

  testing::internal::CaptureStdout();
  ASSERT_EQ(RunTool("info", {in}), 0);
  const std::string text = testing::internal::GetCapturedStdout();
  // "Title" and "title" are separate lines: the capitalised one is laid out like the plug-in's
  // info entries, the lower-case one like the tag list.
  std::vector<std::string> lines = {"decoder: MPEG1/2-Audio\n", "  format name = MPEG-1 Audio Layer 3\n",
                                    "  Title = \xE3\x81\x82!\n", "  title = \xE3\x81\x82!\n",
                                    "  comment = plain\n", "  album = \n"};
#ifndef _WIN32
  // The six Shift-JIS bytes of the artist come out as nine in UTF-8, three for each character; 83
  // 65, for example, becomes E3 83 86.
  lines.push_back("  artist = \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\n");
  lines.push_back("  Artist = \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\n");
#endif
  for (const std::string& line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
}

// Layers I and II through the same plug-in: .mp1 and .mp2 files convert to the frame
// layer's own PCM.
TEST_F(VsatoolConvertTest, Mp1AndMp2ConvertToTheDecodersPcm) {
  struct Case {
    const char* source;
    const char* name;
    uint16_t channels;
    uint32_t rate;
  } cases[] = {
      {"tests/fixtures/mpeg/l2_m1_44k_joint_64.mp2", "joint.mp2", 2, 44100},
      {"tests/fixtures/mpeg/l2_m2_22k_ffmpeg_48.mp2", "lsf.mp2", 1, 22050},
      {"tests/data/mpeg-compliance/l1-fl1.bit", "joint.mp1", 2, 32000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frames = vsa_test::ReadBytes(vsa_test::SourcePath(c.source));
    ASSERT_FALSE(frames.empty());
    const std::string in = File(c.name, frames);
    // The suffix is added to the whole name, as in joint.mp2.wav, so joint.mp2 and joint.mp1 get
    // separate outputs.
    const std::string out = Out(std::string(c.name) + ".wav");
    ASSERT_EQ(RunTool("convert", {in, out}), 0);
    const Bytes written = vsa_test::ReadBytes(out);
    const Bytes pcm = vsa_test::DecodeMpegFrames(frames, 0);
    ASSERT_GT(pcm.size(), 0u);
    ASSERT_EQ(written.size(), 46u + pcm.size());
    EXPECT_EQ(U16(written, 22), c.channels);
    EXPECT_EQ(U32(written, 24), c.rate);
    EXPECT_TRUE(Bytes(written.begin() + 46, written.end()) == pcm);
  }
}

TEST_F(VsatoolConvertTest, ErrorsAreOneLineAndExitCodeOne) {
  const Bytes pcm = Pattern(400, 4);
  const std::string wave = File("good.wav", vsa_test::MakeWave(1, 2, 44100, 16, pcm));
  // Well formed as a WAVE file, but with a format tag that both commands must refuse.
  const std::string ac3 = File("ac3.wav", vsa_test::MakeWave(0x2000, 2, 48000, 16, pcm));
  const std::string list = File("list.m3u", Pattern(30, 5));
  const std::string missing = vsa_test::ScratchPath("no-such-input.wav");
  const Bytes kept = {'k', 'e', 'e', 'p'};
  // Exists before the calls and serves as the output of most failing conversions, so its four
  // bytes show whether one of them touched it.
  const std::string out = File("kept.wav", kept);
  struct Case {
    const char* command;
    std::vector<std::string> args;
  };
  // In order: too few arguments, too many, an output name ending in .bmp, the same file as input
  // and output, a missing input, a refused format and a playlist; then info with no argument and
  // with three of those inputs.
  const Case cases[] = {
      {"convert", {wave}},
      {"convert", {wave, out, out}},
      {"convert", {wave, vsa_test::ScratchPath("out.bmp")}},
      {"convert", {out, out}},
      {"convert", {missing, out}},
      {"convert", {ac3, out}},
      {"convert", {list, out}},
      {"info", {}},
      {"info", {missing}},
      {"info", {list}},
      {"info", {ac3}},
  };
  for (const Case& c : cases) {
    std::string call = c.command;
    for (const std::string& a : c.args) call += " " + a;
    SCOPED_TRACE(call);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Both captures are open here, so this is an EXPECT: leaving the test now would keep them open
    // for later tests.
    EXPECT_EQ(RunTool(c.command, c.args), 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
    ASSERT_FALSE(error.empty());
    // The first newline must also be the last character, which rules out a second line as well as
    // a missing line end.
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
    EXPECT_EQ(error.compare(0, 9, "vsatool: "), 0) << error;
    // Read as unsigned, because with a signed char a byte of 0x80 or more would be negative and
    // pass the check.
    for (unsigned char ch : error) EXPECT_LT(ch, 0x80) << "English only: " << error;
    EXPECT_TRUE(vsa_test::ReadBytes(out) == kept) << "a failed call leaves the output alone";
  }
  EXPECT_FALSE(vsa::FileExists(vsa_test::ScratchPath("out.bmp").c_str()));
}

// Past the plain header's limit convert writes RF64 (the limit lowered for a small file):
// every byte of the stream, a ds64 with its sizes, and the file reads back as it was.
TEST_F(VsatoolConvertTest, ConvertWritesTheWholeStreamAsRf64PastTheLimit) {
  const Bytes data = Pattern(60000, 4);
  const std::string in = File("long-in.wav", vsa_test::MakeWave(1, 2, 44100, 16, data));
  // Runs once with the default reserve threshold and once with 1000, which this stream exceeds.
  // Both must give the same file layout.
  for (uint64_t reserveFrom : {vsa::WAVE_RESERVE_FROM_BYTES, uint64_t(1000)}) {
    SCOPED_TRACE(reserveFrom);
    const std::string out = Out("long-out.wav");
    // The limits are global to the writer. They are put back before the first ASSERT, so a failure
    // cannot leave them lowered for other tests.
    vsa::SetWaveWriterLimits(30000, reserveFrom);
    testing::internal::CaptureStderr();
    const int rc = RunTool("convert", {in, out});
    const std::string error = testing::internal::GetCapturedStderr();
    vsa::SetWaveWriterLimits(vsa::WAVE_PLAIN_MOST_RIFF_SIZE, vsa::WAVE_RESERVE_FROM_BYTES);
    ASSERT_EQ(rc, 0) << error;
    EXPECT_EQ(error, "");
    const Bytes written = vsa_test::ReadBytes(out);
    // 82 is 12 for RF64 and WAVE, 8 + 28 for ds64, 8 + 18 for fmt and 8 for the data chunk's
    // header.
    ASSERT_EQ(written.size(), 82u + data.size());
    EXPECT_EQ(memcmp(written.data(), "RF64", 4), 0);
    EXPECT_EQ(memcmp(written.data() + 12, "ds64", 4), 0);
    EXPECT_EQ(U32(written, 28), data.size());  // the low word of ds64's data size
    EXPECT_TRUE(Bytes(written.begin() + 82, written.end()) == data);
    vsa::WaveFileReader r;
    ASSERT_TRUE(vsa::OpenWaveFile(&r, out.c_str()));
    EXPECT_EQ(r.dataHeld, data.size());
    vsa::CloseWaveFile(&r);
    // And info reads it, as any other file.
    testing::internal::CaptureStdout();
    ASSERT_EQ(RunTool("info", {out}), 0);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("  total frames = 15000\n"), std::string::npos) << text;
  }
}

// Sizes and counts past 2^31 and 2^32 as they are: a sparse 2.5 GiB WAVE, an RF64 of
// 5 GiB, and a WAVE whose data size is unknown (0xFFFFFFFF).
TEST_F(VsatoolConvertTest, InfoPrintsLongFilesWhole) {
  // At 4 bytes per frame, 2.5 GiB is 2684354560 / 4 = 671088640 frames. Divided by 44100 that is
  // about 15217.4 seconds, and the length is cut to whole seconds: the 5 GiB case is about 30434.9
  // and prints 30434.
  struct Case {
    const char* label;
    vsa_test::SparseHeader header;
    uint64_t frames;
    const char* lines[3];
  } cases[] = {
      {"2.5 GiB", vsa_test::SPARSE_PLAIN, (2560ull << 20) / 4,
       {"  total frames = 671088640\n", "  length = 15217 s\n", "  DataSize = 2684354560 [byte]\n"}},
      {"5 GiB RF64", vsa_test::SPARSE_RF64, (5ull << 30) / 4,
       {"  total frames = 1342177280\n", "  length = 30434 s\n", "  DataSize = 5368709120 [byte]\n"}},
      {"unknown size", vsa_test::SPARSE_PLAIN_UNKNOWN, 441000,
       {"  total frames = 441000\n", "  length = 10 s\n", "  DataSize = 1764000 [byte]\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vsa_test::SparseWave wave;
    wave.header = c.header;
    wave.frames = c.frames;
    const std::string path = Out("long-info.wav");
    ASSERT_TRUE(vsa_test::MakeSparseWave(path, wave));
    testing::internal::CaptureStdout();
    ASSERT_EQ(RunTool("info", {path}), 0);
    const std::string text = testing::internal::GetCapturedStdout();
    for (const char* line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
    // Catches a value printed through a signed 32-bit type, where 2684354560 would appear as
    // -1610612736.
    EXPECT_EQ(text.find("= -"), std::string::npos) << text;
  }
}

// A file no decoder takes says why in the reader's words, as render and spectrogram do.
TEST_F(VsatoolConvertTest, RefusedWaveFilesSayWhy) {
  Bytes noData;
  vsa_test::PutTag(noData, "RIFF");
  // 28 counts "WAVE" (4), the fmt chunk's header (8) and its payload (16), so the RIFF size is
  // right and the absent data chunk is the only thing to report.
  vsa_test::PutU32(noData, 28);
  vsa_test::PutTag(noData, "WAVE");
  vsa_test::PutTag(noData, "fmt ");
  vsa_test::PutU32(noData, 16);
  const Bytes canonical = vsa_test::MakeWave(1, 1, 8000, 16, Bytes(2));
  // In a canonical header the fmt payload follows the 12-byte RIFF header and the 8-byte chunk
  // header, so it occupies bytes 20 to 35.
  noData.insert(noData.end(), canonical.begin() + 20, canonical.begin() + 36);  // its fmt payload
  const std::string path = File("nodata.wav", noData);
  for (const char* command : {"info", "convert"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {path};
    // Convert needs an output path as well; without it the call would fail on the argument count
    // and not on the file.
    if (strcmp(command, "convert") == 0) args.push_back(Out("nodata-out.wav"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunTool(command, args), 1);
    const std::string error = testing::internal::GetCapturedStderr();
    // The whole text is compared, so the path, the reason and the single newline must all match.
    EXPECT_EQ(error, "vsatool: cannot use as a WAVE file: " + path + ": no data chunk\n");
  }
}

#ifdef _WIN32
// An accessor that yields no plug-in procedure, leaving the slot without a decoder.
vsa::PluginProc NoRuntime() { return nullptr; }
#endif

TEST_F(VsatoolConvertTest, WindowsMediaWithoutTheRuntimeSaysSoInOneLine) {
#ifdef _WIN32
  vsa::SetPluginAccessor(vsa::SLOT_WMA, NoRuntime);  // as on a system without wmvcore.dll
  const char* want = "Windows Media runtime";
#else
  vsa::SetPluginAccessor(vsa::SLOT_WMA, vsa::WmaPlugin);  // the native build's own
  const char* want = "not supported in this build";
#endif
  const std::string wma = File("song.wma", Pattern(64, 6));
  for (const char* command : {"info", "convert"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {wma};
    if (strcmp(command, "convert") == 0) args.push_back(Out("song.wav"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunTool(command, args), 1);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
    EXPECT_NE(error.find(want), std::string::npos) << error;
    // The message must name the input file as well as the reason, for info and convert alike.
    EXPECT_NE(error.find(wma), std::string::npos) << error;
  }
  vsa::SetPluginAccessor(vsa::SLOT_WMA, vsa::WmaPlugin);
}

}  // namespace
