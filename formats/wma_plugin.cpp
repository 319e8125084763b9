// The WMA plug-in's runtime-free half: sizing, checks and the message answers.
#include "formats/wma_plugin.h"

#include <cstring>

namespace vsa {

namespace {

uint32_t g_language = 0;  // 0 Japanese labels, else English

// Assembled byte by byte, so p may sit at any alignment and the host's byte order does not matter.
// The caller must have checked that both bytes exist.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  // Each byte is widened before its shift: p[3] << 24 on a promoted int would run into the sign
  // bit for bytes of 0x80 and up.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

struct Labels {
  const char* bufferSize;
  const char* artist;
  const char* title;
  const char* album;
};
const Labels kJapanese = {"バッファサイズ = %d", "アーティスト = %s", "タイトル = %s", "アルバム = %s"};
const Labels kEnglish = {"BufferSize = %d", "Artist = %s", "Title = %s", "Album = %s"};

void SetTextEntry(InfoEntry* entry, const char* text, const char* label) {
  SetTextValue(&entry->value, text, TEXT_MBCS);
  entry->isText = 1;
  SetTextValue(&entry->label, label, TEXT_MBCS);
}

}  // namespace

int WmaReadWaveFormat(const uint8_t* block, uint32_t byteCount, WmaWaveFormat* out) {
  // Cleared before the length check, so a refused block still leaves every field 0. out itself
  // must not be null.
  memset(out, 0, sizeof *out);
  // Tag, channels, rate, average rate, block align, bits: the part every header has.
  if (!block || byteCount < 16) return 0;
  out->formatTag = Le16(block);
  out->channels = Le16(block + 2);
  out->sampleRate = Le32(block + 4);
  // Bytes 8 to 13, the average rate and the block align, are skipped, hence the jump from offset 4
  // to 14.
  out->bitsPerSample = Le16(block + 14);
  return 1;
}

uint32_t WmaSamplesPerDecode(uint32_t maxSampleBytes) {
  if (maxSampleBytes == 0) return 0;
  // Besides answering 1 for large samples, this keeps the rounding sum below from wrapping for
  // sizes near the 32-bit limit.
  if (maxSampleBytes >= WMA_BLOCK_TARGET_BYTES) return 1;
  // Division rounded up: for 10000 bytes, 35599 / 10000 gives 3 samples, 30000 bytes of room,
  // where 2 would fall short of 25600.
  return (WMA_BLOCK_TARGET_BYTES + maxSampleBytes - 1) / maxSampleBytes;
}

// The instance is written only after every check has passed, so a refused format leaves it as it
// was.
int WmaAcceptOutput(const WmaWaveFormat& format, WmaInstance* instance) {
  uint32_t extensible = 0;
  uint32_t mask = WMA_MASK_STEREO;
  switch (format.channels) {
    case 1:
    case 2:
      break;
    case 6:
    case 8:
      extensible = 1;
      mask = WMA_MASK_5POINT1;
      break;
    default:
      return 0;
  }
  // A WAVE stream needs a rate and whole-byte samples (its block align would be 0 or
  // split a sample otherwise).
  if (format.sampleRate == 0 || format.bitsPerSample == 0 || format.bitsPerSample % 8 != 0 ||
      format.bitsPerSample > 32)
    return 0;
  // Depth alone is enough: 24-bit stereo becomes extensible with mask 0x3, while 16-bit stereo
  // stays plain and PM_GETFORMAT reports mask 0 for it.
  if (format.bitsPerSample > 16) extensible = 1;
  instance->extensible = extensible;
  instance->channelMask = mask;
  instance->channels = format.channels;
  instance->sampleRate = format.sampleRate;
  instance->bitsPerSample = format.bitsPerSample;
  return 1;
}

uint32_t WmaOneSecondBytes(const WmaInstance& wma) {
  // Widened to 64 bits before multiplying, so the cap compares the true product. 48000 Hz, 2
  // channels and 16 bits give 192000.
  const uint64_t bytes = static_cast<uint64_t>(wma.sampleRate) * wma.channels * (wma.bitsPerSample / 8u);
  const uint64_t cap = 1u << 24;
  return static_cast<uint32_t>(bytes < cap ? bytes : cap);
}

void WmaSetDuration(uint64_t duration100ns, uint32_t nativeRate, WmaInfo* info) {
  // The fraction is dropped here but kept in the frame count: 25000000 units at 44100 Hz give 2
  // seconds and 110250 frames.
  info->durationSeconds = static_cast<uint32_t>(duration100ns / 10000000u);
  // rate × duration fits 64 bits for any duration below 13 000 years at 4 GHz rates.
  info->totalFrames = static_cast<uint64_t>(nativeRate) * duration100ns / 10000000u;
}

// The result is rounded down to a 100-ns unit: at 44100 Hz frame 22050 starts at 5000000, frame 1
// at 226. With the position cut to 32 bits the product cannot overflow 64.
int WmaSeekStart(uint64_t position, uint32_t nativeRate, uint64_t* start100ns) {
  *start100ns = 0;
  if (nativeRate == 0) return 0;
  *start100ns = (position & 0xFFFFFFFFu) * 10000000u / nativeRate;
  return 1;
}

// On a mismatch out is left untouched, so the caller's earlier value stands; the other two number
// readers do the same.
int WmaAttributeDword(uint32_t type, const uint8_t* value, uint32_t length, uint32_t* out) {
  if (!value || type != WMA_ATTR_DWORD || length != 4) return 0;
  *out = Le32(value);
  return 1;
}

int WmaAttributeBool(uint32_t type, const uint8_t* value, uint32_t length, uint32_t* out) {
  if (!value || type != WMA_ATTR_BOOL || length != 4) return 0;
  *out = Le32(value) != 0 ? 1 : 0;
  return 1;
}

int WmaAttributeQword(uint32_t type, const uint8_t* value, uint32_t length, uint64_t* out) {
  if (!value || type != WMA_ATTR_QWORD || length != 8) return 0;
  *out = static_cast<uint64_t>(Le32(value)) | static_cast<uint64_t>(Le32(value + 4)) << 32;
  return 1;
}

size_t WmaAttributeUnits(uint32_t type, const uint8_t* value, uint32_t length, uint16_t* units,
                         size_t capacity) {
  if (!value || type != WMA_ATTR_STRING) return 0;
  size_t n = 0;
  // Testing i + 1 ignores an odd last byte: a length of 5 yields at most two units. No terminator
  // is added, so callers must go by the returned count.
  for (uint32_t i = 0; i + 1 < length && n < capacity; i += 2) {
    const uint16_t unit = Le16(value + i);
    if (unit == 0) break;
    units[n++] = unit;
  }
  return n;
}

int32_t WmaCollect(WmaFetch fetch, void* context, WmaPause pause, uint8_t* buffer, uint32_t blockBytes,
                   uint32_t samplesPerDecode, uint32_t frameBytes, uint32_t* bytesOut) {
  uint32_t sum = 0;
  uint32_t left = samplesPerDecode;
  uint32_t failures = 0;
  // Guards the whole-frame division below against a zero divisor.
  if (frameBytes == 0) frameBytes = 1;
  while (left > 0) {
    // Cannot wrap: got is clamped to room, so sum never passes blockBytes.
    const uint32_t room = blockBytes - sum;
    uint32_t got = 0;
    const WmaFetchResult result = fetch(context, buffer + sum, room, &got);
    if (got > room) got = room;  // a fetch never gets to claim more than it was offered
    if (result == WMA_FETCH_END) {
      *bytesOut = sum;
      return DECODE_END;
    }
    // For example, with 1000 bytes of room and 12-byte frames, 83 frames or 996 bytes are kept.
    // Leaving the loop instead of returning makes the answer DECODE_MORE.
    if (result == WMA_FETCH_TOO_LONG) {
      // The rest of the sample is lost; keep whole frames so the channels stay in step,
      // and hand over the full block.
      sum += got / frameBytes * frameBytes;
      break;
    }
    if (result == WMA_FETCH_FAILED) {
      // The twentieth failure in a row returns without pausing, so at most 19 pauses, 950 ms,
      // precede the end. Bytes gathered earlier in the call are still reported.
      if (++failures >= WMA_FETCH_RETRIES) {
        *bytesOut = sum;
        return DECODE_END;
      }
      if (pause) pause(WMA_FETCH_PAUSE_MS);
      // left is not lowered, so a failed fetch does not use up one of the call's samples.
      continue;
    }
    failures = 0;
    sum += got;
    --left;
    // A full block ends the call early; another fetch would be offered no room.
    if (sum >= blockBytes) break;
  }
  *bytesOut = sum;
  return DECODE_MORE;
}

void WmaFillTags(const WmaInfo& info, TagRequest* request) {
  FillTagRequest(request, {info.title, TEXT_MBCS}, {info.author, TEXT_MBCS}, {info.album, TEXT_MBCS},
                 {info.description, TEXT_MBCS});
}

// Hands out the variable itself: a write through the pointer shows in the next PM_GETINFO, which
// picks its labels anew each time.
uint32_t* WmaLanguageFlag() { return &g_language; }

int32_t WmaAnswer(const WmaInstance* wma, uint32_t message, intptr_t param1, intptr_t param2) {
  if (!wma) return 0;
  switch (message) {
    case PM_GETINFO: {
      InfoSheet* sheet = reinterpret_cast<InfoSheet*>(param1);
      if (!sheet) return 0;
      const Labels& labels = g_language == 0 ? kJapanese : kEnglish;
      SetTextValue(&sheet->formatName, wma->info.codecName, TEXT_MBCS);
      sheet->sampleRate = wma->sampleRate;
      sheet->bitsPerSample = wma->bitsPerSample;
      sheet->channels = wma->channels;
      sheet->bitRate = wma->info.bitRate;
      sheet->entryCount = 4;
      InfoEntry& size = sheet->entries[0];
      // The number itself is stored in the text field; isText 0 marks it as such, matching the %d
      // in its label.
      size.value.text = static_cast<intptr_t>(wma->blockBytes);
      size.isText = 0;
      SetTextValue(&size.label, labels.bufferSize, TEXT_MBCS);
      SetTextEntry(&sheet->entries[1], wma->info.author, labels.artist);
      SetTextEntry(&sheet->entries[2], wma->info.title, labels.title);
      SetTextEntry(&sheet->entries[3], wma->info.album, labels.album);
      return 1;
    }
    case PM_GETTITLE:
      return AnswerText(param1, wma->info.title);
    case PM_GETARTIST:
      // The author is published through the info sheet and the tags only.
      return AnswerText(param1, "");
    case PM_GETFORMAT: {
      StreamFormat* f = reinterpret_cast<StreamFormat*>(param1);
      if (!f) return 0;
      // Cleared first so that any field not set below reads as 0.
      memset(f, 0, sizeof *f);
      f->sampleRate = wma->sampleRate;
      f->bitsPerSample = wma->bitsPerSample;
      f->channels = wma->channels;
      f->bitRate = wma->info.bitRate;
      f->lengthSeconds = wma->info.durationSeconds;
      f->blockBytes = wma->blockBytes;
      f->totalFrames = wma->info.totalFrames;
      f->flags = 1;
      f->sampleType = wma->extensible ? SAMPLE_INT : SAMPLE_PLAIN;
      f->channelMask = wma->extensible ? wma->channelMask : 0;
      return 1;
    }
    case PM_GETTAGS: {
      // The request arrives in param2, unlike the other messages here, which use param1.
      TagRequest* request = reinterpret_cast<TagRequest*>(param2);
      if (!request) return 0;
      WmaFillTags(wma->info, request);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace vsa
