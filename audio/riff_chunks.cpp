// RIFF WAVE chunk walk. The sizes come from the file and may claim anything: every step is
// worked in 64 bits and checked against the file's size before it is taken.
#include "audio/riff_chunks.h"

#include <cstring>

#include "platform/byte_order.h"

namespace vsa {

namespace {

const uint32_t kMinFormatBytes = 14;  // up to the block align, which every reader needs

// The header position of the chunk after the one whose header is at pos and whose payload
// is size bytes (and a pad byte when size is odd). False when that lies at or past the
// file's end. The result is always past pos, so the walk can neither wrap nor go back.
bool NextChunk(uint64_t pos, uint64_t size, uint64_t fileSize, uint64_t* next) {
  if (pos >= fileSize || fileSize - pos <= 8) return false;
  const uint64_t room = fileSize - pos - 8;  // bytes behind this chunk's header
  if (size >= room) return false;
  *next = pos + 8 + size + (size & 1);  // size < room: no overflow
  return *next < fileSize;
}

}  // namespace

bool WalkRiffWave(const RiffReader& reader, uint64_t fileSize, RiffWaveChunks* chunks) {
  memset(chunks, 0, sizeof *chunks);
  uint8_t head[12];
  if (reader.read(reader.context, head, 12) != 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0)
    return false;
  chunks->riffSize = GetLe32(head + 4);

  uint64_t pos = 12;  // the current chunk's header
  uint8_t header[8];
  while (reader.read(reader.context, header, 8) == 8) {
    const uint64_t size = GetLe32(header + 4);
    if (memcmp(header, "fmt ", 4) == 0) {
      if (size < kMinFormatBytes) break;
      const uint32_t take = size < RIFF_FORMAT_BLOCK_BYTES ? static_cast<uint32_t>(size) : RIFF_FORMAT_BLOCK_BYTES;
      // A chunk cut short by the file's end counts for what arrived; the readers say what
      // the rest of the block is.
      const uint32_t got = reader.read(reader.context, chunks->format, take);
      chunks->formatBytes = got < take ? got : take;
      ++chunks->formatChunks;
    } else if (memcmp(header, "data", 4) == 0) {
      if (size == 0) break;
      chunks->dataOffset = pos + 8;
      chunks->dataSize = size;
      ++chunks->dataChunks;
    }
    if (size == 0 || !NextChunk(pos, size, fileSize, &pos) || !reader.seek(reader.context, pos)) break;
  }
  return chunks->formatChunks > 0 && chunks->dataChunks > 0;
}

}  // namespace vsa
