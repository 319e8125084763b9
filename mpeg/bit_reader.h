// Most-significant-bit-first reader over a byte buffer. Bytes past the buffer read as 0,
// so a field that claims more bits than exist can never read outside it.
#pragma once
#include <cstdint>

namespace vsa {

struct BitReader {
  uint32_t cache;       // bits not yet consumed, left-aligned
  int32_t count;        // valid bits in cache
  const uint8_t* data;  // first byte
  int32_t next;         // index of the next byte to load
  int32_t end;          // logical end: the reader is past it when next > end
  int32_t limit;        // bytes that may really be read from data
};

inline void BitReaderStart(BitReader* r, const uint8_t* data, int32_t limit, int32_t startByte,
                           int32_t end) {
  r->cache = 0;
  r->count = 0;
  r->data = data;
  r->next = startByte;
  r->end = end;
  r->limit = limit;
}

// Loads whole bytes until more than 24 bits are cached.
inline void BitReaderFill(BitReader* r) {
  if (r->count > 24) return;
  if (r->next >= 0 && r->next <= r->limit - 4) {
    // All four bytes lie inside: one word, of which the bytes that fit are kept.
    const uint8_t* p = r->data + r->next;
    uint32_t word = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                    static_cast<uint32_t>(p[2]) << 8 | p[3];
    int bytes = (32 - r->count) >> 3;
    r->cache |= (word & (0xFFFFFFFFu << (32 - 8 * bytes))) >> r->count;
    r->count += 8 * bytes;
    r->next += bytes;
    return;
  }
  while (r->count <= 24) {
    uint32_t b = (r->next >= 0 && r->next < r->limit) ? r->data[r->next] : 0u;
    r->cache |= b << (24 - r->count);
    r->count += 8;
    ++r->next;
  }
}

// n in 0..24.
inline uint32_t BitReaderGet(BitReader* r, int n) {
  if (n <= 0) return 0;
  if (r->count < n) BitReaderFill(r);
  uint32_t v = r->cache >> (32 - n);
  r->cache <<= n;
  r->count -= n;
  return v;
}

// n in 1..24, after a fill that left at least n bits.
inline uint32_t BitReaderPeek(const BitReader* r, int n) { return r->cache >> (32 - n); }

inline void BitReaderDrop(BitReader* r, int n) {
  r->cache <<= n;
  r->count -= n;
}

inline void BitReaderSkip(BitReader* r, int32_t n) {
  while (n > 24) {
    BitReaderGet(r, 24);
    n -= 24;
  }
  BitReaderGet(r, n);
}

inline int32_t BitReaderConsumed(const BitReader* r) { return r->next * 8 - r->count; }

inline bool BitReaderPastEnd(const BitReader* r) { return r->next > r->end; }

}  // namespace vsa
