// The FLAC plug-in.
//
// The file is opened here through the platform layer (names in the program's code page)
// and libFLAC reads it through stream callbacks: libFLAC's own opening by name takes
// names as UTF-8 on Windows, where ours are Shift-JIS.
#include "formats/flac_plugin.h"

#include <FLAC/format.h>
#include <FLAC/stream_decoder.h>

#include <cstdlib>
#include <cstring>

namespace vsa {

namespace {

uint32_t g_language = 0;  // PM_SETLANG: 0 Japanese labels, else English
StreamOps g_stream;       // the host's file stream service, copied at PM_INIT

const char* const kTagKeys[4] = {"title", "artist", "album", "comment"};
enum { TAG_BUFFER_TITLE, TAG_BUFFER_ARTIST, TAG_BUFFER_ALBUM, TAG_BUFFER_COMMENT };

// FLAC's default speaker layouts for one to eight channels, in its own channel order.
const uint32_t kChannelMasks[FLAC_MAX_CHANNELS + 1] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

// ---- Reading the file for libFLAC ------------------------------------------------------

FLAC__StreamDecoderReadStatus ReadCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
  FlacContext* c = static_cast<FlacContext*>(data);
  if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  // The platform reads at most 32 bits' worth at a time; libFLAC asks for far less.
  uint32_t want = *bytes > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(*bytes);
  uint32_t got = ReadFile(c->file, buffer, want);
  c->filePosition += got;
  *bytes = got;
  return got ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus SeekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data) {
  FlacContext* c = static_cast<FlacContext*>(data);
  if (offset > c->fileBytes || !SeekFile(c->file, offset))
    return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  c->filePosition = offset;
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus TellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<FlacContext*>(data)->filePosition;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus LengthCallback(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data) {
  *length = static_cast<FlacContext*>(data)->fileBytes;
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool EofCallback(const FLAC__StreamDecoder*, void* data) {
  const FlacContext* c = static_cast<const FlacContext*>(data);
  return c->filePosition >= c->fileBytes;
}

// ---- Metadata ----------------------------------------------------------------------------

bool IsSpace(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// The value of a comment entry: the bytes after its first "=", or false without one.
bool EntryValue(const FLAC__StreamMetadata_VorbisComment_Entry& entry, const char** value, size_t* bytes) {
  const char* text = reinterpret_cast<const char*>(entry.entry);
  const void* eq = text ? memchr(text, '=', entry.length) : nullptr;
  if (!eq) return false;
  *value = static_cast<const char*>(eq) + 1;
  *bytes = entry.length - (*value - text);
  return true;
}

char AsciiLower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

// The first entry of that name: the text before its first "=" is the key, in full and
// without regard to case. (libFLAC's own lookup asserts that no entry is empty, and a file
// may hold empty ones.)
bool FindValue(const FLAC__StreamMetadata* block, const char* key, const char** value, size_t* bytes) {
  const FLAC__StreamMetadata_VorbisComment& comments = block->data.vorbis_comment;
  const size_t keyBytes = strlen(key);
  for (uint32_t i = 0; comments.comments && i < comments.num_comments; ++i) {
    const FLAC__StreamMetadata_VorbisComment_Entry& entry = comments.comments[i];
    if (!entry.entry || entry.length <= keyBytes || entry.entry[keyBytes] != '=') continue;
    size_t k = 0;
    while (k < keyBytes && AsciiLower(static_cast<char>(entry.entry[k])) == AsciiLower(key[k])) ++k;
    if (k == keyBytes) return EntryValue(entry, value, bytes);
  }
  return false;
}

bool UsableGainPair(const FLAC__StreamMetadata* block, const char* gainKey, const char* peakKey) {
  const char* gain;
  const char* peak;
  size_t gainBytes, peakBytes;
  return FindValue(block, gainKey, &gain, &gainBytes) && FindValue(block, peakKey, &peak, &peakBytes) &&
         IsDecimalGainValue(gain, gainBytes) && IsDecimalGainValue(peak, peakBytes);
}

void ReadStreamInfo(FlacContext* c, const FLAC__StreamMetadata_StreamInfo& info) {
  c->haveStreamInfo = 1;
  c->totalFrames = info.total_samples;
  c->bitsPerSample = info.bits_per_sample;
  c->containerBits = FlacContainerBits(info.bits_per_sample);
  c->channels = info.channels;
  c->sampleRate = info.sample_rate;
  const bool depthOk = info.bits_per_sample >= FLAC_MIN_BITS && info.bits_per_sample <= FLAC_MAX_BITS;
  const bool layoutOk = info.channels >= 1 && info.channels <= FLAC_MAX_CHANNELS && info.sample_rate > 0;
  if (!depthOk || !layoutOk) {
    c->errorFlag = 1;
    return;
  }
  const double ms = static_cast<double>(c->totalFrames) / c->sampleRate * 1000.0 + 0.5;
  c->lengthMs = ms > 2147483647.0 ? 2147483647u : static_cast<uint32_t>(ms);
  c->blockBytes = FLAC_DELIVERY_FRAMES * c->channels * (c->containerBits / 8);
}

void ReadComments(FlacContext* c, const FLAC__StreamMetadata* block) {
  c->replayGainPresent = UsableGainPair(block, "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK") ||
                         UsableGainPair(block, "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK");
  for (int i = 0; i < 4; ++i) {
    const char* value;
    size_t bytes;
    if (FindValue(block, kTagKeys[i], &value, &bytes))
      StoreTagValue(c->tagBuffers[i], FLAC_TAG_VALUE_BYTES, value, bytes);
  }
}

void MetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data) {
  FlacContext* c = static_cast<FlacContext*>(data);
  if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
    ReadStreamInfo(c, block->data.stream_info);
  else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
    ReadComments(c, block);
    c->commentsPresent = 1;
  }
}

// ---- Audio ------------------------------------------------------------------------------

FLAC__StreamDecoderWriteStatus WriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* data) {
  FlacContext* c = static_cast<FlacContext*>(data);
  const uint32_t frames = frame->header.blocksize;
  // A frame of another layout than STREAMINFO's cannot go into this stream's PCM.
  if (frame->header.channels != c->channels || frame->header.bits_per_sample != c->bitsPerSample)
    c->errorFlag = 1;
  if (c->errorFlag || !c->sampleStore[0] || frames > FLAC_STORE_FRAMES - c->storedFrames)
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  for (uint32_t ch = 0; ch < c->channels; ++ch)
    memcpy(c->sampleStore[ch] + c->storedFrames, buffer[ch], frames * sizeof(int32_t));
  c->storedFrames += frames;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void ErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  if (status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC) static_cast<FlacContext*>(data)->errorFlag = 1;
}

// ---- Contexts ---------------------------------------------------------------------------

// Tolerates a half-built context.
void DestroyContext(FlacContext* c) {
  if (!c) return;
  if (c->decoder) {
    if (FLAC__stream_decoder_get_state(c->decoder) != FLAC__STREAM_DECODER_UNINITIALIZED)
      FLAC__stream_decoder_finish(c->decoder);
    FLAC__stream_decoder_delete(c->decoder);
  }
  if (c->file != kInvalidFile) CloseFile(c->file);
  for (int32_t* store : c->sampleStore) free(store);
  free(c);
}

// Opens name and reads its metadata; withAudio also makes the sample store. Null when
// the file cannot be opened, is not native FLAC or holds a stream this plug-in refuses.
FlacContext* CreateContext(const char* name, bool withAudio) {
  if (!name) return nullptr;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (!decoder) return nullptr;
  FlacContext* c = static_cast<FlacContext*>(calloc(1, sizeof(FlacContext)));
  if (!c) {
    FLAC__stream_decoder_delete(decoder);
    return nullptr;
  }
  c->decoder = decoder;
  c->file = OpenFileForRead(name);
  if (c->file == kInvalidFile) {
    DestroyContext(c);
    return nullptr;
  }
  // An unknown size reads as 0: libFLAC then ends at the first read, and a failed query
  // counts as a failed read.
  GetFileSize64(c->file, &c->fileBytes);

  // The first bytes choose the container; libFLAC is given the file from its start.
  uint8_t head[OGG_FLAC_PROBE_BYTES];
  const uint32_t got = ReadFile(c->file, head, sizeof head);
  if (!SeekFile(c->file, 0)) {
    DestroyContext(c);
    return nullptr;
  }
  c->isOgg = IsOggFlacStart(head, got);
  // Ogg pages of anything else (Vorbis, say) are not ours.
  if (!c->isOgg && got >= 4 && memcmp(head, "OggS", 4) == 0) {
    DestroyContext(c);
    return nullptr;
  }

  FLAC__stream_decoder_set_md5_checking(decoder, false);
  FLAC__stream_decoder_set_metadata_ignore_all(decoder);
  FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_STREAMINFO);
  FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
  const FLAC__StreamDecoderInitStatus init =
      c->isOgg ? FLAC__stream_decoder_init_ogg_stream(decoder, ReadCallback, SeekCallback, TellCallback, LengthCallback,
                                                      EofCallback, WriteCallback, MetadataCallback, ErrorCallback, c)
               : FLAC__stream_decoder_init_stream(decoder, ReadCallback, SeekCallback, TellCallback, LengthCallback,
                                                  EofCallback, WriteCallback, MetadataCallback, ErrorCallback, c);
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK || !FLAC__stream_decoder_process_until_end_of_metadata(decoder) ||
      c->errorFlag || !c->haveStreamInfo) {
    DestroyContext(c);
    return nullptr;
  }
  if (withAudio) {
    for (uint32_t ch = 0; ch < c->channels; ++ch) {
      c->sampleStore[ch] = static_cast<int32_t*>(malloc(FLAC_STORE_FRAMES * sizeof(int32_t)));
      if (!c->sampleStore[ch]) {
        DestroyContext(c);
        return nullptr;
      }
    }
  }
  return c;
}

void PublishTags(TagSet* tags, const FlacContext* c) {
  PublishTag(&tags->artist, c->tagBuffers[TAG_BUFFER_ARTIST]);
  PublishTag(&tags->title, c->tagBuffers[TAG_BUFFER_TITLE]);
  PublishTag(&tags->album, c->tagBuffers[TAG_BUFFER_ALBUM]);
  PublishTag(&tags->comment, c->tagBuffers[TAG_BUFFER_COMMENT]);
}

// ---- Decoder operations -----------------------------------------------------------------

// Whether the decoder is still looking for or reading metadata or frames.
bool Decoding(const FLAC__StreamDecoder* decoder) {
  switch (FLAC__stream_decoder_get_state(decoder)) {
    case FLAC__STREAM_DECODER_SEARCH_FOR_METADATA:
    case FLAC__STREAM_DECODER_READ_METADATA:
    case FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC:
    case FLAC__STREAM_DECODER_READ_FRAME:
      return true;
    default:
      return false;
  }
}

int32_t FlacProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);

int32_t FlacOpen(intptr_t instanceOut, intptr_t requestWord) {
  if (!instanceOut) return 0;
  *reinterpret_cast<intptr_t*>(instanceOut) = 0;
  OpenRequest* request = reinterpret_cast<OpenRequest*>(requestWord);
  // Only files opened by name: never a stream a container hands over.
  if (!request || request->state == REQUEST_STREAM || !g_stream.open || !g_stream.close || !g_stream.query) return 0;

  intptr_t handle = 0;
  if (!g_stream.open(reinterpret_cast<intptr_t>(&handle), reinterpret_cast<intptr_t>(&request->name)) || !handle)
    return 0;
  StreamQuery query;
  memset(&query, 0, sizeof query);
  const int32_t known = g_stream.query(handle, QUERY_SIZE, reinterpret_cast<intptr_t>(&query));
  g_stream.close(handle);
  const uint64_t size = known ? query.answer.size : 0;
  if (size == 0) return 0;

  FlacInstance* flac = static_cast<FlacInstance*>(calloc(1, sizeof(FlacInstance)));
  if (!flac) return 0;
  FlacContext* c = CreateContext(TextOf(request->name), true);
  if (!c) {
    free(flac);
    return 0;
  }
  flac->context = c;
  flac->totalFrames = c->totalFrames;
  flac->bitsPerSample = c->containerBits;
  flac->fileBits = c->bitsPerSample;
  flac->channels = c->channels;
  flac->sampleRate = c->sampleRate;
  flac->blockBytes = c->blockBytes;
  flac->lengthMs = c->lengthMs;
  flac->replayGainPresent = c->replayGainPresent;
  flac->commentsPresent = c->commentsPresent;
  PublishTags(&flac->tags, c);
  // size x 8 x rate / frames, the file's average; 0 when the total is unknown. The result
  // is kept inside 32 bits.
  if (flac->totalFrames) {
    const double rate = static_cast<double>(size) / ((static_cast<double>(flac->totalFrames) * 0.125) / flac->sampleRate);
    flac->bitRate = rate >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
  }
  *reinterpret_cast<intptr_t*>(instanceOut) = reinterpret_cast<intptr_t>(flac);
  return 1;
}

void FlacClose(intptr_t instance) {
  FlacInstance* flac = reinterpret_cast<FlacInstance*>(instance);
  if (!flac) return;
  DestroyContext(flac->context);
  free(flac);
}

uint64_t FlacSeek(intptr_t instance, uint64_t position) {
  FlacInstance* flac = reinterpret_cast<FlacInstance*>(instance);
  if (!flac) return 0;
  FlacContext* c = flac->context;
  uint64_t target = position;
  if (c->totalFrames && target >= c->totalFrames) target = c->totalFrames - 1;
  c->endFlag = 0;
  c->storedFrames = 0;
  if (!FLAC__stream_decoder_seek_absolute(c->decoder, target) &&
      FLAC__stream_decoder_get_state(c->decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
    FLAC__stream_decoder_flush(c->decoder);
  // libFLAC gives no byte position inside Ogg pages: there a decoder that can go on
  // decoding has reached the frame.
  FLAC__uint64 where = 0;
  const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(c->decoder);
  const bool placed = c->isOgg ? Decoding(c->decoder) || state == FLAC__STREAM_DECODER_END_OF_STREAM
                               : FLAC__stream_decoder_get_decode_position(c->decoder, &where) != 0;
  return placed ? target : 0;
}

int32_t FlacDecode(intptr_t instance, intptr_t buffer, intptr_t bytesOut) {
  FlacInstance* flac = reinterpret_cast<FlacInstance*>(instance);
  uint32_t* outBytes = reinterpret_cast<uint32_t*>(bytesOut);
  if (outBytes) *outBytes = 0;
  if (!flac || !buffer || !outBytes) return DECODE_END;
  FlacContext* c = flac->context;
  while (c->storedFrames < FLAC_DELIVERY_FRAMES && !c->endFlag) {
    // An error seen while decoding ends the stream; what is stored still goes out. So does
    // an aborted decoder, which libFLAC keeps answering with success (Ogg input that its
    // page reader gave up on gets there).
    if (c->errorFlag || !Decoding(c->decoder) || !FLAC__stream_decoder_process_single(c->decoder)) c->endFlag = 1;
  }
  if (c->storedFrames == 0) {
    c->endFlag = 1;
    return DECODE_END;
  }
  const uint32_t n = c->storedFrames < FLAC_DELIVERY_FRAMES ? c->storedFrames : FLAC_DELIVERY_FRAMES;
  const uint32_t channels = c->channels;
  const uint32_t width = c->containerBits / 8;
  // Left-justified in the container, as `flac -d` writes a 12 or 20-bit stream: full
  // scale stays full scale. Shifted unsigned, so a negative sample is no undefined shift.
  const uint32_t shift = c->containerBits - c->bitsPerSample;
  uint8_t* out = reinterpret_cast<uint8_t*>(buffer);
  for (uint32_t ch = 0; ch < channels; ++ch) {
    const int32_t* in = c->sampleStore[ch];
    uint8_t* p = out + ch * width;
    const size_t step = static_cast<size_t>(channels) * width;
    switch (width) {
      case 1:
        for (uint32_t i = 0; i < n; ++i, p += step)
          p[0] = static_cast<uint8_t>((static_cast<uint32_t>(in[i]) << shift) ^ 0x80);
        break;
      case 2:
        for (uint32_t i = 0; i < n; ++i, p += step) {
          const uint32_t u = static_cast<uint32_t>(in[i]) << shift;
          p[0] = static_cast<uint8_t>(u);
          p[1] = static_cast<uint8_t>(u >> 8);
        }
        break;
      case 3:
        for (uint32_t i = 0; i < n; ++i, p += step) {
          const uint32_t u = static_cast<uint32_t>(in[i]) << shift;
          p[0] = static_cast<uint8_t>(u);
          p[1] = static_cast<uint8_t>(u >> 8);
          p[2] = static_cast<uint8_t>(u >> 16);
        }
        break;
      default:
        for (uint32_t i = 0; i < n; ++i, p += step) {
          const uint32_t u = static_cast<uint32_t>(in[i]) << shift;
          p[0] = static_cast<uint8_t>(u);
          p[1] = static_cast<uint8_t>(u >> 8);
          p[2] = static_cast<uint8_t>(u >> 16);
          p[3] = static_cast<uint8_t>(u >> 24);
        }
        break;
    }
  }
  c->storedFrames -= n;
  if (c->storedFrames)
    for (uint32_t ch = 0; ch < channels; ++ch)
      memmove(c->sampleStore[ch], c->sampleStore[ch] + n, c->storedFrames * sizeof(int32_t));
  *outBytes = n * channels * width;
  return c->endFlag ? DECODE_END : DECODE_MORE;
}

// ---- Messages ---------------------------------------------------------------------------

void FillFormat(StreamFormat* f, const FlacInstance* flac) {
  memset(f, 0, sizeof *f);
  f->sampleRate = flac->sampleRate;
  f->bitsPerSample = static_cast<uint16_t>(flac->bitsPerSample);
  f->channels = static_cast<uint16_t>(flac->channels);
  f->bitRate = flac->bitRate;
  f->lengthSeconds = flac->lengthMs / 1000;
  f->blockBytes = flac->blockBytes;
  f->totalFrames = flac->totalFrames;
  f->flags = flac->replayGainPresent ? FLAC_REPLAYGAIN_FLAG : 0;
  const bool wide = flac->bitsPerSample > 16;
  f->sampleType = wide ? SAMPLE_INT : SAMPLE_PLAIN;
  f->channelMask = wide ? kChannelMasks[flac->channels] : 0;
}

void FillInfo(InfoSheet* sheet, const FlacInstance* flac) {
  SetTextValue(&sheet->formatName, "Ogg FLAC", TEXT_MBCS);
  sheet->sampleRate = flac->sampleRate;
  sheet->bitsPerSample = flac->fileBits;
  sheet->channels = flac->channels;
  sheet->bitRate = flac->bitRate;
  sheet->entryCount = 4;
  const bool japanese = g_language == 0;
  const struct {
    const TagEntry* tag;
    const char* label;
  } entries[3] = {{&flac->tags.artist, japanese ? "アーティスト = %s" : "Artist = %s"},
                  {&flac->tags.title, japanese ? "タイトル = %s" : "Title = %s"},
                  {&flac->tags.album, japanese ? "アルバム = %s" : "Album = %s"}};
  for (int i = 0; i < 3; ++i) {
    InfoEntry& e = sheet->entries[i];
    AnswerTag(&e.value, *entries[i].tag);
    e.isText = 1;
    SetTextValue(&e.label, entries[i].label, TEXT_MBCS);
  }
  // Where the texts come from.
  InfoEntry& source = sheet->entries[3];
  SetTextValue(&source.value, flac->commentsPresent ? "Vorbis comment" : "none", TEXT_MBCS);
  source.isText = 1;
  SetTextValue(&source.label, japanese ? "タグ = %s" : "Tag = %s", TEXT_MBCS);
}

int32_t FileTags(const char* name, TagRequest* request) {
  if (!name || !request) return 0;
  FlacContext* c = CreateContext(name, false);
  if (!c) return 0;
  TagSet tags;
  PublishTags(&tags, c);
  FillTagRequestFromSet(request, tags);
  DestroyContext(c);
  return 1;
}

int32_t FlacProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);

const PluginDescriptor kFlacPlugin = {
    {'F', 'L', 'A', 'C'}, KIND_LIBRARY_DECODER, ATTACH_DECODER, "FLAC", "flac:fla",
    {{FlacProc, FlacOpen, FlacClose, FlacSeek, FlacDecode}, {}, {}},
    &g_stream, &g_language, nullptr, nullptr,
};

int32_t FlacProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2) {
  int32_t common = 0;
  if (AnswerCommonMessage(kFlacPlugin, message, param1, param2, &common)) return common;
  const FlacInstance* flac = reinterpret_cast<const FlacInstance*>(instance);
  switch (message) {
    case PM_FILETAGS:
      return FileTags(reinterpret_cast<const char*>(param1), reinterpret_cast<TagRequest*>(param2));
    case PM_GETINFO:
      if (!flac || !param1) return 0;
      FillInfo(reinterpret_cast<InfoSheet*>(param1), flac);
      return 1;
    case PM_GETTITLE:
    case PM_GETARTIST:
      if (!flac || !param1) return 0;
      AnswerTag(reinterpret_cast<TextValue*>(param1), message == PM_GETTITLE ? flac->tags.title : flac->tags.artist);
      return 1;
    case PM_GETFORMAT:
      if (!flac || !param1) return 0;
      FillFormat(reinterpret_cast<StreamFormat*>(param1), flac);
      return 1;
    case PM_GETTAGS:
      if (!flac || !param2) return 0;
      FillTagRequestFromSet(reinterpret_cast<TagRequest*>(param2), flac->tags);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

bool IsOggFlacStart(const void* bytes, size_t count) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  // Page header: "OggS", version 0, flags, granule (8), serial (4), sequence (4), CRC (4),
  // segment count, then the lacing values and the page's data.
  if (!b || count < 27 || memcmp(b, "OggS", 4) != 0 || b[4] != 0) return false;
  const size_t segments = b[26];
  if (segments == 0 || 27 + segments + 5 > count || b[27] < 5) return false;
  return memcmp(b + 27 + segments, "\x7f" "FLAC", 5) == 0;
}

bool IsDecimalGainValue(const char* text, size_t bytes) {
  if (!text) return false;
  const size_t n = bytes < 31 ? bytes : 31;
  size_t i = 0;
  while (i < n && IsSpace(text[i])) ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t start = i;
  size_t digits = 0;
  while (i < n && IsDigit(text[i])) ++i, ++digits;
  const size_t whole = digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  // "0x..." is a hexadecimal number, not the decimal 0 followed by other text.
  if (whole == 1 && i == start + 1 && text[start] == '0' && i < n && (text[i] == 'x' || text[i] == 'X')) return false;
  return true;
}

PluginProc FlacPlugin() { return FlacProc; }

}  // namespace vsa
