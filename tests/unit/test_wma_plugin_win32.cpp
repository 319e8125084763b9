// The WMA plug-in against our own test runtime (tests/wmvcore): a wmvcore.dll beside this
// program that serves a synthetic stream. Under Wine it replaces Wine's own only with
// WINEDLLOVERRIDES=wmvcore=n, which scripts/test sets for this program.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_wmvcore.h"
#include "formats/wma_plugin.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "tests/unit/test_util.h"

using namespace vsa;

namespace {

typedef std::vector<uint8_t> Bytes;

// The test runtime opens only files that start with the ASF header object's identifier.
const uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Stores the value lowest byte first, so 128000 (0x1F400) becomes 00 F4 01 00. Type and length are
// taken as given, even if they contradict each other, which lets tests build malformed attributes.
// At most 8 bytes are written, whatever the length says.
void SetNumber(FakeWmvAttr* a, const char* name, uint32_t type, uint64_t value, uint32_t length) {
  memset(a, 0, sizeof *a);
  strcpy(a->name, name);
  a->type = type;
  a->length = length;
  for (uint32_t i = 0; i < length && i < 8; ++i) a->value[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A string attribute as the runtime stores it: UTF-16LE units, terminated unless asked not to.
void SetString(FakeWmvAttr* a, const char* name, const std::u16string& text, bool terminated = true) {
  // Clearing the slot also removes an error set on it earlier.
  memset(a, 0, sizeof *a);
  strcpy(a->name, name);
  a->type = WMA_ATTR_STRING;
  // The length in bytes includes the terminator when there is one: "Title one" has 9 units and
  // gives 20 bytes, or 18 without it. The bytes after the text are zero either way, so only the
  // length tells the two apart.
  size_t units = text.size() + (terminated ? 1 : 0);
  a->length = static_cast<uint32_t>(units * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    a->value[2 * i] = static_cast<uint8_t>(text[i]);
    a->value[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
}

void SetCodec(FakeWmvCodec* c, uint32_t type, const std::u16string& name) {
  memset(c, 0, sizeof *c);
  c->type = type;
  // The copy stops at 299 units, so the last unit stays zero from the memset and the name is
  // always terminated.
  for (size_t i = 0; i < name.size() && i + 1 < 300; ++i) c->name[i] = name[i];
}

// Shift-JIS text of a UTF-16 text, as the plug-in should store it before any cut.
std::string Ansi(const std::u16string& text) {
  // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return std::string();
  const wchar_t* w = reinterpret_cast<const wchar_t*>(text.c_str());
  // Passing the exact length instead of -1 leaves the terminator out of the count, so the string
  // holds just the text. CP_ACP is the system's ANSI code page, which means Shift-JIS only where
  // that page is 932.
  int n = WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// Holds one configuration, one plug-in table and at most one open instance. A test edits c_, calls
// Attach to hand it to the runtime and fill table_, then Open, and then works through
// table_.decoder. Log tells what the runtime saw. Edits to c_ belong before Attach.
class WmaPluginTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Our own reference keeps the module (and its set-up) loaded whatever the plug-in does.
    fake_ = LoadLibraryA("wmvcore.dll");
    HMODULE fake = fake_;
    // GetProcAddress gives null if another wmvcore.dll was loaded, and the check below turns that
    // into a clear failure. The step through void* avoids a warning about casting between
    // unrelated function types.
    configure_ = fake ? reinterpret_cast<FakeWmvConfigureFn>(
                            reinterpret_cast<void*>(GetProcAddress(fake, "FakeWmvConfigure")))
                      : nullptr;
    getLog_ = fake ? reinterpret_cast<FakeWmvGetLogFn>(reinterpret_cast<void*>(GetProcAddress(fake, "FakeWmvGetLog")))
                   : nullptr;
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // its pointers first.
    ASSERT_TRUE(configure_ && getLog_) << "the test wmvcore.dll is not the one loaded "
                                          "(under Wine, run with WINEDLLOVERRIDES=wmvcore=n)";
    path_ = vsa_test::ScratchPath("song.wma");
    ASSERT_TRUE(vsa_test::WriteBytes(path_, Bytes(kAsfHeader, kAsfHeader + 16)));
    // The pointer is good only while path_ is left unchanged.
    kFile = path_.c_str();
    memset(&c_, 0, sizeof c_);
    c_.nativeChannels = 2;
    c_.nativeRate = 44100;
    c_.nativeFormatBytes = 18;
    c_.channels = 2;
    c_.bitsPerSample = 16;
    c_.sampleRate = 44100;
    // 4096 bytes are 1024 frames of two 16-bit channels. The default stream has 20 such samples,
    // 81920 bytes, and a block takes 7 of them.
    c_.maxSampleBytes = 4096;
    c_.sampleBytes = 4096;
    c_.sampleCount = 20;
    c_.longSample = FAKE_WMV_NONE;
    SetNumber(&c_.attrs[0], "Duration", WMA_ATTR_QWORD, 1234567890ull, 8);
    SetNumber(&c_.attrs[1], "CurrentBitrate", WMA_ATTR_DWORD, 128000, 4);
    SetNumber(&c_.attrs[2], "Seekable", WMA_ATTR_BOOL, 1, 4);
    SetString(&c_.attrs[3], "Title", u"Title one");
    SetString(&c_.attrs[4], "Author", u"Someone");
    SetString(&c_.attrs[5], "WM/AlbumTitle", u"An album");
    SetString(&c_.attrs[6], "Description", u"A comment");
    // The count below has to match the slots filled, as Attr searches no further than attrCount.
    c_.attrCount = 7;
    // The video codec stands first on purpose: the plug-in has to pass over it to find the audio
    // codec's name.
    SetCodec(&c_.codecs[0], 1, u"Some video codec");
    SetCodec(&c_.codecs[1], 0, u"Windows Media Audio 9.2");
    c_.codecCount = 2;
  }
  // The order matters. The instance is closed before the plug-in is told to exit, the log is read
  // once both are done, and the module goes last because getLog_ points into it.
  void TearDown() override {
    Close();
    if (attached_) WmaPlugin()(0, PM_EXIT, 0, 0);
    if (getLog_) {
      EXPECT_EQ(getLog_()->liveObjects, 0) << "every runtime object is released";
      EXPECT_EQ(getLog_()->filesOpen, 0u) << "no file is left open";
    }
    if (fake_) FreeLibrary(fake_);
    DeleteFileAt(path_.c_str());
  }
  // Returns a pointer into c_, so changes through it reach the runtime at the next Attach. A name
  // that is absent or was dropped gives null.
  FakeWmvAttr* Attr(const char* name) {
    for (uint32_t i = 0; i < c_.attrCount; ++i)
      if (strcmp(c_.attrs[i].name, name) == 0) return &c_.attrs[i];
    return nullptr;
  }
  void Drop(const char* name) {
    FakeWmvAttr* a = Attr(name);
    // The slot is renamed, not removed, so the other attributes and attrCount stay as they are.
    if (a) strcpy(a->name, "-");
  }
  // Configures the runtime and attaches the plug-in.
  void Attach() {
    configure_(&c_);
    memset(&table_, 0, sizeof table_);
    ASSERT_EQ(WmaPlugin()(0, PM_INIT, reinterpret_cast<intptr_t>(&table_), 0), ATTACH_DECODER);
    attached_ = true;
    // Language 0 selects the Japanese labels, so each test starts from the same setting.
    WmaPlugin()(0, PM_SETLANG, 0, 0);
  }
  // Closes an instance left from before, so a test can open repeatedly without leaking one.
  // Success needs both an answer of 1 and a nonzero instance. The latter is cleared first so that
  // an old value cannot pass for a new one.
  bool Open(uint32_t state = REQUEST_NAME) {
    Close();
    OpenRequest request;
    memset(&request, 0, sizeof request);
    request.state = state;
    SetTextValue(&request.name, kFile, TEXT_MBCS);
    instance_ = 0;
    return table_.decoder.open(reinterpret_cast<intptr_t>(&instance_), reinterpret_cast<intptr_t>(&request)) == 1 &&
           instance_ != 0;
  }
  void Close() {
    if (instance_) table_.decoder.close(instance_);
    instance_ = 0;
  }
  StreamFormat Format() {
    StreamFormat f;
    // The fill makes a field the plug-in leaves unwritten show up as 0xAB bytes instead of a
    // plausible zero.
    memset(&f, 0xAB, sizeof f);
    EXPECT_EQ(table_.decoder.proc(instance_, PM_GETFORMAT, reinterpret_cast<intptr_t>(&f), 0), 1);
    return f;
  }
  // Decodes to the end (or maxCalls), checking that no call writes past blockBytes.
  Bytes DecodeAll(int* calls = nullptr, int maxCalls = 1000) {
    const uint32_t block = Format().blockBytes;
    Bytes all;
    Bytes buffer(block + 64, 0xEE);
    int n = 0;
    for (; n < maxCalls; ++n) {
      // This start value makes a call that never sets its byte count fail the comparison with
      // block.
      uint32_t got = 0xFFFFFFFF;
      int32_t end = table_.decoder.decode(instance_, reinterpret_cast<intptr_t>(buffer.data()),
                                          reinterpret_cast<intptr_t>(&got));
      EXPECT_LE(got, block);
      for (size_t i = block; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "written past the block";
      // The count is limited to the block so that a wrong one fails the test without reading
      // beyond the buffer.
      all.insert(all.end(), buffer.begin(), buffer.begin() + (got <= block ? got : block));
      if (end == DECODE_END) break;
    }
    // The break skips the loop's own increment, so the call that reported the end is added here.
    if (calls) *calls = n + 1;
    return all;
  }
  // Builds the stream's bytes from their absolute position, so the same helper checks the start, a
  // seek target or the place after a dropped rest.
  static Bytes Expected(uint64_t from, size_t count) {
    Bytes b(count);
    for (size_t i = 0; i < count; ++i) b[i] = FakeWmvByte(from + i);
    return b;
  }
  const FakeWmvLog& Log() { return *getLog_(); }

  std::string path_;
  const char* kFile = nullptr;  // path_, the file every test opens
  HMODULE fake_ = nullptr;
  FakeWmvConfigureFn configure_ = nullptr;
  FakeWmvGetLogFn getLog_ = nullptr;
  FakeWmvConfig c_;
  PluginTable table_;
  intptr_t instance_ = 0;
  // Tells TearDown whether PM_EXIT is still owed. A test that ends the attachment itself has to
  // clear it.
  bool attached_ = false;
};

TEST_F(WmaPluginTest, BlockIsWholeSamplesOfAtLeast25600Bytes) {
  struct Case {
    uint32_t maxSample, samplesPerDecode, blockBytes;
  };
  // Each block is the maximum sample size times the smallest count that reaches 25600 bytes: 1000
  // needs 26 samples, while 30000 already exceeds it with one.
  const Case cases[] = {{4096, 7, 28672}, {25600, 1, 25600}, {30000, 1, 30000}, {1000, 26, 26000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.maxSample);
    c_.maxSampleBytes = c_.sampleBytes = k.maxSample;
    // The case with 1000 bytes takes 26 samples in one call, so the default 20 would end the
    // stream too early for DECODE_MORE.
    c_.sampleCount = 40;
    Attach();
    ASSERT_TRUE(Open());
    EXPECT_EQ(Format().blockBytes, k.blockBytes);
    InfoSheet sheet;
    memset(&sheet, 0, sizeof sheet);
    ASSERT_EQ(table_.decoder.proc(instance_, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0), 1);
    EXPECT_EQ(sheet.entries[0].isText, 0u);
    // With isText at 0, the text field carries the number itself and not a pointer.
    EXPECT_EQ(static_cast<uint32_t>(sheet.entries[0].value.text), k.blockBytes);
    // Each call gathers samplesPerDecode whole samples.
    uint32_t got = 0;
    Bytes buffer(k.blockBytes);
    EXPECT_EQ(table_.decoder.decode(instance_, reinterpret_cast<intptr_t>(buffer.data()),
                                    reinterpret_cast<intptr_t>(&got)),
              DECODE_MORE);
    EXPECT_EQ(got, k.samplesPerDecode * k.maxSample);
    Close();
  }
  c_.maxSampleBytes = 0;
  Attach();
  EXPECT_FALSE(Open()) << "a maximum sample size of 0 is refused";
}

TEST_F(WmaPluginTest, ChannelLayoutsAndSampleTypes) {
  struct Case {
    const char* label;
    uint16_t channels, bits;
    bool opens;
    // Quad and three channels expect a discrete request although the open fails, because the
    // request comes before the output is judged.
    uint32_t sampleType, mask, speakerConfig;  // speakerConfig 0: no discrete request
  };
  const Case cases[] = {
      {"mono", 1, 16, true, SAMPLE_PLAIN, 0, 0},
      {"stereo", 2, 16, true, SAMPLE_PLAIN, 0, 0},
      {"24-bit stereo", 2, 24, true, SAMPLE_INT, 3, 0},
      {"5.1", 6, 16, true, SAMPLE_INT, 0x3f, 6},
      {"7.1", 8, 16, true, SAMPLE_INT, 0x3f, 8},
      {"24-bit 5.1", 6, 24, true, SAMPLE_INT, 0x3f, 6},
      {"quad", 4, 16, false, 0, 0, 4},
      {"three", 3, 16, false, 0, 0, 3},
      {"no bits", 2, 0, false, 0, 0, 0},
      {"half bytes", 2, 12, false, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    c_.nativeChannels = c_.channels = k.channels;
    c_.bitsPerSample = k.bits;
    c_.foldsToStereo = k.channels > 2;  // many channels arrive only once discrete output is asked for
    Attach();
    ASSERT_EQ(Open(), k.opens);
    // Checked before refused cases are skipped, since the requests of those cases count too.
    EXPECT_EQ(Log().speakerConfig, k.speakerConfig);
    EXPECT_EQ(Log().discreteOn, k.speakerConfig ? 1u : 0u);
    if (!k.opens) continue;
    StreamFormat f = Format();
    EXPECT_EQ(f.channels, k.channels);
    EXPECT_EQ(f.bitsPerSample, k.bits);
    EXPECT_EQ(f.sampleRate, 44100u);
    EXPECT_EQ(f.sampleType, k.sampleType);
    // Plain mono and stereo report mask 0 here, although WmaAcceptOutput stores 3 for them. Only
    // the SAMPLE_INT rows show a mask.
    EXPECT_EQ(f.channelMask, k.mask);
    EXPECT_EQ(f.flags, 1u);
    Close();
  }
  c_.channels = c_.nativeChannels = 2;
  c_.bitsPerSample = 16;
  c_.sampleRate = 0;
  Attach();
  EXPECT_FALSE(Open()) << "an output rate of 0 is refused";
}

TEST_F(WmaPluginTest, DurationBitRateAndMalformedNumbers) {
  // Malformed numbers must not stop the file from opening. They leave the length, frame count or
  // bit rate at 0, just as missing ones do.
  struct Case {
    const char* label;
    uint32_t durationType, durationLength, rateType, rateLength;
    bool durationRead, rateRead;
  };
  const Case cases[] = {
      {"well formed", WMA_ATTR_QWORD, 8, WMA_ATTR_DWORD, 4, true, true},
      {"short duration, wide rate", WMA_ATTR_QWORD, 4, WMA_ATTR_DWORD, 8, false, false},
      {"wrong types", WMA_ATTR_DWORD, 8, WMA_ATTR_QWORD, 4, false, false},
      {"strings", WMA_ATTR_STRING, 8, WMA_ATTR_STRING, 4, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    SetNumber(Attr("Duration"), "Duration", k.durationType, 1234567890ull, k.durationLength);
    SetNumber(Attr("CurrentBitrate"), "CurrentBitrate", k.rateType, 128000, k.rateLength);
    Attach();
    ASSERT_TRUE(Open());
    StreamFormat f = Format();
    // 123.456789 s at 44100 Hz.
    EXPECT_EQ(f.lengthSeconds, k.durationRead ? 123u : 0u);
    EXPECT_EQ(f.totalFrames, k.durationRead ? 5444444u : 0u);
    EXPECT_EQ(f.bitRate, k.rateRead ? 128000u : 0u);
    Close();
  }
  // From here the attributes are gone altogether, not just malformed.
  Drop("Duration");
  Drop("CurrentBitrate");
  Attach();
  ASSERT_TRUE(Open()) << "absent duration and bit rate are no reason to refuse";
  StreamFormat f = Format();
  EXPECT_EQ(f.bitRate, 0u);
  EXPECT_EQ(f.lengthSeconds, 0u);
  EXPECT_EQ(f.totalFrames, 0u);
  InfoSheet sheet;
  memset(&sheet, 0, sizeof sheet);
  table_.decoder.proc(instance_, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0);
  EXPECT_EQ(sheet.bitRate, 0u);
}

TEST_F(WmaPluginTest, AuthorShowsInInfoAndTagsButNotAsArtist) {
  Attach();
  ASSERT_TRUE(Open());
  TextValue artist = {0, 0, 0};
  ASSERT_EQ(table_.decoder.proc(instance_, PM_GETARTIST, reinterpret_cast<intptr_t>(&artist), 0), 1);
  // A file with an author still answers with valid but empty text, not with a null pointer.
  ASSERT_NE(artist.text, 0);
  EXPECT_STREQ(TextOf(artist), "");
  EXPECT_EQ(artist.type, TEXT_MBCS);
  TextValue title = {0, 0, 0};
  table_.decoder.proc(instance_, PM_GETTITLE, reinterpret_cast<intptr_t>(&title), 0);
  EXPECT_STREQ(TextOf(title), "Title one");

  // The language is changed while the file is open, and the labels have to follow at the next
  // PM_GETINFO.
  for (uint32_t language : {0u, 1u}) {
    SCOPED_TRACE(language);
    WmaPlugin()(0, PM_SETLANG, language, 0);
    InfoSheet sheet;
    memset(&sheet, 0, sizeof sheet);
    ASSERT_EQ(table_.decoder.proc(instance_, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0), 1);
    EXPECT_STREQ(TextOf(sheet.formatName), "Windows Media Audio 9.2") << "the first audio codec";
    EXPECT_EQ(sheet.sampleRate, 44100u);
    EXPECT_EQ(sheet.bitsPerSample, 16u);
    EXPECT_EQ(sheet.channels, 2u);
    EXPECT_EQ(sheet.bitRate, 128000u);
    ASSERT_EQ(sheet.entryCount, 4u);
    const char* labels[2][4] = {{"バッファサイズ = %d", "アーティスト = %s", "タイトル = %s", "アルバム = %s"},
                                {"BufferSize = %d", "Artist = %s", "Title = %s", "Album = %s"}};
    // Entry 0 is the numeric buffer size, so its null here skips the text comparison.
    const char* values[4] = {nullptr, "Someone", "Title one", "An album"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_STREQ(TextOf(sheet.entries[i].label), labels[language][i]);
      EXPECT_EQ(sheet.entries[i].label.type, TEXT_MBCS);
      if (values[i]) {
        EXPECT_EQ(sheet.entries[i].isText, 1u);
        EXPECT_STREQ(TextOf(sheet.entries[i].value), values[i]);
      }
    }
  }
  // Puts the default language back for the rest of the test.
  WmaPlugin()(0, PM_SETLANG, 0, 0);

  // The same texts through both tag messages, only in the slots asked for.
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "PM_FILETAGS" : "PM_GETTAGS");
    TagRequest tags;
    // The fill shows which slots the plug-in wrote: the album is not among the flags, so its first
    // byte has to stay 0x5A.
    memset(&tags, 0x5A, sizeof tags);
    tags.flags = TAG_ARTIST | TAG_COMMENT | TAG_TITLE;
    // PM_FILETAGS works from a path without an instance, while PM_GETTAGS reads from the open one.
    // Both take the request as the last argument.
    int32_t answer = fromFile ? WmaPlugin()(0, PM_FILETAGS, reinterpret_cast<intptr_t>(kFile),
                                            reinterpret_cast<intptr_t>(&tags))
                              : table_.decoder.proc(instance_, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&tags));
    ASSERT_EQ(answer, 1);
    EXPECT_STREQ(tags.artist.text, "Someone");
    EXPECT_STREQ(tags.title.text, "Title one");
    EXPECT_STREQ(tags.comment.text, "A comment");
    EXPECT_EQ(tags.artist.type, TEXT_MBCS);
    EXPECT_EQ(static_cast<uint8_t>(tags.album.text[0]), 0x5A) << "a slot not asked for is untouched";
  }
  // The one file still open belongs to the instance from Open.
  EXPECT_EQ(Log().filesOpen, 1u) << "the tag reader closed its file again";
}

TEST_F(WmaPluginTest, TextsAreConvertedByLengthAndCutAtACharacter) {
  const std::u16string longKana(200, u'\u3042');  // あ: two bytes each in Shift-JIS
  // The single leading byte shifts the cut. With two-byte characters, 1 + 63 * 2 = 127 fills the
  // limit exactly, while pure kana stop at 63 * 2 = 126.
  const std::u16string mixed = u"a" + std::u16string(100, u'\u30C6');  // one byte, then two-byte ones
  SetString(Attr("Title"), "Title", u"No terminator", false);
  SetString(Attr("Author"), "Author", longKana);
  SetString(Attr("WM/AlbumTitle"), "WM/AlbumTitle", mixed);
  // The explicit 12 keeps the zero inside the text: 6 units, the zero and 5 more. The length of 26
  // bytes therefore reaches well past the point where the text has to end.
  SetString(Attr("Description"), "Description", std::u16string(u"before\0after", 12));
  Attr("Description")->length = 2 * 13;
  SetCodec(&c_.codecs[1], 0, std::u16string(150, u'\u30B3'));
  Attach();
  ASSERT_TRUE(Open());
  TagRequest tags;
  memset(&tags, 0, sizeof tags);
  tags.flags = TAG_TITLE | TAG_ARTIST | TAG_ALBUM | TAG_COMMENT;
  table_.decoder.proc(instance_, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&tags));
  EXPECT_STREQ(tags.title.text, "No terminator");
  EXPECT_STREQ(tags.comment.text, "before") << "the text ends at its first zero unit";

  InfoSheet sheet;
  memset(&sheet, 0, sizeof sheet);
  table_.decoder.proc(instance_, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0);
  struct Cut {
    const char* label;
    std::string got;
    std::u16string source;
  };
  const Cut cuts[] = {{"author", tags.artist.text, longKana},
                      {"album", tags.album.text, mixed},
                      {"codec name", TextOf(sheet.formatName), std::u16string(150, u'\u30B3')}};
  for (const Cut& k : cuts) {
    SCOPED_TRACE(k.label);
    const std::string whole = Ansi(k.source);
    // A source that fitted whole would not test the cut at all.
    ASSERT_GT(whole.size(), 127u);
    // The longest run of whole characters whose conversion fits 127 bytes.
    size_t units = 0;
    while (units < k.source.size() && Ansi(k.source.substr(0, units + 1)).size() <= 127) ++units;
    // A cut in the middle of a two-byte character would differ from this, as the expected text is
    // converted from whole characters only.
    EXPECT_EQ(k.got, Ansi(k.source.substr(0, units)));
    // Guards against cutting too early: a two-byte character can leave at most one of the 127
    // bytes unused.
    EXPECT_GE(k.got.size(), 126u);
  }
}

TEST_F(WmaPluginTest, MalformedStringTypesAndFormatBlocks) {
  // The bytes are 0x41 throughout, so they would turn into visible text if the type were ignored.
  SetNumber(Attr("Title"), "Title", WMA_ATTR_BINARY, 0x41414141, 4);
  Attr("Author")->length = 5;  // an odd length: the last half unit is ignored
  Attach();
  ASSERT_TRUE(Open());
  TextValue title = {0, 0, 0};
  table_.decoder.proc(instance_, PM_GETTITLE, reinterpret_cast<intptr_t>(&title), 0);
  EXPECT_STREQ(TextOf(title), "") << "a binary value is no text";
  TagRequest tags;
  memset(&tags, 0, sizeof tags);
  tags.flags = TAG_ARTIST;
  table_.decoder.proc(instance_, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&tags));
  // Five bytes hold two whole units, "So", and half of the next one.
  EXPECT_STREQ(tags.artist.text, "So");
  Close();

  c_.outputFormatBytes = 14;  // too short to say the bits per sample
  Attach();
  EXPECT_FALSE(Open());
  // Zero returns the output format to the default that SetUp left.
  c_.outputFormatBytes = 0;
  c_.nativeFormatBytes = 6;  // the stream's own format says nothing usable
  Attach();
  ASSERT_TRUE(Open());
  // The seconds need no rate and survive, but frames cannot be computed without one.
  EXPECT_EQ(Format().totalFrames, 0u) << "no native rate, no frame count";
  EXPECT_EQ(Format().lengthSeconds, 123u);
  const uint32_t ranges = Log().rangeCalls;
  // The position comes back as if the seek had worked, so the unchanged count of range calls is
  // the real proof.
  EXPECT_EQ(table_.decoder.seek(instance_, 4410), 4410u);
  EXPECT_EQ(Log().rangeCalls, ranges) << "no seek without a native rate";
}

TEST_F(WmaPluginTest, DecodesTheWholeStreamAndSeeks) {
  // Four calls take 28 of the 30 samples, and the fifth takes the last two and meets the end.
  c_.sampleCount = 30;
  Attach();
  ASSERT_TRUE(Open());
  int calls = 0;
  Bytes all = DecodeAll(&calls);
  EXPECT_TRUE(all == Expected(0, 30 * 4096));
  EXPECT_EQ(calls, 5) << "four calls of 7 samples, the last with the end";
  EXPECT_EQ(Log().audioSelection, 2);  // WMT_ON
  EXPECT_EQ(Log().audioCompressed, 0);

  struct Case {
    const char* label;
    bool seekable;
    bool absent;
  };
  // The seek target is sample 43, since 44100 / 1024 = 43.07, so the stream has to be longer than
  // the 30 samples used above.
  c_.sampleCount = 60;
  for (const Case& k : {Case{"seekable", true, false}, Case{"not seekable", false, false},
                        Case{"no Seekable attribute", false, true}}) {
    SCOPED_TRACE(k.label);
    SetNumber(Attr("Seekable"), "Seekable", WMA_ATTR_BOOL, k.seekable ? 1 : 0, 4);
    // The case that drops the attribute has to stay last: afterwards Attr("Seekable") gives null,
    // and SetNumber above would write through it.
    if (k.absent) Drop("Seekable");
    Attach();
    ASSERT_TRUE(Open());
    Bytes block(28672);
    uint32_t got = 0;
    // Decoding a block first moves the position to byte 28672, so a seek that was ignored can be
    // told from one that went to the start.
    table_.decoder.decode(instance_, reinterpret_cast<intptr_t>(block.data()), reinterpret_cast<intptr_t>(&got));
    ASSERT_EQ(got, 28672u);
    // Opening the file already sets a range, so only the increase counts.
    const uint32_t ranges = Log().rangeCalls;
    // Frame 44100: one second, the start of sample 43 (1024 frames each).
    EXPECT_EQ(table_.decoder.seek(instance_, 44100 + (uint64_t{7} << 32)), 44100 + (uint64_t{7} << 32))
        << "the requested position comes back unchanged";
    table_.decoder.decode(instance_, reinterpret_cast<intptr_t>(block.data()), reinterpret_cast<intptr_t>(&got));
    ASSERT_GT(got, 0u);
    if (k.seekable) {
      EXPECT_EQ(Log().rangeCalls, ranges + 1);
      // The high word of the requested position is ignored, which leaves frame 44100, or 10000000
      // units of 100 ns.
      EXPECT_EQ(Log().rangeStart, 10000000u);
      EXPECT_TRUE(Bytes(block.begin(), block.begin() + 4096) == Expected(43 * 4096, 4096));
    } else {
      EXPECT_EQ(Log().rangeCalls, ranges);
      EXPECT_TRUE(Bytes(block.begin(), block.begin() + 4096) == Expected(28672, 4096))
          << "decoding goes on where it was";
    }
    Close();
  }
}

TEST_F(WmaPluginTest, AnOversizedSampleNeverOverrunsTheBlock) {
  struct Case {
    uint32_t index, bytes;
  };
  // Sample 3 of a seven-sample block far too long; the last sample of a block one byte
  // over; a first sample longer than the whole block.
  for (const Case& k : {Case{3, 100000}, Case{6, 4097}, Case{0, 28672 + 999}}) {
    SCOPED_TRACE(k.index);
    c_.longSample = k.index;
    c_.longSampleBytes = k.bytes;
    Attach();
    ASSERT_TRUE(Open());
    Bytes buffer(28672 + 64, 0xEE);
    uint32_t got = 0;
    EXPECT_EQ(table_.decoder.decode(instance_, reinterpret_cast<intptr_t>(buffer.data()),
                                    reinterpret_cast<intptr_t>(&got)),
              DECODE_MORE);
    EXPECT_EQ(got, 28672u) << "the block is filled, the excess is dropped";
    for (size_t i = 28672; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "written past the block";
    EXPECT_TRUE(Bytes(buffer.begin(), buffer.begin() + 28672) == Expected(0, 28672));
    // The stream goes on with the sample after the long one.
    table_.decoder.decode(instance_, reinterpret_cast<intptr_t>(buffer.data()), reinterpret_cast<intptr_t>(&got));
    ASSERT_GE(got, 4096u);
    // The excess is not carried over. After long sample 0 the next call starts at byte 4096, where
    // sample 1 begins.
    EXPECT_TRUE(Bytes(buffer.begin(), buffer.begin() + 4096) == Expected((k.index + 1) * 4096ull, 4096));
    Close();
  }
}

TEST_F(WmaPluginTest, FailedFetchesAreRetriedThenEndTheStream) {
  // Five failures in a row have to stay below WMA_FETCH_RETRIES, or the stream would end before
  // its first sample.
  c_.failingFetches = 5;
  c_.sampleCount = 8;
  Attach();
  ASSERT_TRUE(Open());
  EXPECT_TRUE(DecodeAll() == Expected(0, 8 * 4096)) << "a few failures lose nothing";
  // Five failures, eight samples and one last fetch that reports the end.
  EXPECT_EQ(Log().fetches, 5u + 8 + 1);
  Close();

  c_.alwaysFail = 1;
  Attach();
  ASSERT_TRUE(Open());
  Bytes buffer(28672);
  uint32_t got = 1;
  EXPECT_EQ(table_.decoder.decode(instance_, reinterpret_cast<intptr_t>(buffer.data()),
                                  reinterpret_cast<intptr_t>(&got)),
            DECODE_END);
  EXPECT_EQ(got, 0u);
  // The plug-in gives up after exactly this many attempts and reports the end with no bytes, as
  // WmaCollect does with its scripted failures.
  EXPECT_EQ(Log().fetches, WMA_FETCH_RETRIES);
}

TEST_F(WmaPluginTest, AudioIsSelectedAndVideoDeselected) {
  // Puts the video stream ahead of the audio, so taking the first stream would select the wrong
  // one.
  c_.videoFirst = 1;
  Attach();
  ASSERT_TRUE(Open());
  EXPECT_EQ(Log().audioSelection, 2);  // WMT_ON
  EXPECT_EQ(Log().videoSelection, 0);  // WMT_OFF
  EXPECT_EQ(Log().audioCompressed, 0);
  EXPECT_EQ(Log().videoCompressed, 0);
  // Opening sets the range once, to the start of the stream, so decoding can begin without a seek.
  EXPECT_EQ(Log().rangeCalls, 1u);
  EXPECT_EQ(Log().rangeStart, 0u);
  EXPECT_EQ(Format().channels, 2u);
  wchar_t want[512];
  // The length of -1 includes the terminator, so the buffer can be compared as a terminated
  // string.
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, kFile, -1, want, 512), 0);
  EXPECT_TRUE(std::u16string(reinterpret_cast<const char16_t*>(Log().openedName)) ==
              std::u16string(reinterpret_cast<const char16_t*>(want)));
}

TEST_F(WmaPluginTest, RefusalsLeaveNothingOpen) {
  struct Case {
    const char* label;
    // Changes get the test as well as the configuration, because some of them alter the file or
    // look up an attribute. The lambdas capture nothing, so they convert to plain function
    // pointers.
    void (*change)(FakeWmvConfig&, WmaPluginTest&);
  };
  // An attribute that fails with an error refuses the file, unlike one that is merely absent,
  // which other tests show to be accepted.
  const Case cases[] = {
      {"file not opened", [](FakeWmvConfig& c, WmaPluginTest&) { c.openError = static_cast<int32_t>(0x80070002); }},
      {"not an ASF file", [](FakeWmvConfig&, WmaPluginTest& t) { vsa_test::WriteBytes(t.path_, Bytes(100, 'z')); }},
      {"Description fails", [](FakeWmvConfig&, WmaPluginTest& t) { t.Attr("Description")->error = E_FAIL; }},
      {"Seekable fails", [](FakeWmvConfig&, WmaPluginTest& t) { t.Attr("Seekable")->error = E_FAIL; }},
      {"no size", [](FakeWmvConfig& c, WmaPluginTest&) { c.maxSizeError = E_FAIL; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    // Each case starts from the same configuration: it is restored at the end of the loop, and the
    // file is rewritten because one case replaces its contents.
    FakeWmvConfig saved = c_;
    k.change(c_, *this);
    Attach();
    EXPECT_FALSE(Open());
    EXPECT_EQ(instance_, 0);
    EXPECT_EQ(Log().filesOpen, 0u);
    TagRequest tags;
    memset(&tags, 0, sizeof tags);
    tags.flags = TAG_TITLE;
    // The other four cases have to stop the tag reader too. For the failed size query its answer
    // is left unchecked.
    if (strcmp(k.label, "no size") != 0) {
      EXPECT_EQ(WmaPlugin()(0, PM_FILETAGS, reinterpret_cast<intptr_t>(kFile), reinterpret_cast<intptr_t>(&tags)), 0);
    }
    EXPECT_EQ(Log().filesOpen, 0u);
    c_ = saved;
    ASSERT_TRUE(vsa_test::WriteBytes(path_, Bytes(kAsfHeader, kAsfHeader + 16)));
  }
  // Configuration and file are good again here, so the refusal comes from the request state alone.
  Attach();
  EXPECT_FALSE(Open(REQUEST_STREAM));
  EXPECT_EQ(WmaPlugin()(0, PM_FILETAGS, 0, 0), 0);
}

TEST_F(WmaPluginTest, TheSizeQueryMissingFromTheRuntimeMeansOneSecond) {
  // Only this error code leads to the fallback. With E_FAIL the same query refuses the file, as
  // the case "no size" shows.
  c_.maxSizeError = E_NOTIMPL;
  Attach();
  ASSERT_TRUE(Open());
  // One second is 44100 frames of 4 bytes, 176400 bytes, so the whole stream of 81920 bytes fits
  // into one block.
  EXPECT_EQ(Format().blockBytes, 44100u * 4);
  EXPECT_TRUE(DecodeAll() == Expected(0, 20 * 4096));
}

TEST_F(WmaPluginTest, FixedAnswers) {
  Attach();
  PluginIdentity id;
  memset(&id, 0, sizeof id);
  ASSERT_EQ(WmaPlugin()(0, PM_QUERY, reinterpret_cast<intptr_t>(&id), 0), 1);
  EXPECT_EQ(id.signature, PLUGIN_SIGNATURE);
  // The four characters are compared by count, so no terminator is needed after them.
  EXPECT_EQ(std::string(id.fourcc, 4), "dWMA");
  EXPECT_EQ(id.kind, 4099u);
  TextValue t = {0, 0, 0};
  ASSERT_EQ(WmaPlugin()(0, PM_GETEXT, reinterpret_cast<intptr_t>(&t), 0), 1);
  EXPECT_STREQ(TextOf(t), "wma:wmv:asf");
  ASSERT_EQ(WmaPlugin()(0, PM_GETNAME, reinterpret_cast<intptr_t>(&t), 0), 1);
  EXPECT_STREQ(TextOf(t), "WMA Wrapper");
  EXPECT_EQ(t.type, TEXT_MBCS);
  EXPECT_EQ(WmaPlugin()(0, PM_CANWRITE, 0, 0), 0);
  EXPECT_EQ(table_.decoder.proc, WmaPlugin());
  EXPECT_EQ(WmaPlugin()(0, PM_EXIT, 0, 0), 1);
  // PM_EXIT was sent above, so TearDown must not send it a second time.
  attached_ = false;
}

TEST_F(WmaPluginTest, WithoutTheRuntimeTheAttachFails) {
  // Configures the runtime without Attach, so attached_ stays false while the attempts below fail.
  configure_(&c_);
  // The first name cannot be loaded at all. The second loads but lacks the entry points, so it
  // also has to be released again.
  for (const char* module : {"no-such-runtime.dll", "wmvpartial.dll"}) {
    SCOPED_TRACE(module);
    WmaUseRuntime(module);
    PluginTable table;
    memset(&table, 0, sizeof table);
    EXPECT_EQ(WmaPlugin()(0, PM_INIT, reinterpret_cast<intptr_t>(&table), 0), 0);
    PluginTable empty;
    memset(&empty, 0, sizeof empty);
    // The whole table is compared, so a failed attach may not leave even one pointer behind.
    EXPECT_EQ(memcmp(&table, &empty, sizeof table), 0) << "the table stays empty";
  }
  EXPECT_EQ(GetModuleHandleA("wmvpartial.dll"), nullptr) << "a module without the three entry points is let go";
  // The chosen name stays in force until it is changed, so the usual one is put back before the
  // attach that has to succeed.
  WmaUseRuntime("wmvcore.dll");
  Attach();
  EXPECT_NE(table_.decoder.open, nullptr);
}

TEST_F(WmaPluginTest, ConvertsThroughTheRegistry) {
  c_.nativeChannels = c_.channels = 6;
  c_.foldsToStereo = 1;
  // 512 frames of six 16-bit channels make 6144 bytes. Five such samples fill a block of 30720
  // bytes, so nine need a full block and a short one.
  c_.sampleBytes = c_.maxSampleBytes = 6 * 2 * 512;
  c_.sampleCount = 9;
  configure_(&c_);
  SetPluginAccessor(SLOT_WMA, WmaPlugin);
  RegisterPlugins();
  // Set by hand because Attach is not used. If an assertion ends the test before
  // UnregisterPlugins, TearDown still sends PM_EXIT.
  attached_ = true;
  const std::string out = vsa_test::ScratchPath("from-wma.wav");
  DeleteFileAt(out.c_str());
  ASSERT_EQ(ConvertToWave(kFile, out.c_str()), 1);
  UnregisterPlugins();
  attached_ = false;
  const Bytes wave = vsa_test::ReadBytes(out);
  DeleteFileAt(out.c_str());
  const size_t data = 9 * 6144;
  // Without this check, a short output would make the subtraction from wave.end() below run before
  // the start of the buffer.
  ASSERT_GE(wave.size(), data);
  // In a WAV file that starts with the format chunk, the channel count is at offset 22: 12 bytes
  // of RIFF header, 8 of chunk header and 2 of format tag.
  EXPECT_EQ(wave[22], 6);  // channels
  // The audio is compared from the end of the file, so the length of the header does not matter.
  EXPECT_TRUE(Bytes(wave.end() - data, wave.end()) == Expected(0, data));
}

}  // namespace
