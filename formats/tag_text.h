// Tag texts of no declared encoding (FLAC and Ogg Vorbis comments): classification by
// byte order mark or by a score of the bytes, the matching TextValue type, and the copy
// into a TagRequest slot.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plugins/protocol.h"

namespace vsa {

enum TextKind : uint32_t {
  TEXT_KIND_PLAIN = 0,    // no mark and no evidence (ASCII, empty, or a tie)
  TEXT_KIND_UTF8 = 1,     // mark EF BB BF, or guessed
  TEXT_KIND_UTF16LE = 2,  // mark FF FE
  TEXT_KIND_UTF16BE = 3,  // mark FE FF
  TEXT_KIND_SJIS = 6,     // guessed
};

struct TextClass {
  TextKind kind;
  uint32_t markLength;  // bytes of byte order mark to skip: 3, 2 or 0
};

// byteCount: the text's length up to its first zero byte.
TextClass DetectTextKind(const void* bytes, size_t byteCount);
// Scores the bytes as Shift-JIS and as UTF-8; the higher score wins, a tie is plain.
TextKind GuessTextKind(const void* bytes, size_t byteCount);
// TEXT_UTF8 for UTF-8, TEXT_UTF16 for UTF-16LE, TEXT_MBCS for the rest (UTF-16BE too).
uint32_t TextKindType(TextKind kind);
// Copies source into destination (capacityBytes): UTF-16 kinds as at most
// capacityBytes / 2 - 1 16-bit units and a zero unit, every other kind as at most
// capacityBytes - 1 bytes and a zero byte. Stops at the source's terminator; the
// destination is always terminated. capacityBytes below 2 (1 for bytes) writes nothing.
// (The plugins/protocol helper CopyTypedTagText decides by TextValue type instead.)
void CopyTagText(TextKind kind, char* destination, uint32_t capacityBytes, const void* source);

// One published tag: text just past any byte order mark, and its kind.
struct TagEntry {
  const char* text;
  TextKind kind;
};

// The four tag texts of an open stream. An absent tag is "" with TEXT_KIND_PLAIN.
struct TagSet {
  TagEntry artist;
  TagEntry title;
  TagEntry album;
  TagEntry comment;
};

// Sets every entry to the empty plain text.
void ClearTagSet(TagSet* tags);

// Storage for one tag value: at most maxBytes bytes of value, then two zero bytes, so
// the stored text is terminated for both byte and 16-bit unit copies. A value that
// starts with a UTF-16 mark is cut to an even length. storage must hold maxBytes + 2
// bytes. Zero bytes inside the value are kept (UTF-16 text holds them). Returns the
// number of value bytes stored.
uint32_t StoreTagValue(char* storage, uint32_t maxBytes, const void* value, size_t valueBytes);

// Classifies a stored (terminated) text and points entry past its mark.
void PublishTag(TagEntry* entry, const char* stored);

// Answers a TextValue with the entry's text and TextKindType of its kind.
void AnswerTag(TextValue* out, const TagEntry& entry);

// Fills the slots of request whose flag is set: type = TextKindType(kind), text =
// CopyTagText(kind, slot, 512, entry text). Other slots stay untouched.
void FillTagRequestFromSet(TagRequest* request, const TagSet& tags);

}  // namespace vsa
