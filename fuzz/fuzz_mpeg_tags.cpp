// libFuzzer target: the MPEG tag readers (leading header, ID3v2, RIFF wrapper, Lyrics3,
// ID3v1) on arbitrary stream contents, fed directly through a stream in memory. The first
// byte decides whether the stream reports its whole length or less of it while its reads
// go on (as a container's stream does). No read may reach past the reported length, the
// stream must stay as it was, every text must end inside its field and every size must
// lie inside the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mpeg/tags.h"

using namespace vsa;

namespace {

struct Memory {
  const uint8_t* bytes;
  size_t held;    // bytes behind the handle
  uint64_t size;  // what QUERY_SIZE answers (at most held)
  uint64_t position;
  uint64_t furthest;  // end of the furthest read
};

Memory* Of(intptr_t h) { return reinterpret_cast<Memory*>(h); }
int32_t Seek(intptr_t h, uint32_t low, uint32_t high, intptr_t) {
  Of(h)->position = static_cast<uint64_t>(high) << 32 | low;
  return 1;
}
int32_t Read(intptr_t h, intptr_t buffer, uint32_t count) {
  Memory* m = Of(h);
  if (m->position >= m->held) return 0;
  const uint64_t left = m->held - m->position;
  const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
  memcpy(reinterpret_cast<void*>(buffer), m->bytes + m->position, n);
  m->position += n;
  if (m->position > m->furthest) m->furthest = m->position;
  return static_cast<int32_t>(n);
}
int32_t Query(intptr_t h, uint32_t what, intptr_t answer) {
  StreamQuery* q = reinterpret_cast<StreamQuery*>(answer);
  q->what = what;
  if (what != QUERY_SIZE) return 0;
  q->answer.size = Of(h)->size;
  return 1;
}

// A text ends in a zero byte, or a zero unit for UTF-16, inside its field.
bool Terminated(const char* text, uint8_t encoding) {
  if (encoding == TAG_ENCODING_UTF16 || encoding == TAG_ENCODING_UTF16BE) {
    for (int i = 0; i + 1 < TAG_TEXT_FIELD_BYTES; i += 2)
      if (text[i] == 0 && text[i + 1] == 0) return true;
    return false;
  }
  return memchr(text, 0, TAG_TEXT_FIELD_BYTES) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  // An exact-size copy: a read past the input is caught by AddressSanitizer.
  std::vector<uint8_t> bytes(data + 1, data + size);
  const std::vector<uint8_t> before = bytes;
  Memory memory = {bytes.data(), bytes.size(), bytes.size(), 0, 0};
  if (control & 1) memory.size = bytes.size() - bytes.size() * (control >> 4) / 32;
  StreamOps ops;
  memset(&ops, 0, sizeof ops);
  ops.seek = Seek;
  ops.read = Read;
  ops.query = Query;

  TagInfo t;
  ReadTags(ops, reinterpret_cast<intptr_t>(&memory), &t);
  if (memory.furthest > memory.size || bytes != before) abort();
  const char* texts[4] = {t.title, t.artist, t.album, t.comment};
  for (int i = 0; i < 4; ++i)
    if (!Terminated(texts[i], t.encoding[i])) abort();
  if ((t.leadingHeaderBytes != 0 && t.leadingHeaderBytes != 128) || (t.id3v1Bytes != 0 && t.id3v1Bytes != 128) ||
      (t.id3v2Present != 0 && t.id3v2Present != 2))
    abort();
  const uint64_t tail =
      static_cast<uint64_t>(static_cast<uint32_t>(t.lyrics3Bytes)) + static_cast<uint32_t>(t.id3v1Bytes);
  if (tail > memory.size || static_cast<uint32_t>(t.riffTrailingBytes) > memory.size) abort();
  if (t.riffHeaderBytes < 0 || t.riffHeaderBytes > 1024) abort();
  return 0;
}
