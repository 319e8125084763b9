// The RIFF WAVE container (reading) and the WAVE writer.
#include "plugins/riff_wave.h"
#include "platform/byte_order.h"

#include <cstdlib>
#include <cstring>

#include "audio/riff_chunks.h"
#include "platform/platform.h"

namespace vsa {

namespace {

uint32_t g_language = 0;
StreamOps g_host;  // the HostServices stream group, copied at PM_INIT


int32_t WaveProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);

// ---- Container stream group ----

int32_t WaveStreamOpen(intptr_t handleOut, intptr_t) { return handleOut ? 1 : 0; }

void WaveStreamClose(intptr_t handle) {
  WaveContext* ctx = reinterpret_cast<WaveContext*>(handle);
  if (!ctx) return;
  if (ctx->hostHandle && g_host.close) g_host.close(ctx->hostHandle);
  free(ctx);
}

int32_t WaveStreamSeek(intptr_t handle, uint32_t offsetLow, uint32_t offsetHigh, intptr_t) {
  WaveContext* ctx = reinterpret_cast<WaveContext*>(handle);
  if (!ctx || !g_host.seek) return 0;
  uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (offset > ctx->dataSize) offset = ctx->dataSize;
  uint64_t at = ctx->dataOffset + offset;
  g_host.seek(ctx->hostHandle, static_cast<uint32_t>(at), static_cast<uint32_t>(at >> 32), 0);
  return 1;
}

int32_t WaveStreamRead(intptr_t handle, intptr_t buffer, uint32_t size) {
  WaveContext* ctx = reinterpret_cast<WaveContext*>(handle);
  if (!ctx || !g_host.read) return 0;
  return g_host.read(ctx->hostHandle, buffer, size);
}

int32_t WaveStreamQuery(intptr_t handle, uint32_t what, intptr_t answerWord) {
  WaveContext* ctx = reinterpret_cast<WaveContext*>(handle);
  StreamQuery* answer = reinterpret_cast<StreamQuery*>(answerWord);
  if (!ctx || !answer) return 0;
  answer->what = what;
  switch (what) {
    case QUERY_SIZE:
      answer->answer.size = ctx->dataSize;
      return 1;
    case QUERY_NAME:
      answer->answer.name = ctx->name;
      return 1;
    case QUERY_FLAG:
      answer->answer.flag = 1;
      return 1;
    default:
      return 0;
  }
}

bool HostSeek(intptr_t handle, uint64_t at) {
  return g_host.seek(handle, static_cast<uint32_t>(at), static_cast<uint32_t>(at >> 32), 0) != 0;
}

// The chunk walk reads the host's stream whose handle is the context.
uint32_t WalkRead(void* context, void* buffer, uint32_t size) {
  const int32_t got = g_host.read(*static_cast<const intptr_t*>(context), reinterpret_cast<intptr_t>(buffer), size);
  return got > 0 && static_cast<uint32_t>(got) <= size ? static_cast<uint32_t>(got) : 0;
}

int WalkSeek(void* context, uint64_t offset) {
  return HostSeek(*static_cast<const intptr_t*>(context), offset) ? 1 : 0;
}

int32_t WaveOpenRequest(intptr_t requestWord) {
  OpenRequest* request = reinterpret_cast<OpenRequest*>(requestWord);
  if (!request || !g_host.open || !g_host.read || !g_host.seek || !g_host.query) return 0;
  intptr_t host = 0;
  if (!g_host.open(reinterpret_cast<intptr_t>(&host), reinterpret_cast<intptr_t>(&request->name)) || !host) return 0;

  StreamQuery sizeAnswer;
  memset(&sizeAnswer, 0, sizeof sizeAnswer);
  g_host.query(host, QUERY_SIZE, reinterpret_cast<intptr_t>(&sizeAnswer));
  const uint64_t fileSize = sizeAnswer.answer.size;

  // A short fmt chunk leaves the rest of the block as an earlier one left it. The RIFF
  // size field is not used.
  RiffWaveChunks chunks;
  const RiffReader walk = {&host, WalkRead, WalkSeek};
  if (!WalkRiffWave(walk, fileSize, &chunks)) {
    g_host.close(host);
    return 0;
  }
  const uint8_t* format = chunks.format;
  // The stream is what the file holds of the data chunk.
  const uint64_t dataOffset = chunks.dataOffset;
  const uint64_t dataSize = chunks.dataHeld;

  const uint16_t tag = GetLe16(format);
  const uint16_t channels = GetLe16(format + 2);
  const uint32_t sampleRate = GetLe32(format + 4);
  const uint16_t blockAlign = GetLe16(format + 12);
  const char* codec = nullptr;
  uint32_t subFormat = 0, channelMask = 3;
  switch (tag) {
    case 1: codec = "L_PCM"; subFormat = 1; break;
    case 3: codec = "L_PCM"; subFormat = 3; break;
    case 0xFFFE:
      subFormat = GetLe32(format + 24);
      channelMask = GetLe32(format + 20);
      // The extensible form of the two G.711 laws names them in its sub-format.
      codec = subFormat == 6 ? "alaw" : subFormat == 7 ? "ulaw" : "L_PCM";
      break;
    case 6: codec = "alaw"; subFormat = 6; break;  // G.711 A-law
    case 7: codec = "ulaw"; subFormat = 7; break;  // G.711 µ-law
    case 0x55: codec = "mp3"; break;
    case 0x50: codec = "mp3"; break;  // MPEG Layer I/II, for the same decoder
    case 0x2001: codec = "dts"; break;
    case 0x2000: codec = "ac3"; break;
    default: break;
  }
  // No channels would divide by zero below.
  if (!codec || channels == 0) {
    g_host.close(host);
    return 0;
  }

  HostSeek(host, dataOffset);
  WaveContext* ctx = static_cast<WaveContext*>(calloc(1, sizeof(WaveContext)));
  if (!ctx) {
    g_host.close(host);
    return 0;
  }
  ctx->hostHandle = host;
  ctx->dataOffset = dataOffset;
  ctx->dataSize = dataSize;

  request->state = REQUEST_STREAM;
  request->stream.proc = WaveProc;
  request->stream.open = WaveStreamOpen;
  request->stream.close = WaveStreamClose;
  request->stream.seek = WaveStreamSeek;
  request->stream.read = WaveStreamRead;
  request->stream.query = WaveStreamQuery;
  request->stream.openRequest = WaveOpenRequest;
  request->handle = reinterpret_cast<intptr_t>(ctx);
  memset(request->codecName, 0, sizeof request->codecName);
  strcpy(request->codecName, codec);
  request->word0 = 0;
  request->word1 = 1;
  request->sampleRate = sampleRate;
  request->bitsPerSample = BitsFromBlockAlign(blockAlign, channels);
  request->channels = channels;
  request->channelMask = static_cast<uint16_t>(channelMask);
  request->subFormat = static_cast<uint16_t>(subFormat);
  return 1;
}

// ---- Writer ----

struct WriterState {
  FileHandle file;          // kInvalidFile when idle
  uint32_t payloadSize;     // 18 or 40
  uint32_t blockAlign;      // 1 before the first file
  uint32_t headerBytes;     // bytes before the data payload
  bool reserved;            // a JUNK chunk at 12 keeps the ds64 chunk's room
  uint64_t dataBytes;       // bytes the file took
  bool failed;              // a write came up short: the file is not what was sent
  uint8_t* staging;         // one second of PCM (capped)
  uint32_t stagingBytes;
  uint8_t format[8 + 40];   // the fmt chunk as written, for an RF64 header
  uint64_t mostRiffSize;    // SetWaveWriterLimits
  uint64_t reserveFrom;
};
WriterState g_writer = {kInvalidFile, 18, 1, 46, false, 0, false, nullptr, 0, {},
                        WAVE_PLAIN_MOST_RIFF_SIZE, WAVE_RESERVE_FROM_BYTES};

// Sub-format identifier 0000000X-0000-0010-8000-00AA00389B71 after its first field.
const uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool PutWordAt(FileHandle file, uint32_t offset, uint32_t value) {
  uint8_t word[4];
  PutLe32(word, value);
  return SeekFile(file, offset) && WriteFile(file, word, 4) == 4;
}

void PutLe64(uint8_t* p, uint64_t v) {
  PutLe32(p, static_cast<uint32_t>(v));
  PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Moves the data payload up by the ds64 chunk's room, last piece first so nothing is
// overwritten before it was read.
bool MakeRoomForDs64(WriterState& w) {
  uint64_t left = w.dataBytes;
  while (left > 0) {
    const uint32_t piece = left < w.stagingBytes ? static_cast<uint32_t>(left) : w.stagingBytes;
    left -= piece;
    const uint64_t from = w.headerBytes + left;
    if (!SeekFile(w.file, from) || ReadFile(w.file, w.staging, piece) != piece) return false;
    if (!SeekFile(w.file, from + WAVE_DS64_CHUNK_BYTES) || WriteFile(w.file, w.staging, piece) != piece) return false;
  }
  w.headerBytes += WAVE_DS64_CHUNK_BYTES;
  w.reserved = true;
  return true;
}

// The RF64 header over the first headerBytes: RF64, ds64 (the three 64-bit sizes and an
// empty table), the fmt chunk as it was, and the data chunk whose size ds64 holds.
bool PutRf64Header(WriterState& w) {
  uint8_t header[12 + WAVE_DS64_CHUNK_BYTES + sizeof w.format + 8];
  memset(header, 0, sizeof header);
  memcpy(header, "RF64", 4);
  PutLe32(header + 4, 0xFFFFFFFFu);
  memcpy(header + 8, "WAVE", 4);
  uint8_t* ds = header + 12;
  memcpy(ds, "ds64", 4);
  PutLe32(ds + 4, WAVE_DS64_CHUNK_BYTES - 8);
  PutLe64(ds + 8, w.headerBytes - 8 + w.dataBytes);
  PutLe64(ds + 16, w.dataBytes);
  PutLe64(ds + 24, w.dataBytes / w.blockAlign);
  const uint32_t formatBytes = 8 + w.payloadSize;
  memcpy(ds + WAVE_DS64_CHUNK_BYTES, w.format, formatBytes);
  uint8_t* data = ds + WAVE_DS64_CHUNK_BYTES + formatBytes;
  memcpy(data, "data", 4);
  PutLe32(data + 4, 0xFFFFFFFFu);
  const uint32_t bytes = static_cast<uint32_t>(data + 8 - header);
  return bytes == w.headerBytes && SeekFile(w.file, 0) && WriteFile(w.file, header, bytes) == bytes;
}

// The sizes, once every byte arrived: plain while the RIFF size field holds them, RF64
// above.
bool FinishHeader(WriterState& w) {
  const uint64_t plainRiffSize = w.headerBytes - 8 + w.dataBytes;
  if (plainRiffSize <= w.mostRiffSize)
    return PutWordAt(w.file, 4, static_cast<uint32_t>(plainRiffSize)) &&
           PutWordAt(w.file, w.headerBytes - 4, static_cast<uint32_t>(w.dataBytes));
  if (!w.reserved && !MakeRoomForDs64(w)) return false;
  return PutRf64Header(w);
}

int32_t WriterClose() {
  if (g_writer.file == kInvalidFile) return 1;
  // The sizes go in only when every byte arrived; a failed file is the caller's to delete.
  bool ok = !g_writer.failed && FinishHeader(g_writer);
  if (!CloseFile(g_writer.file)) ok = false;
  g_writer.file = kInvalidFile;
  g_writer.failed = false;
  free(g_writer.staging);
  g_writer.staging = nullptr;
  g_writer.stagingBytes = 0;
  return ok ? 1 : 0;
}

int32_t WriterCreate(intptr_t formatWord, intptr_t pathWord, intptr_t bufferSizeOut) {
  const StreamFormat* format = reinterpret_cast<const StreamFormat*>(formatWord);
  const TextValue* path = reinterpret_cast<const TextValue*>(pathWord);
  if (!format || !path || !path->text) return 0;
  // One file at a time: finish a file a caller forgot to close instead of leaking it.
  WriterClose();

  // A format with no whole bytes per frame, or a byte rate the 32-bit header field cannot
  // hold, cannot be written: refuse it before touching the file.
  const uint32_t blockAlign = static_cast<uint32_t>(format->bitsPerSample) * format->channels / 8;
  const uint64_t bytesPerSecond = static_cast<uint64_t>(blockAlign) * format->sampleRate;
  if (blockAlign == 0 || blockAlign > 0xFFFF || bytesPerSecond == 0 || bytesPerSecond > 0xFFFFFFFFu) return 0;

  uint32_t stagingBytes = static_cast<uint32_t>(bytesPerSecond);
  if (stagingBytes > WAVE_STAGING_MAX_BYTES) stagingBytes = WAVE_STAGING_MAX_BYTES / blockAlign * blockAlign;
  uint8_t* staging = static_cast<uint8_t*>(calloc(1, stagingBytes));
  if (!staging) return 0;

  // Read back too: a stream longer than expected is moved up at close.
  FileHandle file = CreateFileForUpdate(TextOf(*path));
  if (file == kInvalidFile) {
    free(staging);
    return 0;
  }

  // What the stream is expected to bring: by its frames, or else by its seconds.
  const uint64_t frames = format->totalFrames;
  const uint64_t expected = frames == 0                   ? static_cast<uint64_t>(format->lengthSeconds) * bytesPerSecond
                            : frames > ~0ull / blockAlign ? ~0ull
                                                          : frames * blockAlign;
  const bool reserve = expected >= g_writer.reserveFrom;
  const bool plain = format->sampleType == SAMPLE_PLAIN;
  uint8_t header[12 + WAVE_DS64_CHUNK_BYTES + 48 + 8];
  memset(header, 0, sizeof header);
  const uint32_t payload = plain ? 18 : 40;
  memcpy(header, "RIFF", 4);
  memcpy(header + 8, "WAVE", 4);
  uint8_t* fmt = header + 12;
  if (reserve) {
    memcpy(fmt, "JUNK", 4);
    PutLe32(fmt + 4, WAVE_DS64_CHUNK_BYTES - 8);
    fmt += WAVE_DS64_CHUNK_BYTES;
  }
  memcpy(fmt, "fmt ", 4);
  PutLe32(fmt + 4, payload);
  uint8_t* p = fmt + 8;
  PutLe16(p, plain ? 1 : 0xFFFE);
  PutLe16(p + 2, format->channels);
  PutLe32(p + 4, format->sampleRate);
  PutLe32(p + 8, static_cast<uint32_t>(bytesPerSecond));
  PutLe16(p + 12, blockAlign);
  PutLe16(p + 14, format->bitsPerSample);
  PutLe16(p + 16, plain ? 0 : 22);
  if (!plain) {
    PutLe16(p + 18, format->bitsPerSample);
    PutLe32(p + 20, format->channelMask);
    PutLe32(p + 24, format->sampleType == SAMPLE_FLOAT ? 3 : 1);
    memcpy(p + 28, kSubFormatTail, sizeof kSubFormatTail);
  }
  memcpy(p + payload, "data", 4);
  const uint32_t headerBytes = static_cast<uint32_t>(p + payload + 8 - header);
  if (WriteFile(file, header, headerBytes) != headerBytes) {
    // What was there is gone already (the create truncated it): leave no broken header.
    CloseFile(file);
    DeleteFileAt(TextOf(*path));
    free(staging);
    return 0;
  }

  g_writer.file = file;
  g_writer.payloadSize = payload;
  g_writer.blockAlign = blockAlign;
  g_writer.headerBytes = headerBytes;
  g_writer.reserved = reserve;
  memcpy(g_writer.format, fmt, 8 + payload);
  g_writer.dataBytes = 0;
  g_writer.failed = false;
  g_writer.staging = staging;
  g_writer.stagingBytes = stagingBytes;
  if (bufferSizeOut) *reinterpret_cast<uint32_t*>(bufferSizeOut) = stagingBytes;
  return 1;
}

int32_t WriterSpare1(intptr_t, intptr_t words) {
  if (words) {
    uint32_t* w = reinterpret_cast<uint32_t*>(words);
    w[0] = 0;
    w[1] = 0;
  }
  return 1;
}

void WriterSpare2(intptr_t) {}

int32_t WriterGetBuffer(intptr_t bufferOut) {
  if (bufferOut) *reinterpret_cast<uint8_t**>(bufferOut) = g_writer.staging;
  return 2;
}

int32_t WriterWrite(uint32_t count, intptr_t) {
  if (g_writer.file == kInvalidFile) return 1;
  // Never read past the staging buffer, whatever the caller claims.
  if (count > g_writer.stagingBytes) count = g_writer.stagingBytes;
  if (g_writer.failed) return 0;
  const uint32_t put = WriteFile(g_writer.file, g_writer.staging, count);
  g_writer.dataBytes += put;
  if (put != count) {
    g_writer.failed = true;
    return 0;
  }
  return 1;
}

uint64_t WriterGetPosition() { return g_writer.dataBytes / g_writer.blockAlign; }

// ---- Messages ----

int32_t WaveProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);

const PluginDescriptor kRiffWavePlugin = {
    {'W', 'A', 'V', 'E'}, KIND_WAVE, ATTACH_WAVE, "RIFF Wave", "wav",
    {{},
     {WaveProc, WriterCreate, WriterSpare1, WriterClose, WriterSpare2, WriterGetBuffer, WriterWrite, WriterGetPosition},
     {WaveProc, WaveStreamOpen, WaveStreamClose, WaveStreamSeek, WaveStreamRead, WaveStreamQuery, WaveOpenRequest}},
    &g_host, &g_language, nullptr, nullptr,
};

int32_t WaveProc(intptr_t, uint32_t message, intptr_t param1, intptr_t param2) {
  int32_t common = 0;
  if (AnswerCommonMessage(kRiffWavePlugin, message, param1, param2, &common)) return common;
  switch (message) {
    case PM_CANWRITE:
      return 1;
    case PM_GETWRITEEXT:
      return AnswerText(param1, kRiffWavePlugin.extensions);
    case PM_GETWRITEDESC:
      return AnswerText(param1, g_language == 0 ? "WAVEファイルに変換" : "WAVE Convert");
    default:
      return 0;
  }
}

}  // namespace

PluginProc RiffWavePlugin() { return WaveProc; }

void SetWaveWriterLimits(uint64_t mostRiffSize, uint64_t reserveFromBytes) {
  g_writer.mostRiffSize = mostRiffSize;
  g_writer.reserveFrom = reserveFromBytes;
}

}  // namespace vsa
