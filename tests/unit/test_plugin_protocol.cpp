// Message answers of the built-in plug-ins and the shared tag copy.
#include "plugins/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugins/input_stream.h"
#include "plugins/linear_pcm.h"
#include "host/registry.h"
#include "plugins/riff_wave.h"

using namespace vsa;

namespace {

// One row of expected answers per built-in plug-in. initResult is kept apart from kind because the
// two can differ: the wave row identifies itself as 4131 but answers PM_INIT with 34, while the
// other two rows return their kind.
struct Identity {
  const char* label;
  PluginAccessor accessor;
  const char* fourcc;
  uint32_t kind;
  int32_t initResult;
  const char* name;
  const char* ext;  // null: PM_GETEXT not answered
  bool writer;
};

const Identity kPlugins[] = {
    {"stream", InputStreamPlugin, "inst", 32, 32, "InputStream", nullptr, false},
    {"pcm", LinearPcmPlugin, "dPCM", 5121, 5121, "Liner PCM", "L_PCM", false},
    {"wave", RiffWavePlugin, "WAVE", 4131, 34, "RIFF Wave", "wav", true},
};

TEST(PluginProtocolTest, IdentityNamesAndAttachResults) {
  for (const Identity& p : kPlugins) {
    SCOPED_TRACE(p.label);
    PluginProc proc = p.accessor();
    ASSERT_NE(proc, nullptr);

    PluginIdentity id;
    // The 0xAB fill makes a field the plug-in fails to write visible: an unwritten signature would
    // read 0xABABABAB instead of matching by luck.
    memset(&id, 0xAB, sizeof id);
    EXPECT_EQ(proc(0, PM_QUERY, reinterpret_cast<intptr_t>(&id), 0), 1);
    EXPECT_EQ(id.signature, 0x28001111u);
    EXPECT_EQ(std::string(id.fourcc, 4), p.fourcc);
    EXPECT_EQ(id.kind, p.kind);

    PluginTable table;
    // The table has to start zeroed, because the checks below take a null proc or function pointer
    // to mean the plug-in left that group alone.
    memset(&table, 0, sizeof table);
    HostServices host;
    memset(&host, 0, sizeof host);
    EXPECT_EQ(proc(0, PM_INIT, reinterpret_cast<intptr_t>(&table), reinterpret_cast<intptr_t>(&host)), p.initResult);
    // Every filled group starts with the plug-in's own entry point; the others stay zero.
    const bool decoder = p.kind == 5121;
    // Only the pcm row has kind 5121, so the other two must fill the stream group. The wave row
    // fills two groups, stream and writer.
    const bool stream = !decoder;
    // Comparing each test with a bool checks both directions: the group is filled when expected
    // and still empty when not.
    EXPECT_EQ(table.decoder.proc == proc, decoder);
    EXPECT_EQ(table.decoder.open != nullptr, decoder);
    EXPECT_EQ(table.writer.proc == proc, p.writer);
    EXPECT_EQ(table.writer.create != nullptr, p.writer);
    EXPECT_EQ(table.stream.proc == proc, stream);
    EXPECT_EQ(table.stream.openRequest != nullptr, stream);

    TextValue text = {0, 0, 0x5555};
    EXPECT_EQ(proc(0, PM_GETNAME, reinterpret_cast<intptr_t>(&text), 0), 1);
    EXPECT_STREQ(TextOf(text), p.name);
    EXPECT_EQ(text.type, TEXT_MBCS);
    EXPECT_EQ(text.reserved, 0x5555u) << "only text and type are written";

    TextValue ext = {0, 0, 0};
    EXPECT_EQ(proc(0, PM_GETEXT, reinterpret_cast<intptr_t>(&ext), 0), p.ext ? 1 : 0);
    if (p.ext) {
      EXPECT_STREQ(TextOf(ext), p.ext);
    } else {
      EXPECT_EQ(ext.text, 0);
    }

    EXPECT_EQ(proc(0, PM_CANWRITE, 0, 0), p.writer ? 1 : 0);
    EXPECT_EQ(proc(0, PM_EXIT, 0, 0), 1);
    EXPECT_EQ(proc(0, PM_SETLANG, 0, 0), 1);
    // A message number the plug-in does not handle returns 0, the same answer as an unanswered
    // PM_GETEXT.
    EXPECT_EQ(proc(0, 0x4242, 0, 0), 0);
  }
}

TEST(PluginProtocolTest, FormatRequestToPluginsWithoutDecoderLeavesRecordUntouched) {
  for (PluginAccessor accessor : {InputStreamPlugin, RiffWavePlugin}) {
    StreamFormat format;
    memset(&format, 0x5A, sizeof format);
    StreamFormat before = format;
    EXPECT_EQ(accessor()(0, PM_GETFORMAT, reinterpret_cast<intptr_t>(&format), 0), 0);
    EXPECT_EQ(memcmp(&format, &before, sizeof format), 0);
    // Tags and info are decoder messages too.
    InfoSheet sheet;
    memset(&sheet, 0x5A, sizeof sheet);
    EXPECT_EQ(accessor()(0, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0), 0);
    // Four untouched 0x5A bytes read as this value, so the count was not even cleared.
    EXPECT_EQ(sheet.entryCount, 0x5A5A5A5Au);
  }
}

TEST(PluginProtocolTest, WriterDescriptionFollowsLanguage) {
  PluginProc wave = RiffWavePlugin();
  struct Step {
    int setLang;  // -1: no PM_SETLANG before asking
    const char* expected;
  };
  // The language persists between messages, so each step depends on the one before. The first step
  // expects Japanese with nothing set here, which also holds after the PM_SETLANG 0 sent by the
  // identity test. The 7 shows that a nonzero value other than 1 selects English too, and the
  // closing 0 restores Japanese for the byte check after the loop and for later tests.
  const Step steps[] = {{-1, "WAVEファイルに変換"}, {1, "WAVE Convert"}, {0, "WAVEファイルに変換"}, {7, "WAVE Convert"}, {0, "WAVEファイルに変換"}};
  for (const Step& s : steps) {
    if (s.setLang >= 0) {
      ASSERT_EQ(wave(0, PM_SETLANG, s.setLang, 0), 1);
    }
    TextValue text = {0, 0, 0};
    ASSERT_EQ(wave(0, PM_GETWRITEDESC, reinterpret_cast<intptr_t>(&text), 0), 1);
    EXPECT_STREQ(TextOf(text), s.expected) << "after PM_SETLANG " << s.setLang;
    TextValue ext = {0, 0, 0};
    ASSERT_EQ(wave(0, PM_GETWRITEEXT, reinterpret_cast<intptr_t>(&ext), 0), 1);
    EXPECT_STREQ(TextOf(ext), "wav");
  }
  // The Japanese text is the Shift-JIS bytes the window shows.
  TextValue text = {0, 0, 0};
  wave(0, PM_GETWRITEDESC, reinterpret_cast<intptr_t>(&text), 0);
  // The offset 4 skips the ASCII "WAVE"; the next 8 bytes are four two-byte characters. Escaped
  // bytes keep this check independent of how the literals in the steps are encoded.
  EXPECT_EQ(memcmp(TextOf(text) + 4, "\x83\x74\x83\x40\x83\x43\x83\x8B", 8), 0);
}

TEST(PluginProtocolTest, TagCopyCutsLongTextsAndKeepsUnflaggedSlots) {
  std::string title(600, 'T');
  // A cycling alphabet replaces the constant fill so that a copy starting at the wrong offset is
  // noticed; with all 'T' it would compare equal.
  for (int i = 0; i < 600; ++i) title[i] = static_cast<char>('A' + i % 26);
  std::u16string artist(300, u'\x3042');
  const char* album = "Album";

  TagRequest request;
  memset(&request, 0x77, sizeof request);
  // TAG_ALBUM is left out although an album text is passed below, and the comment is asked for
  // although its text is null.
  request.flags = TAG_TITLE | TAG_ARTIST | TAG_COMMENT;
  TagText albumBefore = request.album;
  FillTagRequest(&request, {title.c_str(), TEXT_MBCS}, {artist.c_str(), TEXT_UTF16}, {album, TEXT_UTF8},
                 {nullptr, TEXT_UTF8});

  EXPECT_EQ(request.title.type, TEXT_MBCS);
  // The slot holds 512 bytes, so 600 characters are cut to 511 plus the terminator at index 511.
  EXPECT_EQ(std::string(request.title.text, 511), title.substr(0, 511));
  EXPECT_EQ(request.title.text[511], 0);

  EXPECT_EQ(request.artist.type, TEXT_UTF16);
  const uint8_t* units = reinterpret_cast<const uint8_t*>(request.artist.text);
  // U+3042 is stored low byte first, 42 then 30. Of the 300 units 255 fit: 510 bytes, followed by
  // a two-byte terminator at 510 and 511.
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(units[2 * i] == 0x42 && units[2 * i + 1] == 0x30) << "unit " << i;
  EXPECT_TRUE(units[510] == 0 && units[511] == 0);

  EXPECT_EQ(memcmp(&request.album, &albumBefore, sizeof albumBefore), 0) << "album was not asked for";
  EXPECT_EQ(request.comment.type, TEXT_UTF8);
  // A null source still sets the type and leaves an empty string, so the 0x77 fill does not
  // survive as text.
  EXPECT_EQ(request.comment.text[0], 0);

  // Flags 0: nothing changes.
  TagRequest none;
  memset(&none, 0x33, sizeof none);
  none.flags = 0;
  TagRequest copy = none;
  FillTagRequest(&none, {"x", TEXT_MBCS}, {"y", TEXT_MBCS}, {"z", TEXT_MBCS}, {"w", TEXT_MBCS});
  EXPECT_EQ(memcmp(&none, &copy, sizeof none), 0);
}

// Both tag messages carry the request in the last argument, unlike PM_GETNAME and PM_GETINFO,
// which take their record in the one before it; PM_FILETAGS uses that one for the path.
TEST(PluginProtocolTest, LinearPcmDoesNotAnswerTagMessages) {
  PluginProc pcm = LinearPcmPlugin();
  TagRequest request;
  memset(&request, 0x11, sizeof request);
  request.flags = 0;
  TagRequest before = request;
  EXPECT_EQ(pcm(0, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&request)), 0);
  EXPECT_EQ(pcm(0, PM_FILETAGS, reinterpret_cast<intptr_t>("x.wav"), reinterpret_cast<intptr_t>(&request)), 0);
  EXPECT_EQ(memcmp(&request, &before, sizeof request), 0);
}

}  // namespace
