// Tag text classification and copying.
#include "formats/tag_text.h"

#include <cstring>
#include <initializer_list>

#include "platform/platform.h"

namespace vsa {

namespace {

bool InRange(uint8_t b, uint8_t low, uint8_t high) { return b >= low && b <= high; }

bool IsUtf16(TextKind kind) { return kind == TEXT_KIND_UTF16LE || kind == TEXT_KIND_UTF16BE; }

// How many of a text's bytes (at most limit) make whole characters of its kind: whole
// units of UTF-16 with no pair split, whole UTF-8 sequences, whole Shift-JIS pairs (the
// code page a text of no known encoding is shown in). A cut character would turn the
// whole text into mojibake where it is converted as one piece.
size_t WholeCharacters(TextKind kind, const uint8_t* s, size_t bytes, size_t limit) {
  if (limit >= bytes) return bytes;
  if (IsUtf16(kind)) {
    size_t cut = limit & ~static_cast<size_t>(1);
    if (cut >= 2) {
      const size_t at = cut - 2;
      const unsigned unit = kind == TEXT_KIND_UTF16LE ? s[at] | s[at + 1] << 8 : s[at] << 8 | s[at + 1];
      if (unit >= 0xD800 && unit < 0xDC00) cut -= 2;  // a high surrogate without its partner
    }
    return cut;
  }
  const char* text = reinterpret_cast<const char*>(s);
  return WholeCharacterBytes(text, bytes, limit, kind == TEXT_KIND_UTF8 ? kCodePageUtf8 : kCodePageShiftJis);
}

}  // namespace

TextClass DetectTextKind(const void* bytes, size_t byteCount) {
  const uint8_t* s = static_cast<const uint8_t*>(bytes);
  if (byteCount >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) return {TEXT_KIND_UTF8, 3};
  if (byteCount >= 2 && s[0] == 0xFF && s[1] == 0xFE) return {TEXT_KIND_UTF16LE, 2};
  if (byteCount >= 2 && s[0] == 0xFE && s[1] == 0xFF) return {TEXT_KIND_UTF16BE, 2};
  return {GuessTextKind(bytes, byteCount), 0};
}

TextKind GuessTextKind(const void* bytes, size_t byteCount) {
  const uint8_t* s = static_cast<const uint8_t*>(bytes);
  const size_t n = byteCount;
  // Pair and triple tests are written as i + 1 < n and i + 2 < n so that empty and
  // one-byte texts do not wrap the unsigned bound.
  size_t sjis = 0;
  for (size_t i = 0; i + 1 < n;) {
    if ((InRange(s[i], 0x81, 0x9F) || InRange(s[i], 0xE0, 0xFC)) &&
        (InRange(s[i + 1], 0x40, 0x7E) || InRange(s[i + 1], 0x80, 0xFC))) {
      sjis += 2;
      i += 2;
    } else {
      i += 1;
    }
  }
  size_t utf8 = 0;
  for (size_t i = 0; i + 1 < n;) {
    if (InRange(s[i], 0xC0, 0xDF) && InRange(s[i + 1], 0x80, 0xBF)) {
      utf8 += 2;
      i += 2;
    } else if (i + 2 < n && InRange(s[i], 0xE0, 0xEF) && InRange(s[i + 1], 0x80, 0xBF) &&
               InRange(s[i + 2], 0x80, 0xBF)) {
      utf8 += 3;
      i += 3;
    } else {
      i += 1;
    }
  }
  if (utf8 > sjis) return TEXT_KIND_UTF8;
  if (sjis > utf8) return TEXT_KIND_SJIS;
  return TEXT_KIND_PLAIN;
}

uint32_t TextKindType(TextKind kind) {
  switch (kind) {
    case TEXT_KIND_UTF8: return TEXT_UTF8;
    case TEXT_KIND_UTF16LE: return TEXT_UTF16;
    default: return TEXT_MBCS;
  }
}

void CopyTagText(TextKind kind, char* destination, uint32_t capacityBytes, const void* source) {
  const uint8_t* src = static_cast<const uint8_t*>(source);
  if (IsUtf16(kind)) {
    if (capacityBytes < 2) return;
    // One unit more than fits, so that a pair split by the end of the slot is seen.
    const size_t room = (capacityBytes / 2 - 1) * 2;
    size_t bytes = 0;
    while (src && bytes <= room && (src[bytes] || src[bytes + 1])) bytes += 2;
    const size_t n = src ? WholeCharacters(kind, src, bytes, room) : 0;
    if (n) memcpy(destination, src, n);
    destination[n] = 0;
    destination[n + 1] = 0;
    return;
  }
  if (capacityBytes < 1) return;
  const size_t room = capacityBytes - 1;
  const size_t bytes = src ? strnlen(reinterpret_cast<const char*>(src), room + 1) : 0;
  const size_t n = src ? WholeCharacters(kind, src, bytes, room) : 0;
  if (n) memcpy(destination, src, n);
  destination[n] = 0;
}

void ClearTagSet(TagSet* tags) {
  for (TagEntry* e : {&tags->artist, &tags->title, &tags->album, &tags->comment}) {
    e->text = "";
    e->kind = TEXT_KIND_PLAIN;
  }
}

uint32_t StoreTagValue(char* storage, uint32_t maxBytes, const void* value, size_t valueBytes) {
  const uint8_t* v = static_cast<const uint8_t*>(value);
  size_t n = v ? valueBytes : 0;
  if (n > maxBytes) {
    // Cut by the characters of the encoding the whole value is taken for.
    const TextClass c = DetectTextKind(v, strnlen(reinterpret_cast<const char*>(v), valueBytes));
    n = WholeCharacters(c.kind, v, valueBytes, maxBytes);
  }
  if (n >= 2 && ((v[0] == 0xFF && v[1] == 0xFE) || (v[0] == 0xFE && v[1] == 0xFF))) n &= ~static_cast<size_t>(1);
  if (n) memcpy(storage, v, n);
  memset(storage + n, 0, maxBytes + 2 - n);
  return static_cast<uint32_t>(n);
}

void PublishTag(TagEntry* entry, const char* stored) {
  TextClass c = DetectTextKind(stored, strlen(stored));
  entry->text = stored + c.markLength;
  entry->kind = c.kind;
}

void AnswerTag(TextValue* out, const TagEntry& entry) { SetTextValue(out, entry.text, TextKindType(entry.kind)); }

void FillTagRequestFromSet(TagRequest* request, const TagSet& tags) {
  struct Slot {
    uint32_t flag;
    TagText* slot;
    const TagEntry* entry;
  };
  const Slot slots[] = {{TAG_TITLE, &request->title, &tags.title},
                        {TAG_ARTIST, &request->artist, &tags.artist},
                        {TAG_ALBUM, &request->album, &tags.album},
                        {TAG_COMMENT, &request->comment, &tags.comment}};
  for (const Slot& s : slots) {
    if (!(request->flags & s.flag)) continue;
    s.slot->type = TextKindType(s.entry->kind);
    CopyTagText(s.entry->kind, s.slot->text, TAG_TEXT_BYTES, s.entry->text);
  }
}

}  // namespace vsa
