// RIFF WAVE chunk walk. The sizes come from the file and may claim anything: every step is
// worked in 64 bits and checked against the file's size before it is taken.
#include "audio/riff_chunks.h"

#include <cstring>

#include "platform/byte_order.h"

namespace vsa {

namespace {

const uint32_t kMinFormatBytes = 14;  // up to the block align, which every reader needs
const uint32_t kMinDs64Bytes = 24;    // the three sizes; the table may be missing
const uint32_t kTableEntries = 8;     // ds64 table entries looked at: more is no use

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

uint64_t GetLe64(const uint8_t* p) { return static_cast<uint64_t>(GetLe32(p)) | static_cast<uint64_t>(GetLe32(p + 4)) << 32; }

// What the ds64 chunk of an RF64 file says.
struct Ds64 {
  bool seen;
  uint64_t riffSize, dataSize, sampleCount;
  uint32_t entries;  // table entries kept
  uint8_t table[kTableEntries][12];  // chunk id, 64-bit size
};

// Reads a ds64 payload of size bytes at the reader's position.
void ReadDs64(const RiffReader& reader, uint64_t size, Ds64* ds) {
  uint8_t head[28];
  memset(head, 0, sizeof head);
  const uint32_t take = size < sizeof head ? static_cast<uint32_t>(size) : sizeof head;
  if (reader.read(reader.context, head, take) != take) return;
  ds->seen = true;
  ds->riffSize = GetLe64(head);
  ds->dataSize = GetLe64(head + 8);
  ds->sampleCount = GetLe64(head + 16);
  const uint64_t declared = take == sizeof head ? GetLe32(head + 24) : 0;
  // Only the entries the chunk's own size has room for, and no more than are kept.
  uint64_t entries = (size - take) / 12;
  if (entries > declared) entries = declared;
  if (entries > kTableEntries) entries = kTableEntries;
  const uint32_t bytes = static_cast<uint32_t>(entries) * 12;
  if (bytes && reader.read(reader.context, ds->table, bytes) == bytes) ds->entries = static_cast<uint32_t>(entries);
}

// An RF64 chunk's 64-bit size from the ds64 table; the field itself when it has none.
uint64_t TableSize(const Ds64& ds, const uint8_t* id, uint64_t field) {
  for (uint32_t i = 0; i < ds.entries; ++i)
    if (memcmp(ds.table[i], id, 4) == 0) return GetLe64(ds.table[i] + 4);
  return field;
}

}  // namespace

bool WalkRiffWave(const RiffReader& reader, uint64_t fileSize, RiffWaveChunks* chunks) {
  memset(chunks, 0, sizeof *chunks);
  uint8_t head[12];
  if (reader.read(reader.context, head, 12) != 12 || memcmp(head + 8, "WAVE", 4) != 0) return false;
  if (memcmp(head, "RIFF", 4) == 0)
    chunks->form = RIFF_FORM_RIFF;
  else if (memcmp(head, "RF64", 4) == 0 || memcmp(head, "BW64", 4) == 0)
    chunks->form = RIFF_FORM_RF64;
  else
    return false;
  chunks->riffSize = GetLe32(head + 4);
  const bool rf64 = chunks->form == RIFF_FORM_RF64;

  Ds64 ds;
  memset(&ds, 0, sizeof ds);
  uint64_t pos = 12;  // the current chunk's header
  uint8_t header[8];
  while (reader.read(reader.context, header, 8) == 8) {
    const uint32_t field = GetLe32(header + 4);
    uint64_t size = field;
    // Bytes behind this chunk's header.
    const uint64_t room = fileSize > pos + 8 ? fileSize - pos - 8 : 0;
    if (memcmp(header, "data", 4) == 0) {
      bool toEnd = false;
      if (rf64 && field == RIFF_SIZE_UNKNOWN && ds.seen) {
        size = ds.dataSize;
      } else if (field == 0 || field == RIFF_SIZE_UNKNOWN) {
        // A recorder that never came back to its header: the rest of the file.
        toEnd = true;
      } else if (!rf64 && room > size && (room - size) % 0x100000000ull == 0) {
        // The rest's size cut to 32 bits by a writer that did not know better.
        toEnd = true;
      }
      if (toEnd) size = room;
      if (size == 0) break;
      chunks->dataOffset = pos + 8;
      chunks->dataSize = size;
      chunks->dataHeld = size < room ? size : room;
      chunks->dataToEnd = toEnd ? 1 : 0;
      ++chunks->dataChunks;
    } else if (rf64 && field == RIFF_SIZE_UNKNOWN) {
      size = TableSize(ds, header, size);
    }
    if (memcmp(header, "fmt ", 4) == 0) {
      if (size < kMinFormatBytes) break;
      const uint32_t take = size < RIFF_FORMAT_BLOCK_BYTES ? static_cast<uint32_t>(size) : RIFF_FORMAT_BLOCK_BYTES;
      // A chunk cut short by the file's end counts for what arrived; the readers say what
      // the rest of the block is.
      const uint32_t got = reader.read(reader.context, chunks->format, take);
      chunks->formatBytes = got < take ? got : take;
      ++chunks->formatChunks;
    } else if (rf64 && !ds.seen && memcmp(header, "ds64", 4) == 0 && size >= kMinDs64Bytes) {
      ReadDs64(reader, size, &ds);
      if (ds.seen) {
        chunks->riffSize = ds.riffSize;
        chunks->sampleCount = ds.sampleCount;
      }
    }
    if (size == 0 || !NextChunk(pos, size, fileSize, &pos) || !reader.seek(reader.context, pos)) break;
  }
  return chunks->formatChunks > 0 && chunks->dataChunks > 0;
}

}  // namespace vsa
