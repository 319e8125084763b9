// The plug-in registry: codec table, Shift-JIS separator search, decoder choice, the
// temporary name and the conversion loop.
#include "host/conversion.h"
#include "host/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis_state.h"
#include "tests/unit/test_util.h"

using namespace vsa;

namespace {

typedef std::vector<uint8_t> Bytes;

// Byte i is i * 29 + seed cut to eight bits, so Pattern(3, 1) gives 1, 30, 59. As 29 is odd the
// bytes repeat after 256 and not sooner, which makes a shifted or doubled piece visible.
// StandInDecode uses the same formula with seed 0.
Bytes Pattern(size_t n, int seed = 0) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 29 + seed);
  return d;
}

// Reads a little-endian 32-bit size field out of a written file. Nothing checks the range: at + 4
// must not pass the end of b. The top byte is widened to unsigned before its shift, since a byte
// of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t U32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// ---- A stand-in decoder, attached in the decoder slots the real ones will fill ----

struct StandIn {
  uint32_t rate = 8000;
  uint16_t bits = 8, channels = 1;
  uint32_t sampleType = SAMPLE_PLAIN;
  // The block size told to the host in PM_GETFORMAT. StandInDecode writes emitBytes, not this, so
  // the tests keep emitBytes no larger than blockBytes.
  uint32_t blockBytes = 1000;
  uint32_t emitBytes = 1000;  // bytes each block delivers
  uint32_t blocks = 3;        // the last one comes with DECODE_END
  bool endless = false;       // never ends (the host must stop)
  // Seen by the stand-in:
  uint32_t requestState = 0;
  // One byte more than the eight that StandInOpen copies, so the name stays terminated even when
  // all eight are used.
  char codecName[9] = {};
  std::string name;
  int opens = 0, closes = 0;
  // The copy of the services handed over at PM_INIT, kept so that a test can see what the host
  // offers its plug-ins.
  HostServices host = {};
  std::vector<std::string> log;  // "init N" / "exit N" by slot
};
// The one state shared by the tests and the plug-in callbacks, which are plain functions with no
// other way to reach a test's settings. The fixture's SetUp resets it, so counts and the log start
// fresh in each test.
StandIn g_standIn;

// One opened decoder. A handle of 0 means the decoder was opened by name and has no container
// stream to close; block counts the blocks delivered so far.
struct StandInInstance {
  StreamOps stream;
  intptr_t handle;
  uint32_t block;
};

// Records what the host asked for, then hands back a new instance through the pointer carried in
// instanceOut. The instance is zeroed when created, so stream and handle stay empty unless the
// request brings an open stream.
int32_t StandInOpen(intptr_t instanceOut, intptr_t requestWord) {
  OpenRequest* r = reinterpret_cast<OpenRequest*>(requestWord);
  g_standIn.requestState = r->state;
  memcpy(g_standIn.codecName, r->codecName, 8);
  // A std::string must not be built from a null pointer, so a request without a name is recorded
  // as an empty one.
  g_standIn.name = TextOf(r->name) ? TextOf(r->name) : "";
  StandInInstance* inst = new StandInInstance();
  // With REQUEST_STREAM the decoder takes over the open container stream, and StandInClose has to
  // close it.
  if (r->state == REQUEST_STREAM) {
    inst->stream = r->stream;
    inst->handle = r->handle;
  }
  ++g_standIn.opens;
  *reinterpret_cast<intptr_t*>(instanceOut) = reinterpret_cast<intptr_t>(inst);
  return 1;
}

// Ends what StandInOpen began: closes the container stream if one was taken over, counts the close
// and frees the instance. The stream goes first because its operations are kept in the instance.
void StandInClose(intptr_t instance) {
  StandInInstance* inst = reinterpret_cast<StandInInstance*>(instance);
  if (!inst) return;
  if (inst->handle) inst->stream.close(inst->handle);
  ++g_standIn.closes;
  delete inst;
}

uint64_t StandInSeek(intptr_t, uint64_t frame) { return frame; }

// Fills one block and reports its size. The pattern runs on from block to block: with 1000 bytes
// each, block 1 starts at index 1000, and 1000 * 29 cut to eight bits is 72, the same as
// Pattern(2000)[1000]. The whole output can therefore be checked as one run.
int32_t StandInDecode(intptr_t instance, intptr_t buffer, intptr_t bytesOut) {
  StandInInstance* inst = reinterpret_cast<StandInInstance*>(instance);
  uint8_t* out = reinterpret_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < g_standIn.emitBytes; ++i) out[i] = static_cast<uint8_t>((inst->block * g_standIn.emitBytes + i) * 29);
  *reinterpret_cast<uint32_t*>(bytesOut) = g_standIn.emitBytes;
  ++inst->block;
  // The count has already gone up, so with blocks = 3 the third call returns DECODE_END together
  // with its data. The host must write that block before it stops. With endless set the end is
  // never told.
  return !g_standIn.endless && inst->block >= g_standIn.blocks ? DECODE_END : DECODE_MORE;
}

// The messages do not say which slot they are meant for, so each slot gets its own instance of
// this function and the log can name it. What param1 and param2 point to depends on the message.
template <int Slot>
int32_t StandInProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2) {
  switch (message) {
    // The operations are filled in and ATTACH_DECODER is returned whatever the slot is.
    case PM_INIT: {
      PluginTable* t = reinterpret_cast<PluginTable*>(param1);
      t->decoder.proc = StandInProc<Slot>;
      t->decoder.open = StandInOpen;
      t->decoder.close = StandInClose;
      t->decoder.seek = StandInSeek;
      t->decoder.decode = StandInDecode;
      g_standIn.host = *reinterpret_cast<const HostServices*>(param2);
      g_standIn.log.push_back("init " + std::to_string(Slot));
      return ATTACH_DECODER;
    }
    case PM_EXIT:
      g_standIn.log.push_back("exit " + std::to_string(Slot));
      return 1;
    case PM_GETFORMAT: {
      // A format belongs to an opened decoder; without an instance there is nothing to describe.
      if (!instance) return 0;
      StreamFormat* f = reinterpret_cast<StreamFormat*>(param1);
      memset(f, 0, sizeof *f);
      f->sampleRate = g_standIn.rate;
      f->bitsPerSample = g_standIn.bits;
      f->channels = g_standIn.channels;
      f->blockBytes = g_standIn.blockBytes;
      f->sampleType = g_standIn.sampleType;
      // The length of 7 and the channel mask of 4 are fixed marks, which the OpenDecoder test
      // looks for in DecodedFormat.
      f->lengthSeconds = 7;
      f->channelMask = 4;
      return 1;
    }
    // A message not handled above, PM_QUERY and PM_GETNAME among them, is answered with 0.
    default:
      return 0;
  }
}

// Gives SetPluginAccessor a plain function for the slot; calling it yields that slot's own
// StandInProc.
template <int Slot>
PluginProc StandInAccessor() {
  return StandInProc<Slot>;
}
// The accessor of a plug-in whose runtime is absent: there is an accessor, but it has no procedure
// to give.
PluginProc NoPlugin() { return nullptr; }

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset and the accessor come before RegisterPlugins, because registering sends PM_INIT,
    // which writes to the log and to host. A later reset would wipe both.
    g_standIn = StandIn();
    SetPluginAccessor(SLOT_MPEG, StandInAccessor<SLOT_MPEG>);
    RegisterPlugins();
  }
  void TearDown() override {
    SetConversionPump(nullptr);
    UnregisterPlugins();
    ResetPluginAccessors();
    for (const std::string& f : cleanup_) DeleteFileAt(f.c_str());
  }
  // Writes an input file and notes it for removal. EXPECT_TRUE is used because the ASSERT macros
  // return without a value and cannot stand in a function that returns a string.
  std::string File(const std::string& name, const Bytes& bytes) {
    std::string path = vsa_test::ScratchPath(name);
    EXPECT_TRUE(vsa_test::WriteBytes(path, bytes));
    cleanup_.push_back(path);
    return path;
  }
  // Names an output file that does not exist yet. Deleting a leftover first keeps a test from
  // reading an older result as its own.
  std::string Out(const std::string& name) {
    std::string path = vsa_test::ScratchPath(name);
    DeleteFileAt(path.c_str());
    cleanup_.push_back(path);
    return path;
  }
  std::vector<std::string> cleanup_;
};

// Besides case, the list pins down that whole names are compared: "mp", "mp3x" and "flac " with
// its trailing blank each differ from a known name by one character and must give -1. An empty or
// null name gives -1 as well.
TEST_F(RegistryTest, CodecTableIgnoresCase) {
  struct Case {
    const char* name;
    int32_t id;
  };
  const Case cases[] = {{"L_PCM", 9}, {"l_pcm", 9}, {"wav", 21}, {"WAV", 21}, {"mp3", 1}, {"MP3", 1}, {"mp2", 1},
                        {"mp1", 1},   {"mpa", 1},   {"ogg", 3},  {"wma", 2},  {"wmv", 2},  {"ASF", 2}, {"flac", 8},
                        {"fla", 8},   {"m3u", 99},  {"DMP", 99}, {"spl", 99}, {"rmp", -1}, {"ac3", -1},
                        {"dts", -1},  {"", -1},     {"mp", -1},  {"mp3x", -1}, {"flac ", -1}};
  for (const Case& c : cases) EXPECT_EQ(LookupCodec(c.name), c.id) << '"' << c.name << '"';
  EXPECT_EQ(LookupCodec(nullptr), -1);
}

// The host's row of each plug-in and what the plug-in says of itself must agree, or the
// host would open files with a plug-in that does not serve them.
TEST(CodecTableTest, EveryRowAgreesWithThePluginItAttaches) {
  size_t count = 0;
  const CodecRow* rows = CodecRows(&count);
  // The table has one row more than there are slots, which is why the slot check below is limited
  // to i < SLOT_COUNT.
  ASSERT_EQ(count, static_cast<size_t>(SLOT_COUNT) + 1);
  int asked = 0;
  for (size_t i = 0; i < count; ++i) {
    const CodecRow& row = rows[i];
    SCOPED_TRACE(row.name);
    // Every name leads back to its own row.
    for (const char* p = row.names; *p;) {
      // The names of a row are joined by colons. Each turn cuts out the piece up to the next
      // colon, or up to the end of the string for the last one.
      const char* end = strchr(p, ':');
      const std::string name(p, end ? static_cast<size_t>(end - p) : strlen(p));
      EXPECT_EQ(LookupCodec(name.c_str()), row.id) << name;
      if (!end) break;
      p = end + 1;
    }
    // SlotForCodec is asked just for rows that have a slot and a codec id other than none and
    // WAVE.
    if (i < static_cast<size_t>(SLOT_COUNT) && row.id != CODEC_NONE && row.id != CODEC_WAVE) {
      EXPECT_EQ(SlotForCodec(row.id), static_cast<int>(i));
    }
    PluginProc proc = row.entry ? row.entry() : nullptr;
    if (!proc) continue;  // the WMA runtime is not there on every system
    ++asked;
    PluginIdentity identity = {};
    ASSERT_EQ(proc(0, PM_QUERY, reinterpret_cast<intptr_t>(&identity), 0), 1);
    EXPECT_EQ(identity.signature, PLUGIN_SIGNATURE);
    EXPECT_EQ(identity.kind, row.kind);
    TextValue name = {};
    ASSERT_EQ(proc(0, PM_GETNAME, reinterpret_cast<intptr_t>(&name), 0), 1);
    EXPECT_STREQ(TextOf(name), row.name);
    // A row without names is never chosen by extension, so there is no list to compare.
    if (!*row.names) continue;
    TextValue ext = {};
    ASSERT_EQ(proc(0, PM_GETEXT, reinterpret_cast<intptr_t>(&ext), 0), 1);
    for (const char* p = row.names; *p;) {
      const char* end = strchr(p, ':');
      const std::string one(p, end ? static_cast<size_t>(end - p) : strlen(p));
      // The check goes one way: each name in the host's row must be in the plug-in's own list,
      // while the plug-in may list more.
      EXPECT_TRUE(ListHasName(TextOf(ext), one.c_str())) << one << " is not in " << TextOf(ext);
      if (!end) break;
      p = end + 1;
    }
  }
  // Rows without a procedure are skipped above, so this lower bound keeps the test from passing
  // when hardly any plug-in was asked.
  EXPECT_GE(asked, 6);
}

// An Ogg page (checksum left 0: the choice of decoder does not read it).
Bytes OggPage(bool begins, uint32_t serial, const std::string& packet) {
  // The sixth byte holds the page flags; 2 marks the first page of a stream. OggPage(true, ...)
  // thus announces a stream and OggPage(false, ...) carries its later data.
  Bytes p = {'O', 'g', 'g', 'S', 0, static_cast<uint8_t>(begins ? 2 : 0)};
  p.resize(14, 0);
  // The serial number takes bytes 14 to 17, lowest byte first. It tells the streams of one file
  // apart, so the cases give video and audio different numbers.
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(serial >> (8 * i)));
  p.resize(26, 0);
  p.push_back(1);
  // One segment holds the whole packet, so its size must stay below 255: a value of 255 would mean
  // that the packet goes on in another segment.
  p.push_back(static_cast<uint8_t>(packet.size()));
  p.insert(p.end(), packet.begin(), packet.end());
  return p;
}

TEST(CodecTableTest, AnOggFileIsVorbisOrFlacByItsFirstAudioStream) {
  // The literal is split after \x7f because the F of FLAC is a hex digit and would be read as part
  // of the escape. The length is given because the bytes contain NULs, at which the string would
  // otherwise end.
  const std::string flacId("\x7f" "FLAC\x01\x00\x00\x01", 9);
  const std::string vorbisId("\x01vorbis\x00\x00\x00\x00", 11);
  const std::string theoraId("\x80theora\x03\x02", 9);
  struct Case {
    const char* label;
    std::vector<Bytes> pages;
    int32_t id;
  };
  const Case cases[] = {
      {"Ogg FLAC", {OggPage(true, 1, flacId), OggPage(false, 1, "x")}, CODEC_FLAC},
      {"Vorbis", {OggPage(true, 1, vorbisId)}, CODEC_VORBIS},
      {"video, then FLAC", {OggPage(true, 7, theoraId), OggPage(true, 8, flacId)}, CODEC_FLAC},
      {"video, then Vorbis, then FLAC", {OggPage(true, 7, theoraId), OggPage(true, 8, vorbisId), OggPage(true, 9, flacId)},
       CODEC_VORBIS},
      {"FLAC after the first data page is not looked for", {OggPage(true, 7, theoraId),
                                                             OggPage(false, 7, "data"), OggPage(true, 8, flacId)},
       CODEC_VORBIS},
      {"not Ogg at all", {Bytes(100, 'x')}, CODEC_VORBIS},
      {"empty", {}, CODEC_VORBIS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes;
    for (const Bytes& p : c.pages) bytes.insert(bytes.end(), p.begin(), p.end());
    // Each case overwrites the same path, and the "empty" case writes a file of no bytes.
    const std::string path = vsa_test::ScratchPath("choice.oga");
    ASSERT_TRUE(vsa_test::WriteBytes(path, bytes));
    // The second argument is the codec already chosen by extension. It is the answer whenever the
    // content does not lead to FLAC, as with the plain and the empty file.
    EXPECT_EQ(CodecOfFile(path.c_str(), CODEC_VORBIS), c.id);
    EXPECT_EQ(CodecOfFile(path.c_str(), CODEC_MPEG), CODEC_MPEG) << "only Ogg files are looked into";
    DeleteFileAt(path.c_str());
  }
  EXPECT_EQ(LookupCodec("oga"), CODEC_VORBIS);
}

TEST(TempWaveNameTest, ComposedInTheProgramsOwnFolder) {
  LocalTime t = {2024, 3, 7, 9, 5, 2};
  char out[512];
  // Folders 表 and ソフト: both hold the trail byte 0x5C.
  ASSERT_EQ(ComposeTempWaveName("C:\\\x95\x5C\\\x83\x5C\x83\x74\x83\x67\\vsa.exe", '\\', kCodePageShiftJis, t, out, sizeof out), 1);
  EXPECT_STREQ(out, "C:\\\x95\x5C\\\x83\x5C\x83\x74\x83\x67\\20240307090502.wav");
  // Here the last 0x5C byte is the second half of a character, not a separator. A search byte by
  // byte would stop there and keep the character as a folder; the right cut is after "D:\".
  ASSERT_EQ(ComposeTempWaveName("D:\\\x95\x5C", '\\', kCodePageShiftJis, t, out, sizeof out), 1);
  EXPECT_STREQ(out, "D:\\20240307090502.wav");
  ASSERT_EQ(ComposeTempWaveName("/opt/vsa/vsatool", '/', kCodePageUtf8, t, out, sizeof out), 1);
  EXPECT_STREQ(out, "/opt/vsa/20240307090502.wav");
  // Without a separator there is no folder to put the name in, so the call fails.
  EXPECT_EQ(ComposeTempWaveName("vsa.exe", '\\', kCodePageShiftJis, t, out, sizeof out), 0);
  // Size limits: the name and its NUL must fit.
  EXPECT_EQ(ComposeTempWaveName("C:\\v", '\\', kCodePageShiftJis, t, out, 22), 1);
  // The folder "C:\" takes 3 bytes, the fourteen digits with ".wav" take 18 and the NUL 1, so 22
  // bytes are just enough and 21 are not.
  EXPECT_EQ(ComposeTempWaveName("C:\\v", '\\', kCodePageShiftJis, t, out, 21), 0);
  // 18 bytes would hold the bare file name, but the folder's separator and the NUL bring the need
  // to 20.
  EXPECT_EQ(ComposeTempWaveName("\\v", '\\', kCodePageShiftJis, t, out, 18), 0);
}

TEST_F(RegistryTest, ReservedNamesNeverReplaceAFileAndFallBackToTheTempFolder) {
  LocalTime t = {2031, 12, 31, 23, 59, 58};
  const std::string program = vsa_test::ScratchPath("vsa.exe");
  char first[512], second[512], third[512];
  const std::string expected = vsa_test::ScratchPath("20311231235958.wav");
  // Occupies the name that this time would give, so the first reservation has to move on to "-1".
  ASSERT_TRUE(vsa_test::WriteBytes(expected, Bytes{'k', 'e', 'e', 'p'}));
  cleanup_.push_back(expected);
  ASSERT_EQ(ReserveTempWaveName(program.c_str(), t, first, sizeof first), 1);
  cleanup_.push_back(first);
  EXPECT_EQ(std::string(first), vsa_test::ScratchPath("20311231235958-1.wav"));
  // The time is the same again. The first reservation left an empty file under "-1", and that file
  // is what pushes this one to "-2".
  ASSERT_EQ(ReserveTempWaveName(program.c_str(), t, second, sizeof second), 1);
  cleanup_.push_back(second);
  EXPECT_EQ(std::string(second), vsa_test::ScratchPath("20311231235958-2.wav"));
  EXPECT_EQ(vsa_test::ReadBytes(expected), (Bytes{'k', 'e', 'e', 'p'})) << "the existing file is untouched";
  EXPECT_TRUE(vsa_test::ReadBytes(first).empty());

  // A folder that cannot take the file: the name goes to the temporary folder.
  const std::string closed = vsa_test::ScratchPath("missing-folder") + kPathSeparator + "vsa.exe";
  ASSERT_EQ(ReserveTempWaveName(closed.c_str(), t, third, sizeof third), 1);
  cleanup_.push_back(third);
  char temp[512];
  ASSERT_TRUE(GetTempFolder(temp, sizeof temp));
  // Just the folder is compared, since the file name may carry a number if that second's name is
  // already taken there.
  EXPECT_EQ(std::string(third).substr(0, strlen(temp)), std::string(temp));
  EXPECT_TRUE(FileExists(third));
  EXPECT_EQ(ReserveTempWaveName(closed.c_str(), t, third, 10), 0) << "a buffer too small for any name";
}

TEST_F(RegistryTest, PrepareConversionRouting) {
  const Bytes pcm = Pattern(64000);
  struct Case {
    const char* label;
    std::string path;
    int converts;
  };
  const std::vector<Case> cases = {
      {".MP3", File("song.MP3", Pattern(100)), 1},
      {".rmp", File("song.rmp", Pattern(100)), 0},
      {"plain PCM .wav", File("pcm.wav", vsa_test::MakeWave(1, 2, 44100, 16, pcm)), 0},
      {"float .wav", File("float.wav", vsa_test::MakeWave(3, 2, 44100, 32, pcm)), 0},
      {"extensible float .WAV", File("ext.WAV", vsa_test::MakeWave(0xFFFE, 2, 44100, 32, pcm, 3)), 0},
      {"MPEG .wav", File("mpeg.wav", vsa_test::MakeWave(0x55, 2, 44100, 16, pcm)), 1},
      {"AC-3 .wav", File("ac3.wav", vsa_test::MakeWave(0x2000, 2, 44100, 16, pcm)), 0},
      {"DTS .wav", File("dts.wav", vsa_test::MakeWave(0x2001, 2, 44100, 16, pcm)), 0},
      {"broken .wav", File("broken.wav", Pattern(100)), 0},
      {"no extension", File("noextension", Pattern(100)), 0},
      {".m3u", File("list.m3u", Pattern(100)), 1},
      {".ogg that holds no Ogg stream", File("a.ogg", Pattern(100)), 1},
  };
  char program[512];
  ASSERT_TRUE(GetProgramPath(program, sizeof program));
  // The + 1 keeps the separator in programDir, so the sizes below add up to folder plus file name.
  const std::string programDir(program, static_cast<size_t>(FindLastChar(program, kPathSeparator) + 1 - program));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    char name[512];
    // Filled with a visible character so that the empty string expected for an unconverted file
    // must have been written by the call.
    memset(name, 'x', sizeof name);
    ASSERT_EQ(PrepareConversion(c.path.c_str(), name, sizeof name), c.converts);
    if (!c.converts) {
      EXPECT_STREQ(name, "");
      continue;
    }
    // DeleteTempWave empties the buffer as well as removing the file, so the path is copied for
    // the check afterwards.
    const std::string temp = name;
    // 18 is fourteen digits and ".wav", with no "-1" added. That holds because each turn deletes
    // its file before the next; two names reserved within one second would otherwise differ by
    // such a suffix.
    ASSERT_EQ(temp.size(), programDir.size() + 18) << temp;
    EXPECT_EQ(temp.substr(0, programDir.size()), programDir);
    EXPECT_EQ(temp.substr(temp.size() - 4), ".wav");
    EXPECT_TRUE(FileExists(name)) << "the name is held by an empty file";
    DeleteTempWave(name);
    EXPECT_STREQ(name, "");
    EXPECT_FALSE(FileExists(temp.c_str()));
  }
  // The first case is an MP3 that would convert, but 17 bytes cannot hold even the 18 characters
  // of the file name. The call must refuse rather than cut the name.
  char small[17];
  EXPECT_EQ(PrepareConversion(cases[0].path.c_str(), small, sizeof small), 0);
  EXPECT_EQ(PrepareConversion(nullptr, small, sizeof small), 0);
}

// vsatool's place for the decoded copy is the temporary folder, never the program's own
// (an installed vsatool lives in the system's program folder); the window keeps its rule.
TEST_F(RegistryTest, TemporaryPlaceChoosesTheFolder) {
  const std::string path = File("place.mp3", Pattern(100));
  char program[512], temp[512];
  ASSERT_TRUE(GetProgramPath(program, sizeof program));
  ASSERT_TRUE(GetTempFolder(temp, sizeof temp));
  const std::string programDir(program, static_cast<size_t>(FindLastChar(program, kPathSeparator) + 1 - program));
  ASSERT_NE(programDir, std::string(temp)) << "the test needs two different folders";
  struct Case {
    int place;
    std::string folder;
  };
  const Case cases[] = {{TEMP_IN_TEMP_FOLDER, temp}, {TEMP_BESIDE_PROGRAM, programDir}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    SetTemporaryPlace(c.place);
    char name[512];
    const int prepared = PrepareConversion(path.c_str(), name, sizeof name);
    // The place is a global setting that TearDown does not restore. It is put back before the
    // assertion, because a failing ASSERT leaves the test at once and later tests would inherit
    // the wrong folder.
    SetTemporaryPlace(TEMP_BESIDE_PROGRAM);
    ASSERT_EQ(prepared, 1);
    const std::string got = name;
    EXPECT_EQ(got.substr(0, c.folder.size()), c.folder);
    EXPECT_EQ(got.size(), c.folder.size() + 18) << got;
    DeleteTempWave(name);
  }
  // The whole road render and spectrogram take: the file to analyse is decoded there too.
  SetTemporaryPlace(TEMP_IN_TEMP_FOLDER);
  const int prepared = PrepareAnalysisFile(path.c_str(), nullptr, CONVERSION_NO_LIMIT);
  SetTemporaryPlace(TEMP_BESIDE_PROGRAM);
  ASSERT_EQ(prepared, ANALYSIS_FILE_CONVERTED);
  EXPECT_EQ(std::string(TemporaryWavePath()).substr(0, strlen(temp)), std::string(temp));
  ReleaseAnalysisFile();
}

TEST_F(RegistryTest, PlayListsAndMissingPluginsConvertNothingAndLeaveNoFile) {
  for (const char* name : {"list.m3u", "x.dmp", "a.ogg", "a.flac", "a.wma"}) {
    SCOPED_TRACE(name);
    const std::string path = File(name, Pattern(100));
    char temp[512];
    // These names are accepted for conversion and a file is reserved for each. The failure comes
    // later, in ConvertToWave, which then has to remove that file itself.
    ASSERT_EQ(PrepareConversion(path.c_str(), temp, sizeof temp), 1);
    ASSERT_TRUE(FileExists(temp));
    EXPECT_EQ(ConvertToWave(path.c_str(), temp), 0);
    EXPECT_FALSE(FileExists(temp)) << temp;
  }
  // An unconverted name from an earlier prepare goes with the next one.
  const std::string list = File("again.m3u", Pattern(10));
  char a[512], b[512];
  ASSERT_EQ(PrepareConversion(list.c_str(), a, sizeof a), 1);
  ASSERT_EQ(PrepareConversion(list.c_str(), b, sizeof b), 1);
  // If the earlier file is deleted first, the same second gives the same name again, and a and b
  // are equal. If the clock moved on, the names differ and the first file must be gone. Either
  // outcome is right.
  EXPECT_TRUE(strcmp(a, b) == 0 || !FileExists(a));
  UnregisterPlugins();
  EXPECT_FALSE(FileExists(b)) << "and at detach";
  RegisterPlugins();
}

// The one way the window and vsatool get the file to analyse; the temporary file is the
// host's until it is released, and a failed conversion leaves nothing behind.
TEST_F(RegistryTest, PrepareAnalysisFileConvertsOnceAndOwnsTheTemporaryFile) {
  g_standIn.rate = 44100;
  g_standIn.bits = 16;
  g_standIn.channels = 2;
  g_standIn.blockBytes = g_standIn.emitBytes = 4608;
  const std::string mp3 = File("own.mp3", Pattern(10));
  // The two lambdas below capture nothing, so the counters they raise must be static. They are set
  // to 0 separately because a static keeps its value when the test is repeated in one process.
  static int starts, ends;
  starts = ends = 0;
  const ConversionNotice notice = {[](const char*) { ++starts; }, [] { ++ends; }};

  ASSERT_EQ(PrepareAnalysisFile(mp3.c_str(), &notice, WINDOW_CONVERSION_MAX_BYTES), ANALYSIS_FILE_CONVERTED);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  const std::string first = TemporaryWavePath();
  ASSERT_FALSE(first.empty());
  // Three blocks of 4608 bytes follow a 46-byte header, 13870 bytes in all.
  EXPECT_EQ(vsa_test::ReadBytes(first).size(), 46u + 3 * 4608);
  // The next file takes the place of the last: its temporary file goes first (a name is
  // never reused while its file exists, so a kept file would show as a second name).
  ASSERT_EQ(PrepareAnalysisFile(mp3.c_str(), &notice, WINDOW_CONVERSION_MAX_BYTES), ANALYSIS_FILE_CONVERTED);
  const std::string second = TemporaryWavePath();
  // An equal name is fine, as it shows that the first file was gone when the name was chosen
  // again. A different name is accepted if the first file no longer exists.
  EXPECT_FALSE(second != first && FileExists(first.c_str())) << first << " left behind";
  EXPECT_TRUE(FileExists(second.c_str()));
  ReleaseAnalysisFile();
  EXPECT_FALSE(FileExists(second.c_str()));
  EXPECT_STREQ(TemporaryWavePath(), "");

  // A WAVE of integer PCM is analysed as it is, with no conversion told of.
  const std::string wav = File("plain.wav", vsa_test::MakeWave(1, 1, 8000, 16, Pattern(200)));
  EXPECT_EQ(PrepareAnalysisFile(wav.c_str(), &notice, WINDOW_CONVERSION_MAX_BYTES), ANALYSIS_FILE_AS_IS);
  // Still the two starts of the conversions above: opening a file as it is does not call the
  // notice.
  EXPECT_EQ(starts, 2);
  EXPECT_STREQ(TemporaryWavePath(), "");

  // A play list has no plug-in: the conversion fails and its reserved file goes.
  const std::string list = File("list.m3u", Pattern(10));
  EXPECT_EQ(PrepareAnalysisFile(list.c_str(), &notice, WINDOW_CONVERSION_MAX_BYTES), ANALYSIS_FILE_FAILED);
  // The end notice came for the failed conversion too, so a caller that shows something at the
  // start can rely on the end to take it away.
  EXPECT_EQ(ends, 3);
  EXPECT_STREQ(TemporaryWavePath(), "");
  // The failure here is neither a read nor a write error, and the two flags must not claim so.
  EXPECT_FALSE(ConversionWriteFailed());
  EXPECT_FALSE(ConversionReadFailed());
}

// The byte limit is the caller's: the window's flow stops at its limit and says the file
// was cut; without one, and in ConvertToWave, the whole stream is written.
TEST_F(RegistryTest, ConversionLimitIsTheCallersAndACutIsTold) {
  g_standIn.blockBytes = g_standIn.emitBytes = 1000;
  g_standIn.blocks = 10;
  const std::string mp3 = File("limit.mp3", Pattern(10));
  // The limit is looked at after whole blocks of 1000 bytes. With 2500 the third block brings the
  // total to 3000 and stops the run. With 9500 the tenth block passes the limit, but it is also
  // the last of the stream, so nothing is lost and no cut is told.
  struct Case {
    const char* label;
    uint64_t maxBytes;
    size_t bytes;  // data bytes written
    bool cut;
  } cases[] = {
      {"no limit", CONVERSION_NO_LIMIT, 10000, false},
      {"stops after the block that passes the limit", 2500, 3000, true},
      {"a limit the stream ends within", 9500, 10000, false},
      {"a limit at the stream's size", 10000, 10000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(PrepareAnalysisFile(mp3.c_str(), nullptr, c.maxBytes), ANALYSIS_FILE_CONVERTED);
    EXPECT_EQ(ConversionCut(), c.cut);
    EXPECT_EQ(vsa_test::ReadBytes(TemporaryWavePath()).size(), 46u + c.bytes);
    ReleaseAnalysisFile();
  }
  // A file opened as it is was cut by nothing, whatever the last conversion was.
  ASSERT_EQ(PrepareAnalysisFile(mp3.c_str(), nullptr, 100), ANALYSIS_FILE_CONVERTED);
  ASSERT_TRUE(ConversionCut());
  const std::string wav = File("limit.wav", vsa_test::MakeWave(1, 1, 8000, 16, Pattern(200)));
  EXPECT_EQ(PrepareAnalysisFile(wav.c_str(), nullptr, 100), ANALYSIS_FILE_AS_IS);
  // The cut reported for the MP3 just before must not stick to a file that went through no
  // conversion.
  EXPECT_FALSE(ConversionCut());
  // The conversion vsatool convert runs has no limit.
  char temp[512];
  ASSERT_EQ(PrepareConversion(mp3.c_str(), temp, sizeof temp), 1);
  ASSERT_EQ(ConvertToWave(mp3.c_str(), temp), 1);
  EXPECT_FALSE(ConversionCut());
  EXPECT_EQ(vsa_test::ReadBytes(temp).size(), 46u + 10000);
  DeleteTempWave(temp);
}

TEST_F(RegistryTest, OpenDecoderChoosesByExtensionAndContainerCodec) {
  DecoderHandle* h = nullptr;
  DecodedFormat f;
  // Upper-case extension, file opened by the decoder itself.
  const std::string mp3 = File("tune.Mp3", Pattern(10));
  ASSERT_EQ(OpenDecoder(&h, mp3.c_str(), &f), 1);
  EXPECT_EQ(f.codecId, CODEC_MPEG);
  // REQUEST_NAME means the host passes the path and the decoder opens the file itself, unlike the
  // WAVE case further down.
  EXPECT_EQ(g_standIn.requestState, REQUEST_NAME);
  EXPECT_EQ(g_standIn.name, mp3);
  EXPECT_EQ(f.sampleRate, 8000u);
  EXPECT_EQ(f.lengthSeconds, 7u);
  EXPECT_EQ(f.channelMask, 4u);
  EXPECT_EQ(f.blockBytes, 1000u);
  CloseDecoder(h);
  EXPECT_EQ(g_standIn.closes, 1);

  // MPEG audio inside WAVE: the decoder gets the container's stream and closes it.
  const std::string wav = File("mpeg.wav", vsa_test::MakeWave(0x55, 2, 44100, 16, Pattern(4000)));
  ASSERT_EQ(OpenDecoder(&h, wav.c_str(), &f), 1);
  EXPECT_EQ(g_standIn.requestState, REQUEST_STREAM);
  // The codec name comes from the format tag 0x55 in the WAVE header, as the file's extension says
  // only "wav".
  EXPECT_STREQ(g_standIn.codecName, "mp3");
  EXPECT_EQ(f.codecId, CODEC_MPEG);
  CloseDecoder(h);
  // Closing a null handle is allowed and does nothing that the test can see.
  CloseDecoder(nullptr);

  // Refusals: the container stream of an AC-3 file is closed again (the leak check
  // of the sanitizer build sees it otherwise).
  for (const std::string& path :
       {File("ac3.wav", vsa_test::MakeWave(0x2000, 2, 44100, 16, Pattern(4000))), File("noext", Pattern(10)),
        File("x.rmp", Pattern(10)), File("x.m3u", Pattern(10)), File("x.flac", Pattern(10)),
        vsa_test::ScratchPath("missing.wav")}) {
    // A value that is not null goes in, so the null found afterwards proves that a refused open
    // clears the handle.
    h = reinterpret_cast<DecoderHandle*>(0x1);
    EXPECT_EQ(OpenDecoder(&h, path.c_str(), &f), 0) << path;
    EXPECT_EQ(h, nullptr);
  }
}

TEST_F(RegistryTest, AttachAndDetachOrder) {
  // SetUp has already registered the plug-ins. They are detached and the log is cleared first, so
  // that it holds just the messages of the registration below.
  UnregisterPlugins();
  g_standIn = StandIn();
  SetPluginAccessor(SLOT_VORBIS, StandInAccessor<SLOT_VORBIS>);
  SetPluginAccessor(SLOT_WMA, NoPlugin);  // the runtime is missing: no PluginProc
  SetPluginAccessor(SLOT_FLAC, StandInAccessor<SLOT_FLAC>);
  SetPluginAccessor(SLOT_INPUT_STREAM, StandInAccessor<SLOT_INPUT_STREAM>);  // refused: the service stays
  RegisterPlugins();
  EXPECT_EQ(g_standIn.log, (std::vector<std::string>{"init 3", "init 4", "init 6"}));
  EXPECT_EQ(g_standIn.host.version, 0x200001u);
  // Plug-ins get the working functions of the stream service, such as open and read, but proc and
  // openRequest are blank in their copy.
  EXPECT_EQ(g_standIn.host.stream.proc, nullptr);
  EXPECT_EQ(g_standIn.host.stream.openRequest, nullptr);
  EXPECT_EQ(g_standIn.host.stream.open, GetPluginTable(SLOT_INPUT_STREAM)->stream.open);
  EXPECT_NE(g_standIn.host.stream.read, nullptr);
  EXPECT_EQ(GetPluginTable(SLOT_WMA)->decoder.proc, nullptr);
  EXPECT_NE(GetPluginTable(SLOT_RIFF_WAVE)->writer.create, nullptr);
  g_standIn.log.clear();
  UnregisterPlugins();
  // Detaching goes through the slots in the same order as attaching, not in reverse.
  EXPECT_EQ(g_standIn.log, (std::vector<std::string>{"exit 3", "exit 4", "exit 6"}));
  RegisterPlugins();
}

TEST_F(RegistryTest, WaveInputRewrittenWithExactSizes) {
  struct Case {
    const char* label;
    Bytes file;
    Bytes data;
    size_t fileBytes;
    uint32_t riffSize;
  };
  const Bytes stereo = Pattern(4000, 1), mono = Pattern(4000, 2);
  // Both inputs hold 1000 frames of 4 bytes. The PCM header takes 46 bytes and the float header
  // 68, and the RIFF size is the file size less 8: 4046 gives 4038, 4068 gives 4060.
  const Case cases[] = {
      {"16-bit stereo, 1000 frames", vsa_test::MakeWave(1, 2, 44100, 16, stereo), stereo, 4046, 4038},
      {"float mono, 1000 frames", vsa_test::MakeWave(3, 1, 44100, 32, mono), mono, 4068, 4060},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string in = File("in.wav", c.file);
    const std::string out = Out("out.wav");
    ASSERT_EQ(ConvertToWave(in.c_str(), out.c_str()), 1);
    const Bytes written = vsa_test::ReadBytes(out);
    ASSERT_EQ(written.size(), c.fileBytes);
    EXPECT_EQ(U32(written, 4), c.riffSize);
    // The data size is the last field before the samples, so counting back from the end finds it
    // under either header: at 42 for PCM and at 64 for float.
    EXPECT_EQ(U32(written, c.fileBytes - 4000 - 4), 4000u);
    EXPECT_EQ(Bytes(written.end() - 4000, written.end()), c.data);
    EXPECT_EQ(vsa_test::ReadBytes(in), c.file) << "the input is never changed";
    EXPECT_FALSE(ConversionQuitSeen());
  }
}

TEST_F(RegistryTest, BlocksLargerThanTheStagingBufferAreWrittenInPieces) {
  // 8 kHz mono 8-bit: the writer stages 8000 bytes, the decoder hands out 20000 at a time.
  g_standIn.blockBytes = g_standIn.emitBytes = 20000;
  g_standIn.blocks = 3;
  const std::string in = File("big.mp3", Pattern(10));
  const std::string out = Out("big.wav");
  ASSERT_EQ(ConvertToWave(in.c_str(), out.c_str()), 1);
  const Bytes written = vsa_test::ReadBytes(out);
  ASSERT_EQ(written.size(), 46u + 60000);
  EXPECT_EQ(U32(written, 42), 60000u);
  // The decoder's pattern runs across its blocks, so one formula checks all 60000 bytes, and a
  // piece that was lost, doubled or out of order at a border shows up by its index.
  for (size_t i = 0; i < 60000; ++i)
    ASSERT_EQ(written[46 + i], static_cast<uint8_t>(i * 29)) << "byte " << i;

  // The same through WriteBlock directly.
  DecodedFormat f = {};
  f.channels = 1;
  f.bitsPerSample = 8;
  f.sampleRate = 8000;
  const std::string direct = Out("direct.wav");
  ASSERT_EQ(OpenWaveWriter(direct.c_str(), f), 1);
  // 20001 is no multiple of the 8000 staged bytes, so a remainder of 4001 is left after two full
  // pieces and has to reach the file as well.
  const Bytes block = Pattern(20001, 5);
  EXPECT_EQ(WriteBlock(block.data(), 20001), 1);
  CloseWaveWriter();
  const Bytes file = vsa_test::ReadBytes(direct);
  ASSERT_EQ(file.size(), 46u + 20001);
  EXPECT_EQ(Bytes(file.begin() + 46, file.end()), block);
  EXPECT_EQ(WriteBlock(block.data(), 10), 1) << "no writer bound: nothing happens";
}

// The pump takes no argument, so its count and the call at which it acts are globals. A test sets
// both before it installs a pump.
int g_pumpCalls = 0;
int g_stopAt = 0;
// Asks for the stop through StopConversion and still returns 1, so the host sees a stop by the
// user's wish and not a quit. The comparison is for equality, so the request is made once.
int StopPump() {
  if (++g_pumpCalls == g_stopAt) StopConversion();
  return 1;
}
// Returns 0 at the chosen call, which the host takes as a quit; StopConversion is not called.
int QuitPump() { return ++g_pumpCalls == g_stopAt ? 0 : 1; }

TEST_F(RegistryTest, StoppedConversionLeavesAShorterValidWaveTheAnalysisOpens) {
  // Four seconds of 16-bit stereo: sixteen quarter-second blocks; stop after three.
  const Bytes data = Pattern(4 * 176400, 3);
  const std::string in = File("long.wav", vsa_test::MakeWave(1, 2, 44100, 16, data));
  const std::string out = Out("stopped.wav");
  g_pumpCalls = 0;
  g_stopAt = 3;
  SetConversionPump(StopPump);
  ASSERT_EQ(ConvertToWave(in.c_str(), out.c_str()), 1);
  // One call for each block written: the stop asked for in the third call takes effect before a
  // fourth block.
  EXPECT_EQ(g_pumpCalls, 3);
  EXPECT_FALSE(ConversionQuitSeen());
  const Bytes written = vsa_test::ReadBytes(out);
  ASSERT_EQ(written.size(), 46u + 3 * 44100);
  EXPECT_EQ(U32(written, 4), written.size() - 8);
  EXPECT_EQ(U32(written, 42), 3u * 44100);
  EXPECT_EQ(Bytes(written.begin() + 46, written.end()), Bytes(data.begin(), data.begin() + 3 * 44100));

  // The fixture sets up the registry but not the analysis, so this test starts and frees it
  // itself.
  InitAnalysis();
  ASSERT_TRUE(OpenAnalysis(out.c_str()));
  AnalysisSummary s = GetSummary();
  EXPECT_EQ(s.dataBytes, 3u * 44100);
  // 132300 data bytes at 4 bytes a frame are 33075 frames, three quarters of a second.
  EXPECT_EQ(s.totalFrames, 3u * 11025);
  EXPECT_EQ(s.sampleRate, 44100u);
  EXPECT_EQ(s.channels, 2u);
  CloseAnalysis();
  FreeAnalysis();
}

TEST_F(RegistryTest, QuitTakenByThePumpStopsTheConversion) {
  // The decoder never reports an end, so the pump's answer at its second call is what ends this
  // conversion, after two blocks of 1000 bytes.
  g_standIn.endless = true;
  const std::string in = File("endless.mp3", Pattern(10));
  const std::string out = Out("quit.wav");
  g_pumpCalls = 0;
  g_stopAt = 2;
  SetConversionPump(QuitPump);
  ASSERT_EQ(ConvertToWave(in.c_str(), out.c_str()), 1);
  EXPECT_TRUE(ConversionQuitSeen());
  EXPECT_EQ(g_pumpCalls, 2);
  EXPECT_EQ(vsa_test::ReadBytes(out).size(), 46u + 2000);
  // The decoder is closed even though the loop was left early.
  EXPECT_EQ(g_standIn.closes, 1);
}

TEST_F(RegistryTest, ADecoderThatNeverDeliversIsStopped) {
  // Neither an end nor any data comes and no pump is installed, so the host has to give up by
  // itself; if it did not, this test would hang. What remains is a WAVE with its 46-byte header
  // and no samples.
  g_standIn.endless = true;
  g_standIn.emitBytes = 0;
  const std::string in = File("silent.mp3", Pattern(10));
  const std::string out = Out("silent.wav");
  ASSERT_EQ(ConvertToWave(in.c_str(), out.c_str()), 1);
  EXPECT_EQ(vsa_test::ReadBytes(out).size(), 46u);
}

TEST_F(RegistryTest, TemporaryConversionEndToEnd) {
  // What the window does: prepare, convert into the reserved name, delete on close.
  g_standIn.rate = 44100;
  g_standIn.bits = 16;
  g_standIn.channels = 2;
  g_standIn.blockBytes = g_standIn.emitBytes = 4608;
  g_standIn.blocks = 100;
  const std::string in = File("track.mp3", Pattern(10));
  char temp[512];
  ASSERT_EQ(PrepareConversion(in.c_str(), temp, sizeof temp), 1);
  ASSERT_EQ(ConvertToWave(in.c_str(), temp), 1);
  const Bytes written = vsa_test::ReadBytes(temp);
  EXPECT_EQ(written.size(), 46u + 460800);
  // Detaching removes a reserved file that was never converted. Once ConvertToWave has succeeded
  // the file is no longer the registry's to delete, and DeleteTempWave is the caller's task.
  UnregisterPlugins();
  EXPECT_TRUE(FileExists(temp)) << "a converted file belongs to the window until it closes it";
  DeleteTempWave(temp);
  EXPECT_FALSE(FileExists(temp));
  RegisterPlugins();
}

}  // namespace
