// Tag readers. Every offset here is worked in 64 bits and checked against the buffer it
// indexes: sizes come from the file and may claim anything up to 4 GiB.
#include "mpeg/tags.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace vsa {

namespace {

const uint32_t kHeadBytes = 1024;  // looked at for the leading header, ID3v2 and RIFF
const uint32_t kTailBytes = 143;   // Lyrics3 size field and marker (15) + ID3v1 (128)
const uint32_t kId3v1Bytes = 128;
const int kMaxId3v2Tags = 16;      // consecutive ID3v2 tags skipped at the most

struct Source {
  const StreamOps& ops;
  intptr_t handle;
  uint64_t size;  // bytes in the stream; no read goes past it
};

// Reads up to count bytes from pos into out, never past the end of the stream (a
// container's stream would read on into the chunks behind its data). The rest of out is
// zero, so bytes a read did not deliver never pass for file content.
uint32_t ReadAt(const Source& s, uint64_t pos, uint8_t* out, uint32_t count) {
  memset(out, 0, count);
  if (pos >= s.size) return 0;
  if (count > s.size - pos) count = static_cast<uint32_t>(s.size - pos);
  s.ops.seek(s.handle, static_cast<uint32_t>(pos), static_cast<uint32_t>(pos >> 32), 0);
  uint32_t got = 0;
  while (got < count) {
    int32_t n = s.ops.read(s.handle, reinterpret_cast<intptr_t>(out + got), count - got);
    if (n <= 0) break;
    got += static_cast<uint32_t>(n) < count - got ? static_cast<uint32_t>(n) : count - got;
  }
  return got;
}

uint32_t Big32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t Little32(const uint8_t* p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// Seven bits a byte, most significant first.
uint32_t SyncSafe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] & 0x7F) << 21 | static_cast<uint32_t>(p[1] & 0x7F) << 14 |
         static_cast<uint32_t>(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

bool IsUtf16(uint8_t encoding) { return encoding == TAG_ENCODING_UTF16 || encoding == TAG_ENCODING_UTF16BE; }

bool TextEmpty(const char* text, uint8_t encoding) {
  return IsUtf16(encoding) ? text[0] == 0 && text[1] == 0 : text[0] == 0;
}

// One text frame body of n bytes (n may be 0 or shorter than the bytes its encoding skips).
void CopyFrameText(const uint8_t* body, uint32_t n, char* field, uint8_t* encodingOut) {
  memset(field, 0, TAG_TEXT_FIELD_BYTES);
  *encodingOut = 0;
  if (n == 0) return;
  const uint8_t encoding = body[0];
  *encodingOut = encoding;
  uint32_t skip = 1;
  bool swap = false;
  switch (encoding) {
    case TAG_ENCODING_UTF16:
      skip = 3;  // the encoding byte and the byte order mark
      swap = n >= 2 && body[1] == 0xFE;
      break;
    case TAG_ENCODING_UTF16BE:
      swap = true;
      break;
    case TAG_ENCODING_UTF8:
      if (n >= 2 && body[1] == 0xEF) skip = 4;  // and its byte order mark
      break;
    default:
      break;
  }
  const uint32_t available = n > skip ? n - skip : 0;
  const uint8_t* text = body + skip;
  // 254 bytes and the terminator (a zero unit for UTF-16) always fit the 256-byte field.
  // A longer text is cut by whole characters, never inside one.
  const uint32_t room = TAG_TEXT_FIELD_BYTES - 2;
  uint32_t length = available;
  if (IsUtf16(encoding)) {
    length &= ~1u;  // whole units only
    if (length > room) {
      length = room;
      const unsigned unit = swap ? text[length - 2] << 8 | text[length - 1] : text[length - 2] | text[length - 1] << 8;
      if (unit >= 0xD800 && unit < 0xDC00) length -= 2;  // the pair does not fit
    }
  } else if (length > room) {
    // Single-byte texts are shown in the program's code page, Shift-JIS.
    const uint32_t codePage = encoding == TAG_ENCODING_UTF8 ? kCodePageUtf8 : kCodePageShiftJis;
    length = static_cast<uint32_t>(WholeCharacterBytes(reinterpret_cast<const char*>(text), available, room, codePage));
  }
  if (swap) {
    for (uint32_t i = 0; i + 1 < length; i += 2) {
      field[i] = static_cast<char>(text[i + 1]);
      field[i + 1] = static_cast<char>(text[i]);
    }
  } else {
    memcpy(field, text, length);
  }
}

// The bytes of a comment frame's description (language already skipped) up to and with
// its terminator, which is one zero byte, or a zero unit for UTF-16; all of body when
// there is none.
uint32_t DescriptionBytes(const uint8_t* body, uint32_t n, uint8_t encoding) {
  if (IsUtf16(encoding)) {
    for (uint32_t i = 0; i + 1 < n; i += 2)
      if (body[i] == 0 && body[i + 1] == 0) return i + 2;
    return n;
  }
  for (uint32_t i = 0; i < n; ++i)
    if (body[i] == 0) return i + 1;
  return n;
}

// A comment frame (COMM, or COM of version 2): encoding, three bytes of language, a
// description, the text. The first comment without a description is taken; failing
// that, the first comment.
void ReadComment(const uint8_t* body, uint32_t n, TagInfo* t, bool* plainTaken, bool* anyTaken) {
  if (n < 4 || *plainTaken) return;
  const uint8_t encoding = body[0];
  const uint32_t description = DescriptionBytes(body + 4, n - 4, encoding);
  // Empty: nothing but the terminator (in UTF-16 perhaps behind a byte order mark).
  const uint8_t* d = body + 4;
  const bool bom = description == 4 && ((d[0] == 0xFF && d[1] == 0xFE) || (d[0] == 0xFE && d[1] == 0xFF));
  const bool plain = IsUtf16(encoding) ? description <= 2 || bom : description <= 1;
  if (!plain && *anyTaken) return;
  // The text is laid out as a text frame's body: its encoding byte, then the text, with
  // room for a mark and for the character a cut at the field's end has to look at.
  const uint32_t most = TAG_TEXT_FIELD_BYTES + 8;
  uint8_t text[most + 1];
  const uint32_t rest = n - 4 - description;
  uint32_t take = rest < most ? rest : most;
  text[0] = encoding;
  memcpy(text + 1, body + 4 + description, take);
  CopyFrameText(text, take + 1, t->comment, &t->encoding[3]);
  *anyTaken = true;
  *plainTaken = plain;
}

// The frames a text is taken from, by version: four-letter ids from version 3 on, the
// three-letter ids of version 2.
struct FrameIds {
  const char* title;
  const char* artist;
  const char* album;
  const char* comment;
};
const FrameIds kIdsV2 = {"TT2", "TP1", "TAL", "COM"};
const FrameIds kIdsV3 = {"TIT2", "TPE1", "TALB", "COMM"};

// Walks the frames of a tag held in tag[0, held). Frame headers are 10 bytes (4-byte id,
// 32-bit or sync-safe size, flags) from version 3 on, 6 bytes (3-byte id, 24-bit size)
// in version 2. A frame of size 0 is stepped over; a zero byte where an id starts is the
// padding, and ends the walk.
void ReadId3v2Frames(const uint8_t* tag, uint64_t held, uint32_t bodySize, TagInfo* t) {
  uint64_t end = 10 + static_cast<uint64_t>(bodySize);  // the footer holds no frames
  if (end > held) end = held;
  const bool v2 = t->id3v2Major == 2;
  const uint32_t headerBytes = v2 ? 6 : 10;
  const uint32_t idBytes = v2 ? 3 : 4;
  const FrameIds& ids = v2 ? kIdsV2 : kIdsV3;
  bool plainComment = false, anyComment = false;
  uint64_t pos = 10;
  while (pos + headerBytes <= end) {
    const uint8_t* f = tag + pos;
    if (f[0] == 0xFF || f[0] == 0) break;
    const uint32_t size = v2 ? (static_cast<uint32_t>(f[3]) << 16 | static_cast<uint32_t>(f[4]) << 8 | f[5])
                             : t->id3v2Major == 3 ? Big32(f + 4) : SyncSafe32(f + 4);
    const uint64_t body = pos + headerBytes;
    const uint64_t bodyEnd = body + size;
    const uint32_t n = static_cast<uint32_t>(bodyEnd > end ? end - body : size);
    if (size != 0) {
      if (memcmp(f, ids.title, idBytes) == 0) CopyFrameText(tag + body, n, t->title, &t->encoding[0]);
      else if (memcmp(f, ids.artist, idBytes) == 0) CopyFrameText(tag + body, n, t->artist, &t->encoding[1]);
      else if (memcmp(f, ids.album, idBytes) == 0) CopyFrameText(tag + body, n, t->album, &t->encoding[2]);
      else if (memcmp(f, ids.comment, idBytes) == 0) ReadComment(tag + body, n, t, &plainComment, &anyComment);
    }
    if (bodyEnd >= end) break;
    pos = bodyEnd;
  }
}

// The ID3v2 tag whose header starts head (at stream position at). Returns its whole size,
// 0 when there is none.
uint32_t ReadId3v2(const Source& s, uint64_t at, const uint8_t* head, TagInfo* t) {
  if (memcmp(head, "ID3", 3) != 0) return 0;
  const uint32_t bodySize = SyncSafe32(head + 6);
  const uint32_t total = bodySize + 10 + ((head[5] & 0x10) ? 10 : 0);
  t->id3v2Present = 2;
  t->id3v2Major = head[3];
  t->id3v2Revision = head[4];
  t->id3v2Flags = head[5];
  t->id3v2Bytes = static_cast<int32_t>(total);
  if (t->id3v2Major < 2 || t->id3v2Major > 4) return total;  // frames of unknown layout are not read

  // Only what the stream holds of the tag is read: a claimed 256 MiB tag in a small file
  // costs no more than the file.
  uint64_t held = s.size > at ? s.size - at : 0;
  if (held > total) held = total;
  if (held <= kHeadBytes) {
    ReadId3v2Frames(head, held, bodySize, t);
    return total;
  }
  uint8_t* tag = static_cast<uint8_t*>(malloc(static_cast<size_t>(held) + 16));
  if (!tag) return total;  // no memory for its texts: the tag is still skipped
  memset(tag + held, 0, 16);
  ReadAt(s, at, tag, static_cast<uint32_t>(held));
  ReadId3v2Frames(tag, held, bodySize, t);
  free(tag);
  return total;
}

// Fills the texts of to that are empty from from.
void TakeMissingTexts(const TagInfo& from, TagInfo* to) {
  const char* src[4] = {from.title, from.artist, from.album, from.comment};
  char* dst[4] = {to->title, to->artist, to->album, to->comment};
  for (int i = 0; i < 4; ++i) {
    if (!TextEmpty(dst[i], to->encoding[i]) || TextEmpty(src[i], from.encoding[i])) continue;
    memcpy(dst[i], src[i], TAG_TEXT_FIELD_BYTES);
    to->encoding[i] = from.encoding[i];
  }
}

// A RIFF wrapper at stream position at whose first 1024 bytes are head: "RMP3", or "WAVE"
// holding MPEG audio (format tag 0x55).
void ReadRiff(const Source& s, uint64_t at, const uint8_t* head, TagInfo* t) {
  if (memcmp(head, "RIFF", 4) != 0) return;
  const bool rmp3 = memcmp(head + 8, "RMP3", 4) == 0;
  const bool wave = memcmp(head + 8, "WAVE", 4) == 0;
  if (!rmp3 && !wave) return;
  bool mpeg = rmp3;
  uint64_t off = 12;
  while (off + 8 <= kHeadBytes) {
    const uint8_t* chunk = head + off;
    const uint32_t size = Little32(chunk + 4);
    if (memcmp(chunk, "fmt ", 4) == 0 && off + 10 <= kHeadBytes)
      mpeg = rmp3 || (chunk[8] | chunk[9] << 8) == 0x55;
    if (memcmp(chunk, "data", 4) == 0) {
      if (!mpeg) return;
      t->riffHeaderBytes = static_cast<int32_t>(off + 8);
      const uint64_t dataEnd = at + off + 8 + size;
      // A data size reaching past the stream is not believed: the data runs to the end.
      t->riffTrailingBytes = dataEnd <= s.size ? static_cast<int32_t>(s.size - dataEnd) : 0;
      return;
    }
    // WAVE chunks are padded to even sizes; "RMP3" writers did not pad.
    off += 8 + static_cast<uint64_t>(size) + (wave ? (size & 1) : 0);
  }
}

// ID3v1 field of n bytes: up to its first NUL; without one, all of it less trailing spaces.
void CopyId3v1Field(const uint8_t* src, uint32_t n, char* field) {
  memset(field, 0, TAG_TEXT_FIELD_BYTES);
  uint32_t length = 0;
  while (length < n && src[length]) ++length;
  memcpy(field, src, length);
  if (length == n)
    while (length > 0 && field[length - 1] == ' ') field[--length] = 0;
}

}  // namespace

void ReadTags(const StreamOps& ops, intptr_t handle, TagInfo* t) {
  memset(t, 0, sizeof *t);
  StreamQuery q;
  memset(&q, 0, sizeof q);
  if (!ops.query || !ops.seek || !ops.read) return;
  ops.query(handle, QUERY_SIZE, reinterpret_cast<intptr_t>(&q));
  const Source s = {ops, handle, q.answer.size};

  uint8_t head[kHeadBytes];
  ReadAt(s, 0, head, kHeadBytes);
  if (head[0] == 0 && head[72] == 0) {
    t->leadingHeaderBytes = 128;
    ReadAt(s, 128, head, kHeadBytes);
  }
  uint64_t lead = static_cast<uint64_t>(t->leadingHeaderBytes);
  if (const uint32_t id3 = ReadId3v2(s, lead, head, t)) {
    lead += id3;
    ReadAt(s, lead, head, kHeadBytes);
    // Taggers that add a tag in front of an old one leave several in a row: all are
    // skipped, the texts of the first win. Bounded, so a file of tiny tags costs little.
    TagInfo* more = static_cast<TagInfo*>(calloc(1, sizeof(TagInfo)));
    for (int count = 1; more && count < kMaxId3v2Tags && lead < s.size; ++count) {
      memset(more, 0, sizeof *more);
      const uint32_t next = ReadId3v2(s, lead, head, more);
      if (next == 0) break;
      TakeMissingTexts(*more, t);
      lead += next;
      ReadAt(s, lead, head, kHeadBytes);
    }
    free(more);
    // Where the audio starts, whatever the tags claimed (a claim past the end leaves none).
    const uint64_t tags = lead - static_cast<uint64_t>(t->leadingHeaderBytes);
    t->id3v2Bytes = static_cast<int32_t>(tags < 0x7FFFFFFFu ? tags : 0x7FFFFFFFu);
  }
  ReadRiff(s, lead, head, t);

  // The tail, aligned to the end of the stream; a stream shorter than 143 bytes leaves
  // zeros in front, which match neither "TAG" nor a Lyrics3 size.
  uint8_t tail[kTailBytes];
  memset(tail, 0, sizeof tail);
  if (s.size >= kTailBytes) {
    ReadAt(s, s.size - kTailBytes, tail, kTailBytes);
  } else {
    const uint32_t n = static_cast<uint32_t>(s.size);
    ReadAt(s, 0, tail + kTailBytes - n, n);
  }
  const uint8_t* v1 = tail + kTailBytes - kId3v1Bytes;
  if (memcmp(v1, "TAG", 3) == 0) {
    t->id3v1Bytes = kId3v1Bytes;
    struct {
      uint32_t offset, bytes;
      char* text;
      uint8_t* encoding;
    } const fields[] = {{3, 30, t->title, &t->encoding[0]},
                        {33, 30, t->artist, &t->encoding[1]},
                        {63, 30, t->album, &t->encoding[2]},
                        {97, 28, t->comment, &t->encoding[3]}};
    for (const auto& f : fields) {
      if (!TextEmpty(f.text, *f.encoding)) continue;  // the ID3v2 text wins
      CopyId3v1Field(v1 + f.offset, f.bytes, f.text);
      *f.encoding = TAG_ENCODING_MBCS;
    }
  }

  // Lyrics3 version 2: "LYRICS200" ends where the ID3v1 tag begins, its six-digit size
  // (counting from "LYRICSBEGIN" up to the size field) just before it.
  const uint8_t* lyrics = t->id3v1Bytes ? tail : tail + kId3v1Bytes;
  if (memcmp(lyrics + 6, "LYRICS200", 9) == 0) {
    uint32_t size = 0;
    bool digits = true;
    for (int i = 0; i < 6 && digits; ++i) {
      digits = lyrics[i] >= '0' && lyrics[i] <= '9';
      size = size * 10 + static_cast<uint32_t>(lyrics[i] - '0');
    }
    const uint64_t end = s.size - static_cast<uint64_t>(t->id3v1Bytes);
    if (digits && size + 15 <= end) t->lyrics3Bytes = static_cast<int32_t>(size + 15);
  }
}

uint32_t TagTextType(uint8_t encoding) {
  switch (encoding) {
    case TAG_ENCODING_UTF16:
    case TAG_ENCODING_UTF16BE:
      return TEXT_UTF16;
    case TAG_ENCODING_UTF8:
      return TEXT_UTF8;
    default:
      return TEXT_MBCS;
  }
}

}  // namespace vsa
