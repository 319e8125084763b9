// Tag readers: ID3v2 (versions 2 to 4), the leading header, RIFF wrappers, ID3v1 and
// Lyrics3, including tags whose sizes claim more than there is.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mpeg/tags.h"
#include "tests/unit/test_util.h"

namespace {

using namespace vsa;
using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void PutBig32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutSyncSafe(Bytes& out, uint32_t v) {
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<uint8_t>((v >> shift) & 0x7F));
}

// One frame; its size field as version 3 (32-bit) or 4 (seven bits a byte) writes it.
Bytes Frame(const char* id, const Bytes& body, int major = 3, uint32_t sizeField = 0xFFFFFFFFu) {
  Bytes f(id, id + 4);
  const uint32_t size = sizeField != 0xFFFFFFFFu ? sizeField : static_cast<uint32_t>(body.size());
  if (major == 4) PutSyncSafe(f, size);
  else PutBig32(f, size);
  f.push_back(0);
  f.push_back(0);
  Append(f, body);
  return f;
}

// A tag around frames, padded with zeros; flag 0x10 adds the footer.
Bytes Id3v2(int major, const Bytes& frames, uint32_t padding = 0, uint8_t flags = 0) {
  Bytes t = Text("ID3");
  t.push_back(static_cast<uint8_t>(major));
  t.push_back(0);
  t.push_back(flags);
  PutSyncSafe(t, static_cast<uint32_t>(frames.size() + padding));
  Append(t, frames);
  t.insert(t.end(), padding, 0);
  if (flags & 0x10) {
    Bytes footer = t;
    footer.resize(10);
    memcpy(footer.data(), "3DI", 3);
    Append(t, footer);
  }
  return t;
}

// An ID3v1 tag; fields shorter than theirs are padded with pad.
Bytes Id3v1(const std::string& title, const std::string& artist, const std::string& album,
            const std::string& comment, char pad = 0) {
  Bytes t = Text("TAG");
  for (const auto& field : {std::make_pair(title, 30), std::make_pair(artist, 30), std::make_pair(album, 30)}) {
    std::string v = field.first;
    v.resize(field.second, pad);
    Append(t, Text(v));
  }
  t.insert(t.end(), 4, '1');  // year
  std::string c = comment;
  c.resize(28, pad);
  Append(t, Text(c));
  t.push_back(0);
  t.push_back(3);  // track
  t.push_back(12);  // genre
  return t;
}

Bytes Audio(size_t n) {
  Bytes a(n);
  for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>(0x40 + i % 61);
  return a;
}

// Reads the tags of bytes; size (what the stream reports) defaults to all of them.
TagInfo Read(const Bytes& bytes, uint64_t size = ~0ull, vsa_test::MemoryStream* keep = nullptr) {
  vsa_test::MemoryStream local;
  vsa_test::MemoryStream& s = keep ? *keep : local;
  s.bytes = bytes;
  s.size = size == ~0ull ? bytes.size() : size;
  TagInfo t;
  memset(&t, 0x5A, sizeof t);  // everything must be written
  ReadTags(vsa_test::MemoryStreamOps(), vsa_test::HandleOf(&s), &t);
  return t;
}

std::string Str(const char* field) { return std::string(field, strnlen(field, TAG_TEXT_FIELD_BYTES)); }

// UTF-16 field as bytes up to its zero unit.
Bytes Units(const char* field) {
  Bytes out;
  for (int i = 0; i + 1 < TAG_TEXT_FIELD_BYTES && (field[i] || field[i + 1]); i += 2) {
    out.push_back(static_cast<uint8_t>(field[i]));
    out.push_back(static_cast<uint8_t>(field[i + 1]));
  }
  return out;
}

Bytes Latin(uint8_t encoding, const std::string& s) {
  Bytes b = {encoding};
  Append(b, Text(s));
  return b;
}

TEST(MpegTags, NothingFoundLeavesEverythingZero) {
  TagInfo t = Read(Audio(5000));
  TagInfo zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&t, &zero, sizeof t), 0);
}

TEST(MpegTags, Id3v2TextsInEveryEncoding) {
  // "aé" in UTF-16: little-endian 61 00 E9 00.
  const Bytes le = {0x61, 0x00, 0xE9, 0x00};
  const Bytes be = {0x00, 0x61, 0x00, 0xE9};
  struct Case {
    const char* label;
    Bytes body;
    uint8_t encoding;
    Bytes stored;
  };
  Bytes withFFFE = {1, 0xFF, 0xFE};
  Append(withFFFE, le);
  Bytes withFEFF = {1, 0xFE, 0xFF};
  Append(withFEFF, be);
  Bytes plainBe = {2};
  Append(plainBe, be);
  const Case cases[] = {
      {"single-byte", Latin(0, "Song"), 0, Text("Song")},
      {"UTF-16 FF FE", withFFFE, 1, le},
      {"UTF-16 FE FF", withFEFF, 1, le},
      {"UTF-16BE", plainBe, 2, le},
      {"UTF-8", Latin(3, "\xC3\xA9t\xC3\xA9"), 3, Text("\xC3\xA9t\xC3\xA9")},
      {"UTF-8 with its mark", Latin(3, "\xEF\xBB\xBF" "abc"), 3, Text("abc")},
  };
  for (int major : {3, 4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " v2." + std::to_string(major));
      Bytes file = Id3v2(major, Frame("TIT2", c.body, major), 20);
      Append(file, Audio(3000));
      TagInfo t = Read(file);
      EXPECT_EQ(t.id3v2Present, 2);
      EXPECT_EQ(t.id3v2Major, major);
      EXPECT_EQ(t.id3v2Bytes, static_cast<int32_t>(10 + 10 + c.body.size() + 20));
      EXPECT_EQ(t.encoding[0], c.encoding);
      EXPECT_EQ(TagTextType(t.encoding[0]), c.encoding == 0 ? TEXT_MBCS : c.encoding == 3 ? TEXT_UTF8 : TEXT_UTF16);
      if (c.encoding == 1 || c.encoding == 2) EXPECT_EQ(Units(t.title), c.stored);
      else EXPECT_EQ(Text(Str(t.title)), c.stored);
    }
  }
}

TEST(MpegTags, FrameWalkStepsOverOtherFramesAndTakesTheLastOfAKind) {
  Bytes frames = Frame("TPE1", Latin(0, "Artist"));
  Append(frames, Frame("APIC", Bytes(5000, 0x77)));  // its size needs all 32 bits' worth of v2.3
  Append(frames, Frame("TIT2", Latin(0, "First")));
  Append(frames, Frame("TALB", Latin(0, "Album")));
  Append(frames, Frame("TIT2", Latin(0, "Second")));
  Bytes file = Id3v2(3, frames, 100);
  const size_t tagBytes = file.size();
  Append(file, Audio(2000));
  TagInfo t = Read(file);
  EXPECT_EQ(t.id3v2Bytes, static_cast<int32_t>(tagBytes));
  EXPECT_EQ(Str(t.title), "Second");
  EXPECT_EQ(Str(t.artist), "Artist");
  EXPECT_EQ(Str(t.album), "Album");
  EXPECT_EQ(Str(t.comment), "");
}

TEST(MpegTags, LongTextsKeep254BytesAndNeverReachTheNextField) {
  for (size_t length : {254u, 255u, 256u, 300u}) {
    SCOPED_TRACE(length);
    Bytes title = {0};
    title.insert(title.end(), length, 'x');
    Bytes utf16 = {1, 0xFF, 0xFE};
    for (size_t i = 0; i < length; ++i) utf16.push_back(i % 2 ? 0x30 : 0x42);
    Bytes frames = Frame("TPE1", Latin(0, "kept"));
    Append(frames, Frame("TIT2", title));
    Append(frames, Frame("TALB", utf16));
    Bytes file = Id3v2(3, frames);
    Append(file, Audio(500));
    TagInfo t = Read(file);
    EXPECT_EQ(Str(t.title), std::string(length < 254 ? length : 254, 'x'));
    // UTF-16 keeps whole units, at most 127 of them, and ends in a zero unit inside the field.
    const size_t units = (length < 254 ? length : 254) / 2;
    EXPECT_EQ(Units(t.album).size(), units * 2);
    EXPECT_EQ(t.album[254], 0);
    EXPECT_EQ(t.album[255], 0);
    EXPECT_EQ(Str(t.artist), "kept");
  }
  // A shorter text after a longer one of the same kind leaves none of the longer behind.
  Bytes frames = Frame("TIT2", Latin(0, "a long first title"));
  Append(frames, Frame("TIT2", Latin(0, "b")));
  Bytes file = Id3v2(3, frames);
  Append(file, Audio(500));
  TagInfo t = Read(file);
  EXPECT_EQ(Str(t.title), "b");
  for (int i = 1; i < TAG_TEXT_FIELD_BYTES; ++i) ASSERT_EQ(t.title[i], 0) << i;
}

// A text longer than the field is cut by whole characters of its encoding: no half of a
// Shift-JIS pair (表 is 95 5C), no part of a UTF-8 sequence, no half of a UTF-16 pair.
TEST(MpegTags, LongTextsAreCutByWholeCharacters) {
  auto repeat = [](Bytes head, size_t count, const Bytes& unit) {
    for (size_t i = 0; i < count; ++i) Append(head, unit);
    return head;
  };
  struct Case {
    const char* label;
    Bytes body;    // the frame body, its encoding byte first
    Bytes stored;  // the field up to its terminator (UTF-16 as little-endian units)
  };
  const Bytes pairLe = {0x3C, 0xD8, 0xB5, 0xDF};  // U+1F3B5
  const Bytes units126 = repeat({}, 126, {'u', 0});
  const Case cases[] = {
      {"shift-jis after one byte", repeat({0, 'a'}, 150, {0x95, 0x5C}), repeat({'a'}, 126, {0x95, 0x5C})},
      {"shift-jis pairs", repeat({0}, 150, {0x95, 0x5C}), repeat({}, 127, {0x95, 0x5C})},
      {"utf-8", repeat({3, 'a'}, 100, {0xE3, 0x81, 0x82}), repeat({'a'}, 84, {0xE3, 0x81, 0x82})},
      {"utf-8 with its mark", repeat({3, 0xEF, 0xBB, 0xBF}, 150, {0xC3, 0xA9}), repeat({}, 127, {0xC3, 0xA9})},
      {"utf-16 FF FE", repeat(repeat(repeat({1, 0xFF, 0xFE}, 126, {'u', 0}), 1, pairLe), 9, {'u', 0}), units126},
      {"utf-16 FE FF", repeat(repeat(repeat({1, 0xFE, 0xFF}, 126, {0, 'u'}), 1, {0xD8, 0x3C, 0xDF, 0xB5}), 9, {0, 'u'}),
       units126},
      {"utf-16be", repeat(repeat(repeat({2}, 126, {0, 'u'}), 1, {0xD8, 0x3C, 0xDF, 0xB5}), 9, {0, 'u'}), units126},
      {"utf-16 pair that fits", repeat(repeat(repeat({1, 0xFF, 0xFE}, 125, {'u', 0}), 1, pairLe), 9, {'u', 0}),
       repeat(repeat({}, 125, {'u', 0}), 1, pairLe)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* id : {"TIT2", "COMM"}) {
      Bytes body = c.body;
      // A comment: language and an empty description between the encoding and the text.
      const bool utf16 = body[0] == 1 || body[0] == 2;
      if (id[0] == 'C') body.insert(body.begin() + 1, {'j', 'p', 'n', 0});
      if (id[0] == 'C' && utf16) body.insert(body.begin() + 5, 0);
      Bytes file = Id3v2(3, Frame(id, body));
      Append(file, Audio(500));
      TagInfo t = Read(file);
      const char* field = id[0] == 'T' ? t.title : t.comment;
      EXPECT_EQ(utf16 ? Units(field) : Text(Str(field)), c.stored) << id;
    }
  }
}

TEST(MpegTags, FramesShorterThanWhatTheirEncodingSkipsGiveEmptyTexts) {
  const Bytes bodies[] = {{1}, {1, 0xFF}, {1, 0xFF, 0xFE}, {3}, {3, 0xEF}, {3, 0xEF, 0xBB}, {3, 0xEF, 0xBB, 0xBF}, {0}};
  for (const Bytes& body : bodies) {
    SCOPED_TRACE(testing::PrintToString(body));
    Bytes frames = Frame("TIT2", body);
    Append(frames, Frame("TPE1", Latin(0, "next")));
    Bytes file = Id3v2(3, frames);
    Append(file, Audio(500));
    TagInfo t = Read(file);
    EXPECT_EQ(t.title[0], 0);
    EXPECT_EQ(t.title[1], 0);
    EXPECT_EQ(Str(t.artist), "next") << "the walk goes on after the short frame";
  }
}

TEST(MpegTags, SizesThatClaimTooMuchStopTheWalk) {
  struct Case {
    const char* label;
    Bytes frames;
    std::string title, artist;
  };
  Bytes huge = Frame("TPE1", Latin(0, "Artist"));
  Append(huge, Frame("PRIV", Bytes(40, 1), 3, 0xFFFFFFF0u));  // would wrap a 32-bit offset
  Append(huge, Frame("TIT2", Latin(0, "unreachable")));
  // A title whose body runs past the tag: copied up to the tag's end.
  Bytes past = Frame("TPE1", Latin(0, "Artist"));
  Append(past, Frame("TIT2", Latin(0, "cut"), 3, 5000));
  // The last bytes of the tag hold a frame header's first bytes only.
  Bytes partial = Frame("TPE1", Latin(0, "Artist"));
  Append(partial, Bytes{'T', 'I', 'T', '2', 0, 0});
  const Case cases[] = {
      {"frame size near 4 GiB", huge, "", "Artist"},
      {"body past the tag", past, "cut", "Artist"},
      {"header cut by the tag's end", partial, "", "Artist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes file = Id3v2(3, c.frames);
    const size_t tagBytes = file.size();
    Append(file, Bytes{'T', 'I', 'T', '2', 0, 0, 0, 5, 0, 0, 0, 'n', 'o', 'p', 'e'});  // outside the tag
    Append(file, Audio(500));
    TagInfo t = Read(file);
    EXPECT_EQ(t.id3v2Bytes, static_cast<int32_t>(tagBytes));
    EXPECT_EQ(Str(t.title), c.title);
    EXPECT_EQ(Str(t.artist), c.artist);
  }
}

TEST(MpegTags, LargeTagsFootersAndClaimsPastTheFile) {
  // A 3000-byte tag with a footer: the footer is part of the size and never read as a frame.
  Bytes frames = Frame("TIT2", Latin(0, "Footer"), 4);
  Append(frames, Frame("TXXX", Bytes(2000, 'q'), 4));
  Bytes file = Id3v2(4, frames, 900, 0x10);
  const size_t tagBytes = file.size();
  ASSERT_EQ(tagBytes, 10 + frames.size() + 900 + 10);
  Append(file, Audio(700));
  TagInfo t = Read(file);
  EXPECT_EQ(t.id3v2Bytes, static_cast<int32_t>(tagBytes));
  EXPECT_EQ(t.id3v2Flags, 0x10);
  EXPECT_EQ(Str(t.title), "Footer");

  // A tag claiming 256 MiB in a 2 KB file: its size is taken, its texts read from what is there.
  Bytes big = Id3v2(3, Frame("TIT2", Latin(0, "Big")));
  big[6] = big[7] = big[8] = big[9] = 0x7F;
  Append(big, Audio(2000));
  vsa_test::MemoryStream s;
  t = Read(big, ~0ull, &s);
  EXPECT_EQ(t.id3v2Bytes, 0x0FFFFFFF + 10);
  EXPECT_EQ(Str(t.title), "Big");
  EXPECT_LE(s.furthestRead, big.size());
}

TEST(MpegTags, LeadingHeaderAndVersion2Tags) {
  Bytes file(128, 0);
  Append(file, Id3v2(3, Frame("TIT2", Latin(0, "After128"))));
  Append(file, Audio(1000));
  TagInfo t = Read(file);
  EXPECT_EQ(t.leadingHeaderBytes, 128);
  EXPECT_EQ(t.id3v2Present, 2);
  EXPECT_EQ(Str(t.title), "After128");

  // An ID3v2.2 tag of 2000 bytes: skipped whole, its title read from the three-letter frame.
  Bytes v22 = Text("ID3");
  v22.push_back(2);
  v22.push_back(0);
  v22.push_back(0);
  PutSyncSafe(v22, 1990);
  Append(v22, Text("TT2"));
  v22.push_back(0);
  v22.push_back(0);
  v22.push_back(5);
  Append(v22, Latin(0, "Old!"));
  v22.resize(2000, 0);
  Append(v22, Audio(1000));
  t = Read(v22);
  EXPECT_EQ(t.id3v2Present, 2);
  EXPECT_EQ(t.id3v2Major, 2);
  EXPECT_EQ(t.id3v2Bytes, 2000);
  EXPECT_EQ(t.leadingHeaderBytes, 0);
  EXPECT_EQ(Str(t.title), "Old!");
}

// Version 2 frames: a three-letter id and a 24-bit size, no flags.
Bytes Frame22(const char* id, const Bytes& body) {
  Bytes f(id, id + 3);
  const uint32_t size = static_cast<uint32_t>(body.size());
  f.push_back(static_cast<uint8_t>(size >> 16));
  f.push_back(static_cast<uint8_t>(size >> 8));
  f.push_back(static_cast<uint8_t>(size));
  Append(f, body);
  return f;
}

// A comment body: encoding, language, description and its terminator, text.
Bytes CommentBody(uint8_t encoding, const std::string& description, const std::string& text) {
  Bytes b = {encoding, 'e', 'n', 'g'};
  Append(b, Text(description));
  b.push_back(0);
  Append(b, Text(text));
  return b;
}

TEST(MpegTags, Version2FramesCommentsAndZeroSizeFrames) {
  // ID3v2.2 as older iTunes versions wrote it, byte by byte; a large picture frame needs
  // all 24 bits of its size.
  Bytes v22frames = Frame22("TT2", Latin(0, "Title22"));
  Append(v22frames, Frame22("PIC", Bytes(70000, 0x11)));
  Append(v22frames, Frame22("TP1", Latin(0, "Artist22")));
  Append(v22frames, Frame22("TAL", Latin(0, "Album22")));
  Append(v22frames, Frame22("COM", CommentBody(0, "", "Comment22")));
  Bytes v22 = Id3v2(2, v22frames, 50);
  const size_t v22Bytes = v22.size();
  Append(v22, Audio(500));
  TagInfo t = Read(v22);
  EXPECT_EQ(t.id3v2Major, 2);
  EXPECT_EQ(t.id3v2Bytes, static_cast<int32_t>(v22Bytes));
  EXPECT_EQ(Str(t.title), "Title22");
  EXPECT_EQ(Str(t.artist), "Artist22");
  EXPECT_EQ(Str(t.album), "Album22");
  EXPECT_EQ(Str(t.comment), "Comment22");

  // Comments: the first without a description wins over one with, whatever their order;
  // with descriptions only, the first. A frame of size 0 is stepped over.
  struct Case {
    const char* label;
    int major;
    Bytes frames;
    std::string title, comment;
  };
  Bytes described = Frame("COMM", CommentBody(0, "iTunNORM", "0000 1111"), 4);
  Append(described, Frame("COMM", CommentBody(0, "", "plain"), 4));
  Append(described, Frame("COMM", CommentBody(0, "", "later"), 4));
  Append(described, Frame("TIT2", Latin(0, "T"), 4));
  Bytes onlyDescribed = Frame("COMM", CommentBody(0, "first", "one"), 3);
  Append(onlyDescribed, Frame("COMM", CommentBody(0, "second", "two"), 3));
  Bytes zero = Frame("TXXX", Bytes(), 4);
  Append(zero, Frame("TIT2", Latin(0, "After zero"), 4));
  Bytes utf16 = Frame("COMM", {1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'h', 0, 'i', 0}, 3);
  const Case cases[] = {
      {"description first", 4, described, "T", "plain"},
      {"descriptions only", 3, onlyDescribed, "", "one"},
      {"zero-size frame before the title", 4, zero, "After zero", ""},
      {"UTF-16 comment behind an empty described BOM", 3, utf16, "", "hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes file = Id3v2(c.major, c.frames, 20);
    Append(file, Audio(300));
    t = Read(file);
    EXPECT_EQ(Str(t.title), c.title);
    if (std::string(c.label).find("UTF-16") != std::string::npos) {
      EXPECT_EQ(t.encoding[3], TAG_ENCODING_UTF16);
      EXPECT_EQ(Units(t.comment), (Bytes{'h', 0, 'i', 0}));
    } else {
      EXPECT_EQ(Str(t.comment), c.comment);
    }
  }

  // Padding, a zero byte where an id would start, ends the walk: what follows is not read.
  Bytes padded = Frame("TPE1", Latin(0, "Artist"), 4);
  padded.push_back(0);
  Append(padded, Frame("TIT2", Latin(0, "in the padding"), 4));
  Bytes file = Id3v2(4, padded);
  Append(file, Audio(300));
  t = Read(file);
  EXPECT_EQ(Str(t.artist), "Artist");
  EXPECT_EQ(Str(t.title), "");
}

TEST(MpegTags, ConsecutiveTagsAreAllSkippedAndTheFirstTextsWin) {
  Bytes file = Id3v2(4, Frame("TIT2", Latin(0, "Newer"), 4), 10);
  Bytes older = Frame("TIT2", Latin(0, "Older"), 3);
  Append(older, Frame("TALB", Latin(0, "Only in the older"), 3));
  Append(file, Id3v2(3, older, 30));
  Append(file, Id3v2(2, Frame22("TP1", Latin(0, "Oldest")), 0));
  const size_t tagBytes = file.size();
  Append(file, Audio(400));
  TagInfo t = Read(file);
  EXPECT_EQ(t.id3v2Bytes, static_cast<int32_t>(tagBytes));
  EXPECT_EQ(t.id3v2Major, 4);
  EXPECT_EQ(Str(t.title), "Newer");
  EXPECT_EQ(Str(t.album), "Only in the older");
  EXPECT_EQ(Str(t.artist), "Oldest");

  // A run of tiny tags longer than the bound: the audio starts behind the last one skipped.
  Bytes many;
  for (int i = 0; i < 40; ++i) Append(many, Id3v2(3, Bytes()));
  Append(many, Audio(100));
  t = Read(many);
  EXPECT_EQ(t.id3v2Bytes, 16 * 10);
}

TEST(MpegTags, Id3v1FieldsAndTheirPlaceBesideId3v2) {
  Bytes spaces = Audio(2000);
  Append(spaces, Id3v1("Song", "Band", "Disc", "Nice", ' '));
  Bytes nuls = Audio(2000);
  Append(nuls, Id3v1("Song", "Band", "Disc", "Nice", 0));
  for (const Bytes* file : {&spaces, &nuls}) {
    TagInfo t = Read(*file);
    EXPECT_EQ(t.id3v1Bytes, 128);
    EXPECT_EQ(Str(t.title), "Song");
    EXPECT_EQ(Str(t.artist), "Band");
    EXPECT_EQ(Str(t.album), "Disc");
    EXPECT_EQ(Str(t.comment), "Nice");
  }
  // Full 30-byte fields without a NUL: all 30 bytes.
  Bytes full = Audio(300);
  Append(full, Id3v1(std::string(30, 'T'), "a", "b", std::string(28, 'C')));
  TagInfo t = Read(full);
  EXPECT_EQ(Str(t.title), std::string(30, 'T'));
  EXPECT_EQ(Str(t.comment), std::string(28, 'C'));

  // Both tags: the ID3v2 texts win, the ID3v1 comment and the texts ID3v2 left out are taken.
  Bytes frames = Frame("TIT2", {1, 0xFF, 0xFE, 'N', 0, 'e', 0, 'w', 0});
  Bytes both = Id3v2(3, frames);
  Append(both, Audio(1000));
  Append(both, Id3v1("Old", "OldBand", "OldDisc", "Comment"));
  t = Read(both);
  EXPECT_EQ(Units(t.title), (Bytes{'N', 0, 'e', 0, 'w', 0}));
  EXPECT_EQ(t.encoding[0], 1);
  EXPECT_EQ(Str(t.artist), "OldBand");
  EXPECT_EQ(t.encoding[1], 0);
  EXPECT_EQ(Str(t.comment), "Comment");
  EXPECT_EQ(t.encoding[3], 0);
}

TEST(MpegTags, Lyrics3Blocks) {
  Bytes lyrics = Text("LYRICSBEGIN");
  Append(lyrics, Text(std::string(112, 'l')));
  ASSERT_EQ(lyrics.size(), 123u);
  struct Case {
    const char* label;
    std::string size;
    bool id3v1;
    int32_t expected;
  };
  const Case cases[] = {
      {"before ID3v1", "000123", true, 138},
      {"at the end", "000123", false, 138},
      {"size with a non-digit", "00012x", true, 0},
      {"size past the file", "999999", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes file = Audio(1500);
    Append(file, lyrics);
    Append(file, Text(c.size + "LYRICS200"));
    if (c.id3v1) Append(file, Id3v1("t", "a", "b", "c"));
    TagInfo t = Read(file);
    EXPECT_EQ(t.lyrics3Bytes, c.expected);
    EXPECT_EQ(t.id3v1Bytes, c.id3v1 ? 128 : 0);
  }
}

TEST(MpegTags, ShortStreamsReadTheirTailWithoutFakingATag) {
  // "TAG" at byte 15 of a 140-byte stream is not an ID3v1 tag: that would need 128 bytes
  // from there to the end.
  Bytes file = Audio(140);
  memcpy(file.data() + 15, "TAG", 3);
  TagInfo t = Read(file);
  EXPECT_EQ(t.id3v1Bytes, 0);
  // A stream that is nothing but an ID3v1 tag.
  t = Read(Id3v1("Only", "tag", "", ""));
  EXPECT_EQ(t.id3v1Bytes, 128);
  EXPECT_EQ(Str(t.title), "Only");
  // Empty and tiny streams.
  for (size_t n : {0u, 1u, 9u}) {
    t = Read(Bytes(n, 'T'));
    EXPECT_EQ(t.id3v1Bytes, 0);
    EXPECT_EQ(t.lyrics3Bytes, 0);
  }
}

Bytes Chunk(const char* id, const Bytes& body, uint32_t sizeField = 0xFFFFFFFFu) {
  Bytes c(id, id + 4);
  vsa_test::PutU32(c, sizeField != 0xFFFFFFFFu ? sizeField : static_cast<uint32_t>(body.size()));
  Append(c, body);
  return c;
}

Bytes Riff(const char* form, const Bytes& chunks) {
  Bytes r = Text("RIFF");
  vsa_test::PutU32(r, static_cast<uint32_t>(4 + chunks.size()));
  Append(r, Text(form));
  Append(r, chunks);
  return r;
}

TEST(MpegTags, RiffWrappers) {
  const Bytes audio = Audio(3000);
  Bytes fmt55 = {0x55, 0, 2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  Bytes fmtPcm = fmt55;
  fmtPcm[0] = 1;
  struct Case {
    const char* label;
    Bytes file;
    int32_t header, trailing;
  };
  Bytes rmp3 = Riff("RMP3", Chunk("data", audio));
  Append(rmp3, Chunk("LIST", Bytes(30, 'i')));
  Bytes rmp3Odd = Riff("RMP3", Chunk("abcd", Bytes(3, 1)));  // no pad byte after odd chunks
  Append(rmp3Odd, Chunk("data", audio));
  Bytes wave = Riff("WAVE", Chunk("fmt ", fmt55));
  Append(wave, Chunk("fact", Bytes(5, 0)));  // odd: WAVE pads it
  wave.push_back(0);
  Append(wave, Chunk("data", audio));
  Append(wave, Chunk("id3 ", Bytes(100, 't')));
  Bytes pcm = Riff("WAVE", Chunk("fmt ", fmtPcm));
  Append(pcm, Chunk("data", audio));
  Bytes wrap = Riff("RMP3", Chunk("JUNK", Bytes(8, 0), 0xFFFFFFF8u));  // would wrap to byte 12
  Append(wrap, Chunk("data", audio));
  Bytes pastFile = Riff("RMP3", Chunk("data", audio, 0x7FFFFFFF));
  Bytes beyond = Riff("RMP3", Chunk("JUNK", Bytes(1100, 0)));  // "data" outside the first 1024 bytes
  Append(beyond, Chunk("data", audio));
  const Case cases[] = {
      {"RMP3", rmp3, 20, 38},
      {"RMP3 odd chunk", rmp3Odd, 31, 0},
      {"WAVE with MPEG audio", wave, 12 + 24 + 14 + 8, 108},
      {"WAVE with PCM", pcm, 0, 0},
      {"chunk size near 4 GiB", wrap, 0, 0},
      {"data past the file", pastFile, 20, 0},
      {"data chunk out of reach", beyond, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TagInfo t = Read(c.file);
    EXPECT_EQ(t.riffHeaderBytes, c.header);
    EXPECT_EQ(t.riffTrailingBytes, c.trailing);
  }
  // Behind an ID3v2 tag, the wrapper is looked for at the tag's end.
  Bytes tagged = Id3v2(3, Frame("TIT2", Latin(0, "x")));
  const int32_t tagBytes = static_cast<int32_t>(tagged.size());
  Append(tagged, rmp3);
  TagInfo t = Read(tagged);
  EXPECT_EQ(t.id3v2Bytes, tagBytes);
  EXPECT_EQ(t.riffHeaderBytes, 20);
  EXPECT_EQ(t.riffTrailingBytes, 38);
}

TEST(MpegTags, NothingIsReadPastTheStreamsSize) {
  // A container's stream: its size ends at the data, its reads would go on into the chunk
  // behind it, which holds an ID3v1 tag and a Lyrics3 marker.
  Bytes data = Audio(4000);
  Bytes after = Text("000010LYRICS200");
  Append(after, Id3v1("NotMine", "", "", ""));
  Bytes all = data;
  Append(all, after);
  vsa_test::MemoryStream s;
  TagInfo t = Read(all, data.size(), &s);
  EXPECT_EQ(t.id3v1Bytes, 0);
  EXPECT_EQ(t.lyrics3Bytes, 0);
  EXPECT_EQ(Str(t.title), "");
  EXPECT_LE(s.furthestRead, data.size());
}

}  // namespace
