// Tag text classification, the published text and type, and the copies into slots.
#include "formats/tag_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace vsa;

namespace {

// The bytes of a case live in a heap block of exactly their length, so a scan that reads
// one byte too far is seen by AddressSanitizer.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size()]);
  if (!bytes.empty()) memcpy(block.get(), bytes.data(), bytes.size());
  return block;
}

struct KindCase {
  const char* label;
  std::vector<uint8_t> bytes;
  TextKind kind;
  uint32_t mark;
  uint32_t type;
};

TEST(TagTextTest, ClassificationMarkAndType) {
  const KindCase cases[] = {
      {"empty", {}, TEXT_KIND_PLAIN, 0, TEXT_MBCS},
      {"one lead byte", {0x81}, TEXT_KIND_PLAIN, 0, TEXT_MBCS},
      {"one utf-8 lead", {0xE3}, TEXT_KIND_PLAIN, 0, TEXT_MBCS},
      {"two bytes, three-byte lead", {0xE3, 0x83}, TEXT_KIND_SJIS, 0, TEXT_MBCS},
      {"ascii", {'a', 'b', 'c'}, TEXT_KIND_PLAIN, 0, TEXT_MBCS},
      {"utf-8 mark", {0xEF, 0xBB, 0xBF, 'A'}, TEXT_KIND_UTF8, 3, TEXT_UTF8},
      {"utf-8 mark alone", {0xEF, 0xBB, 0xBF}, TEXT_KIND_UTF8, 3, TEXT_UTF8},
      {"cut utf-8 mark", {0xEF, 0xBB}, TEXT_KIND_SJIS, 0, TEXT_MBCS},
      {"utf-16le mark", {0xFF, 0xFE, 'A'}, TEXT_KIND_UTF16LE, 2, TEXT_UTF16},
      {"utf-16be mark", {0xFE, 0xFF}, TEXT_KIND_UTF16BE, 2, TEXT_MBCS},
      {"sjis katakana", {0x83, 0x65, 0x83, 0x58, 0x83, 0x67}, TEXT_KIND_SJIS, 0, TEXT_MBCS},
      {"utf-8 katakana", {0xE3, 0x83, 0x86, 0xE3, 0x82, 0xB9, 0xE3, 0x83, 0x88}, TEXT_KIND_UTF8, 0, TEXT_UTF8},
      {"utf-8 latin", {0xC3, 0xA9}, TEXT_KIND_UTF8, 0, TEXT_UTF8},
      // Half-width katakana never count for Shift-JIS; this pair reads as UTF-8.
      {"half-width pair", {0xC5, 0xB1}, TEXT_KIND_UTF8, 0, TEXT_UTF8},
      // Four-byte UTF-8 is not counted; its bytes read as two Shift-JIS pairs.
      {"four-byte utf-8", {0xF0, 0x9F, 0x8E, 0xB5}, TEXT_KIND_SJIS, 0, TEXT_MBCS},
      // One Shift-JIS pair, one UTF-8 pair: equal scores.
      {"tie", {0x83, 0x65, 0xC3, 0xA9}, TEXT_KIND_PLAIN, 0, TEXT_MBCS},
      {"cut utf-8 triple", {0xE0, 0x80, 'x'}, TEXT_KIND_SJIS, 0, TEXT_MBCS},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<uint8_t[]> s = Exact(c.bytes);
    const TextClass got = DetectTextKind(s.get(), c.bytes.size());
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.markLength, c.mark);
    EXPECT_EQ(TextKindType(got.kind), c.type);
    if (c.mark == 0) {
      EXPECT_EQ(GuessTextKind(s.get(), c.bytes.size()), c.kind);
    }
  }
}

// What a plug-in publishes for a stored text, and what a TagRequest slot receives.
TEST(TagTextTest, PublishedTextSkipsTheMark) {
  char stored[16];
  const uint8_t value[] = {0xEF, 0xBB, 0xBF, 'A'};
  StoreTagValue(stored, 14, value, sizeof value);
  TagEntry entry;
  PublishTag(&entry, stored);
  EXPECT_STREQ(entry.text, "A");
  EXPECT_EQ(entry.kind, TEXT_KIND_UTF8);
  TextValue answer = {0, 0, 0x5A5A5A5A};
  AnswerTag(&answer, entry);
  EXPECT_EQ(TextOf(answer), entry.text);
  EXPECT_EQ(answer.type, TEXT_UTF8);
  EXPECT_EQ(answer.reserved, 0x5A5A5A5Au);
}

std::vector<uint8_t> Repeat(std::vector<uint8_t> head, size_t count, std::vector<uint8_t> unit) {
  for (size_t i = 0; i < count; ++i) head.insert(head.end(), unit.begin(), unit.end());
  return head;
}

struct CopyCase {
  const char* label;
  TextKind kind;
  std::vector<uint8_t> source;  // terminator included
  uint32_t capacity;
  size_t keptBytes;    // bytes of source expected before the terminator
  size_t terminator;   // 2 for a zero unit, 1 for a zero byte
};

TEST(TagTextTest, CopyDecidesByKindAndBoundsTheSlot) {
  const std::vector<uint8_t> longBytes = Repeat({}, 600, {'x'});
  const CopyCase cases[] = {
      {"600 bytes into 512", TEXT_KIND_PLAIN, Repeat(longBytes, 1, {0}), 512, 511, 1},
      // Whole characters only: 255 pairs, not 255 and a half.
      {"600 sjis bytes", TEXT_KIND_SJIS, Repeat(Repeat({}, 300, {0x83, 0x65}), 1, {0}), 512, 510, 1},
      {"plain text is shown as shift-jis", TEXT_KIND_PLAIN, Repeat(Repeat({'a'}, 300, {0x95, 0x5C}), 1, {0}), 512, 511, 1},
      {"plain, a pair at the end", TEXT_KIND_PLAIN, Repeat(Repeat({}, 300, {0x95, 0x5C}), 1, {0}), 512, 510, 1},
      {"utf-8 sequences", TEXT_KIND_UTF8, Repeat(Repeat({'a', 'b'}, 200, {0xE3, 0x83, 0x86}), 1, {0}), 512, 509, 1},
      {"utf-8 two-byte", TEXT_KIND_UTF8, Repeat(Repeat({}, 300, {0xC3, 0xA9}), 1, {0}), 512, 510, 1},
      // 254 units, then a pair whose second half would be unit 256: the pair goes whole.
      {"utf-16le pair at the end", TEXT_KIND_UTF16LE,
       Repeat(Repeat(Repeat({}, 254, {'u', 0}), 1, {0x3C, 0xD8, 0xB5, 0xDF}), 1, {'v', 0, 0, 0}), 512, 508, 2},
      {"utf-16be pair at the end", TEXT_KIND_UTF16BE,
       Repeat(Repeat(Repeat({}, 254, {0, 'u'}), 1, {0xD8, 0x3C, 0xDF, 0xB5}), 1, {0, 'v', 0, 0}), 512, 508, 2},
      {"utf-16le pair that fits", TEXT_KIND_UTF16LE,
       Repeat(Repeat(Repeat({}, 253, {'u', 0}), 1, {0x3C, 0xD8, 0xB5, 0xDF}), 1, {'v', 0, 0, 0}), 512, 510, 2},
      {"short utf-8", TEXT_KIND_UTF8, {0xC3, 0xA9, 0}, 512, 2, 1},
      {"utf-16be as units", TEXT_KIND_UTF16BE, {0x00, 'a', 0x30, 0xA2, 0, 0}, 512, 4, 2},
      {"utf-16le as units", TEXT_KIND_UTF16LE, {'a', 0x00, 0xA2, 0x30, 0, 0}, 512, 4, 2},
      {"300 units into 512", TEXT_KIND_UTF16LE, Repeat(Repeat({}, 300, {'u', 0}), 1, {0, 0}), 512, 510, 2},
      {"odd capacity units", TEXT_KIND_UTF16BE, Repeat(Repeat({}, 10, {0, 'u'}), 1, {0, 0}), 9, 6, 2},
      {"one-byte slot", TEXT_KIND_PLAIN, {'a', 'b', 0}, 1, 0, 1},
      {"two-byte slot units", TEXT_KIND_UTF16LE, {'a', 0, 0, 0}, 2, 0, 2},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<uint8_t[]> src = Exact(c.source);
    std::vector<char> slot(c.capacity + 8, '\x7F');
    CopyTagText(c.kind, slot.data(), c.capacity, src.get());
    EXPECT_EQ(0, memcmp(slot.data(), c.source.data(), c.keptBytes));
    for (size_t i = 0; i < c.terminator; ++i) EXPECT_EQ(slot[c.keptBytes + i], 0) << i;
    for (size_t i = c.capacity; i < slot.size(); ++i) ASSERT_EQ(slot[i], '\x7F') << "written past the slot at " << i;
  }
}

// Stored values end in two zero bytes; a UTF-16 value is cut to whole units, so a unit
// copy of the stored text never runs past the storage.
TEST(TagTextTest, StoredValuesStayTerminatedForBothCopies) {
  struct StoreCase {
    const char* label;
    std::vector<uint8_t> value;
    uint32_t kept;
  };
  const StoreCase cases[] = {
      {"300 bytes", Repeat({}, 300, {'y'}), 255},
      // Cut by whole characters of the kind the whole value is taken for.
      {"shift-jis pairs", Repeat({}, 150, {0x95, 0x5C}), 254},
      {"shift-jis after one byte", Repeat({'a'}, 150, {0x95, 0x5C}), 255},
      {"utf-8 sequences", Repeat({'a', 'b'}, 80, {0xE3, 0x83, 0x86, ' '}), 254},
      {"utf-8 with its mark", Repeat({0xEF, 0xBB, 0xBF, 'a'}, 150, {0xC3, 0xA9}), 254},
      {"utf-16le pair split by the end", Repeat(Repeat(Repeat({0xFF, 0xFE}, 125, {'z', 0}), 1, {0x3C, 0xD8, 0xB5, 0xDF}), 20, {'z', 0}), 252},
      {"utf-16be pair split by the end", Repeat(Repeat(Repeat({0xFE, 0xFF}, 125, {0, 'z'}), 1, {0xD8, 0x3C, 0xDF, 0xB5}), 20, {0, 'z'}), 252},
      {"utf-16le cut to whole units", Repeat({0xFF, 0xFE}, 150, {'z', 0}), 254},
      {"utf-16be with zero bytes kept", {0xFE, 0xFF, 0x00, 'A', 0x00, 'B'}, 6},
      {"odd utf-16 value", {0xFF, 0xFE, 'A', 0, 'B'}, 4},
      {"empty", {}, 0},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<char[]> storage(new char[255 + 2]);
    memset(storage.get(), 0x7F, 257);
    EXPECT_EQ(StoreTagValue(storage.get(), 255, c.value.data(), c.value.size()), c.kept);
    if (c.kept) {
      EXPECT_EQ(0, memcmp(storage.get(), c.value.data(), c.kept));
    }
    EXPECT_EQ(storage[c.kept], 0);
    EXPECT_EQ(storage[c.kept + 1], 0);
    TagEntry entry;
    PublishTag(&entry, storage.get());
    char slot[TAG_TEXT_BYTES];
    CopyTagText(entry.kind, slot, sizeof slot, entry.text);  // ASan: stays inside storage
    const size_t mark = entry.text - storage.get();
    EXPECT_EQ(0, memcmp(slot, entry.text, c.kept - mark));  // units and terminator alike
  }
}

TEST(TagTextTest, RequestSlotsFollowFlagsAndKinds) {
  char stored[4][40];
  const std::string values[4] = {"\xEF\xBB\xBF" "artist", std::string("\xFF\xFE" "t\0i\0", 6),
                                 "\x83\x65\x83\x58", "plain"};
  TagSet tags;
  ClearTagSet(&tags);
  TagEntry* entries[4] = {&tags.artist, &tags.title, &tags.album, &tags.comment};
  for (int i = 0; i < 4; ++i) {
    StoreTagValue(stored[i], 38, values[i].data(), values[i].size());
    PublishTag(entries[i], stored[i]);
  }
  for (uint32_t flags : {0u, 1u, 2u, 4u, 8u, 15u, 5u}) {
    SCOPED_TRACE(flags);
    TagRequest request;
    memset(&request, 0x33, sizeof request);
    request.flags = flags;
    TagRequest before = request;
    FillTagRequestFromSet(&request, tags);
    struct Expect {
      uint32_t flag;
      const TagText& slot;
      const TagText& old;
      const char* text;
      size_t bytes;
      uint32_t type;
    } expect[] = {{TAG_TITLE, request.title, before.title, "t\0i\0\0", 6, TEXT_UTF16},
                  {TAG_ARTIST, request.artist, before.artist, "artist", 7, TEXT_UTF8},
                  {TAG_ALBUM, request.album, before.album, "\x83\x65\x83\x58", 5, TEXT_MBCS},
                  {TAG_COMMENT, request.comment, before.comment, "plain", 6, TEXT_MBCS}};
    for (const Expect& e : expect) {
      if (flags & e.flag) {
        EXPECT_EQ(e.slot.type, e.type);
        EXPECT_EQ(0, memcmp(e.slot.text, e.text, e.bytes));
      } else {
        EXPECT_EQ(0, memcmp(&e.slot, &e.old, sizeof e.slot));
      }
    }
  }
}

}  // namespace
