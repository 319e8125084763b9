// The linear PCM codec.
#include "plugins/linear_pcm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vsa {

namespace {

// Passes raw PCM from a stream to the host in blocks, with no conversion. Open takes the format
// from the request, works out a block size in whole frames and stores it with its own copy of the
// stream functions. Decode and seek share the byte position kept in the instance, and the end is
// judged by that position against the data size. The instance owns the stream handle until close.
uint32_t g_language = 0;

int32_t PcmProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);

int32_t PcmOpen(intptr_t instanceOut, intptr_t requestWord) {
  OpenRequest* request = reinterpret_cast<OpenRequest*>(requestWord);
  if (!instanceOut || !request || request->state != REQUEST_STREAM) return 0;
  StreamOps stream = request->stream;
  // Seek is not required here; PcmSeek checks for it before use.
  if (!stream.open || !stream.close || !stream.read || !stream.query) return 0;

  intptr_t handle = request->handle;
  bool ok = stream.open(reinterpret_cast<intptr_t>(&handle), reinterpret_cast<intptr_t>(&request->name)) != 0;
  const uint32_t sampleRate = request->sampleRate;
  // 16-bit stereo gives 2 * 2 = 4 bytes. Fewer than 8 bits gives 0, which is refused below.
  const uint32_t bytesPerFrame = static_cast<uint32_t>(request->bitsPerSample / 8) * request->channels;
  // A zero rate would divide by zero below; a frame wider than a block cannot be passed.
  if (ok && (bytesPerFrame == 0 || sampleRate == 0 || bytesPerFrame > PCM_BLOCK_MAX_BYTES)) ok = false;

  PcmInstance* pcm = nullptr;
  if (ok) pcm = static_cast<PcmInstance*>(calloc(1, sizeof(PcmInstance)));
  // A failed open, an unusable format and a failed allocation all arrive here with pcm null.
  if (!pcm) {
    if (handle) {
      stream.close(handle);
      request->handle = 0;
    }
    return 0;
  }

  StreamQuery size;
  // If the query fills in nothing, the size stays 0 and the first decode reports the end.
  memset(&size, 0, sizeof size);
  stream.query(handle, QUERY_SIZE, reinterpret_cast<intptr_t>(&size));

  // (rate / 4) frames, worked in 64 bits; at least one frame and at most the cap.
  uint64_t block = static_cast<uint64_t>(sampleRate / 4) * bytesPerFrame;
  // At 44100 Hz and 4 bytes per frame the block is 11025 * 4 = 44100 bytes; a rate below 4 gives 0
  // and becomes one frame.
  if (block == 0) block = bytesPerFrame;
  // Dividing first rounds down to whole frames: a cap of 1000 with 6-byte frames would give 996.
  if (block > PCM_BLOCK_MAX_BYTES) block = PCM_BLOCK_MAX_BYTES / bytesPerFrame * bytesPerFrame;

  pcm->handle = handle;
  pcm->blockBytes = static_cast<uint32_t>(block);
  pcm->position = 0;
  pcm->dataSize = size.answer.size;
  pcm->bytesPerFrame = bytesPerFrame;
  pcm->stream = stream;
  StreamFormat& f = pcm->format;
  f.sampleRate = sampleRate;
  f.bitsPerSample = request->bitsPerSample;
  f.channels = request->channels;
  f.bitRate = static_cast<uint32_t>(static_cast<uint64_t>(bytesPerFrame) * sampleRate * 8);
  // Whole seconds, rounded down; the divisor cannot be zero because both factors were checked
  // above.
  f.lengthSeconds = static_cast<uint32_t>(pcm->dataSize / (static_cast<uint64_t>(bytesPerFrame) * sampleRate));
  f.blockBytes = pcm->blockBytes;
  f.totalFrames = pcm->dataSize / bytesPerFrame;
  f.flags = 0;
  f.sampleType = request->subFormat == 3 ? SAMPLE_FLOAT : SAMPLE_INT;
  f.channelMask = request->channelMask;
  *reinterpret_cast<intptr_t*>(instanceOut) = reinterpret_cast<intptr_t>(pcm);
  return 1;
}

void PcmClose(intptr_t instance) {
  PcmInstance* pcm = reinterpret_cast<PcmInstance*>(instance);
  if (!pcm) return;
  if (pcm->handle) pcm->stream.close(pcm->handle);
  free(pcm);
}

uint64_t PcmSeek(intptr_t instance, uint64_t frame) {
  PcmInstance* pcm = reinterpret_cast<PcmInstance*>(instance);
  if (!pcm) return 0;
  // Decode measures the end from this value, so it must follow the stream. A frame past the end is
  // accepted, and the next decode then returns no bytes and DECODE_END.
  pcm->position = frame * pcm->bytesPerFrame;
  if (pcm->stream.seek)
    pcm->stream.seek(pcm->handle, static_cast<uint32_t>(pcm->position), static_cast<uint32_t>(pcm->position >> 32), 0);
  return frame;
}

int32_t PcmDecode(intptr_t instance, intptr_t buffer, intptr_t bytesOut) {
  PcmInstance* pcm = reinterpret_cast<PcmInstance*>(instance);
  uint32_t* out = reinterpret_cast<uint32_t*>(bytesOut);
  if (!pcm || !buffer || !out) return DECODE_END;
  // The caller's buffer must have room for blockBytes, the size reported in the format.
  return ReadDataBlock(pcm->stream, pcm->handle, reinterpret_cast<void*>(buffer), pcm->blockBytes, &pcm->position,
                       pcm->dataSize, out);
}

int32_t PcmProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);

const PluginDescriptor kLinearPcmPlugin = {
    {'d', 'P', 'C', 'M'}, KIND_LPCM, ATTACH_LPCM, "Liner PCM", "L_PCM",
    {{PcmProc, PcmOpen, PcmClose, PcmSeek, PcmDecode}, {}, {}},
    nullptr, &g_language, nullptr, nullptr,
};

int32_t PcmProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2) {
  int32_t common = 0;
  // Common messages come first and need no instance, so they are answered even when it is null.
  if (AnswerCommonMessage(kLinearPcmPlugin, message, param1, param2, &common)) return common;
  PcmInstance* pcm = reinterpret_cast<PcmInstance*>(instance);
  switch (message) {
    case PM_GETINFO: {
      InfoSheet* sheet = reinterpret_cast<InfoSheet*>(param1);
      if (!pcm || !sheet) return 0;
      SetTextValue(&sheet->formatName, "Linear PCM", TEXT_MBCS);
      sheet->sampleRate = pcm->format.sampleRate;
      sheet->bitsPerSample = pcm->format.bitsPerSample;
      sheet->channels = pcm->format.channels;
      sheet->bitRate = pcm->format.bitRate;
      sheet->entryCount = 1;
      InfoEntry& e = sheet->entries[0];
      // A word holds 32 bits on the target: the size goes as text, whole.
      snprintf(pcm->sizeText, sizeof pcm->sizeText, "%llu", static_cast<unsigned long long>(pcm->dataSize));
      // The text lives in the instance so that it outlasts this call; the next PM_GETINFO rewrites
      // it and close frees it.
      SetTextValue(&e.value, pcm->sizeText, TEXT_MBCS);
      e.isText = 1;
      // The label is a pattern whose %s stands for the value; language 0 selects the Japanese one.
      SetTextValue(&e.label, g_language == 0 ? "データサイズ = %s [byte]" : "DataSize = %s [byte]", TEXT_MBCS);
      return 1;
    }
    case PM_GETTITLE:
    case PM_GETARTIST:
      return pcm ? AnswerText(param1, "") : 0;
    case PM_GETFORMAT:
      if (!pcm || !param1) return 0;
      *reinterpret_cast<StreamFormat*>(param1) = pcm->format;
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// Reads up to room bytes, trims them to the data size and advances the position. At position 90 of
// 100, a read of 16 yields 10 bytes and DECODE_END, so the last block can carry sound together
// with the end result.
int32_t ReadDataBlock(const StreamOps& stream, intptr_t handle, void* buffer, uint32_t room, uint64_t* position,
                      uint64_t dataSize, uint32_t* bytesOut) {
  const int32_t got = stream.read(handle, reinterpret_cast<intptr_t>(buffer), room);
  // A negative result counts as an empty read.
  uint64_t n = got > 0 ? static_cast<uint32_t>(got) : 0;
  // Keeps the count within the buffer even if the stream reports more than was asked for.
  if (n > room) n = room;
  int32_t result = DECODE_MORE;
  if (*position + n >= dataSize) {
    // A position already past the end must give 0, as the unsigned subtraction would wrap to a
    // huge count.
    n = *position < dataSize ? dataSize - *position : 0;
    result = DECODE_END;
  } else if (n == 0) {
    // The data chunk claims more than the file holds: an empty read is the end, or the
    // caller would be asked for blocks forever.
    result = DECODE_END;
  }
  *position += n;
  *bytesOut = static_cast<uint32_t>(n);
  return result;
}

PluginProc LinearPcmPlugin() { return PcmProc; }

}  // namespace vsa
