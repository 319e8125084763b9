// The tag readers of MPEG audio files: where the frames begin and end (a 128-byte leading
// header, ID3v2, a RIFF "RMP3" or "WAVE" wrapper, Lyrics3 version 2, ID3v1) and the title,
// artist, album and comment texts. They read through a stream group and never change the
// stream.
#pragma once
#include <cstdint>

#include "plugins/protocol.h"

namespace vsa {

const int TAG_TEXT_FIELD_BYTES = 256;

// Text encodings as ID3v2 numbers them (0 for ID3v1 texts too).
enum : uint8_t {
  TAG_ENCODING_MBCS = 0,     // single-byte text, handed on in the system code page
  TAG_ENCODING_UTF16 = 1,    // UTF-16 with a byte order mark
  TAG_ENCODING_UTF16BE = 2,  // UTF-16 big-endian without one
  TAG_ENCODING_UTF8 = 3,
};

// Filled completely by one ReadTags. Sizes are in bytes.
struct TagInfo {
  int32_t id3v2Present;   // 2 when an ID3v2 tag was found, else 0
  int32_t id3v2Major;     // bytes 3 and 4 of its header
  int32_t id3v2Revision;
  int32_t id3v1Bytes;     // 128 with an ID3v1 tag
  int32_t id3v2Bytes;     // whole tag: header, frames, padding and footer
  int32_t lyrics3Bytes;   // Lyrics3 version 2 block, size field and marker included
  int32_t riffHeaderBytes;    // start of a RIFF wrapper to its audio data
  int32_t riffTrailingBytes;  // after the wrapper's data chunk to the end of the stream
  int32_t leadingHeaderBytes; // 128 when a 128-byte leading header was skipped
  int32_t id3v2Flags;     // byte 5 of the ID3v2 header
  uint8_t encoding[4];    // TAG_ENCODING_* of title, artist, album, comment
  // NUL-terminated; UTF-16 texts are stored little-endian with a zero unit.
  char title[TAG_TEXT_FIELD_BYTES];
  char artist[TAG_TEXT_FIELD_BYTES];
  char album[TAG_TEXT_FIELD_BYTES];
  char comment[TAG_TEXT_FIELD_BYTES];
};

// Fills tags from the stream (QUERY_SIZE, seek and read of ops). Nothing found leaves every
// size 0 and every text empty.
void ReadTags(const StreamOps& ops, intptr_t handle, TagInfo* tags);

// The TextValue type of a TagInfo encoding byte.
uint32_t TagTextType(uint8_t encoding);

}  // namespace vsa
