// The Ogg Vorbis plug-in: protocol answers around VorbisReader.
#include "formats/vorbis_plugin.h"

#include <cstdlib>
#include <cstring>

namespace vsa {

namespace {

// Serves an Ogg Vorbis decoder to a host through one message procedure and four direct entry
// points. Open builds a zeroed instance around a VorbisReader, publishes its tags once and hands
// back the pointer as the handle that decode, seek and close take. Messages go first to the shared
// answerer, driven by the descriptor, and then to the switch here. The language and host callbacks
// are shared by all streams; everything else lives in the instance.
struct VorbisPluginState {
  uint32_t language;  // PM_SETLANG: 0 Japanese, else English
  StreamOps host;     // copied at PM_INIT; this plug-in reads its files itself
};
VorbisPluginState g_vorbis;

// Indexed in the order of the info sheet's entries: artist, title, album, then the source line.
// Both languages must keep that order.
const char* const kLabelsJa[4] = {"アーティスト = %s", "タイトル = %s", "アルバム = %s", "タグ = %s"};
const char* const kLabelsEn[4] = {"Artist = %s", "Title = %s", "Album = %s", "Tag = %s"};

int32_t VorbisProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);

VorbisInstance* InstanceOf(intptr_t instance) { return reinterpret_cast<VorbisInstance*>(instance); }

// The pointer array follows the reader's tag order, title first, while TagSet starts with artist.
// Clearing first leaves absent tags as empty text. The entries point into the reader's storage, so
// they are valid only until it is closed.
void PublishTags(const VorbisReader* reader, TagSet* tags) {
  ClearTagSet(tags);
  TagEntry* entries[VORBIS_TAG_COUNT] = {&tags->title, &tags->artist, &tags->album, &tags->comment};
  for (int k = 0; k < VORBIS_TAG_COUNT; ++k)
    if (reader->tagValues[k]) PublishTag(entries[k], reader->tagValues[k]);
}

int32_t VorbisOpen(intptr_t instanceOut, intptr_t requestWord) {
  if (!instanceOut) return 0;
  *reinterpret_cast<intptr_t*>(instanceOut) = 0;
  const OpenRequest* request = reinterpret_cast<const OpenRequest*>(requestWord);
  if (!request || request->state == REQUEST_STREAM) return 0;
  // The reader opens by a char name, so a UTF-16 name is refused before anything is allocated.
  if (!request->name.text || request->name.type == TEXT_UTF16) return 0;
  VorbisInstance* vi = static_cast<VorbisInstance*>(calloc(1, sizeof(VorbisInstance)));
  if (!vi) return 0;
  vi->reader = VorbisReaderOpen(TextOf(request->name));
  if (!vi->reader) {
    free(vi);
    return 0;
  }
  PublishTags(vi->reader, &vi->tags);
  const uint32_t channels = vi->reader->channels;
  // Two channels give SAMPLE_PLAIN, six give SAMPLE_INT, eight give SAMPLE_PLAIN again.
  vi->sampleType = channels >= 3 && channels <= 6 ? SAMPLE_INT : SAMPLE_PLAIN;
  *reinterpret_cast<intptr_t*>(instanceOut) = reinterpret_cast<intptr_t>(vi);
  return 1;
}

void VorbisClose(intptr_t instance) {
  VorbisInstance* vi = InstanceOf(instance);
  if (!vi) return;
  VorbisReaderClose(vi->reader);
  free(vi);
}

// The answer is the target frame, the last granule met if the stream ends first, or 0 if rewinding
// fails.
uint64_t VorbisSeek(intptr_t instance, uint64_t frame) {
  VorbisInstance* vi = InstanceOf(instance);
  if (!vi) return 0;
  return static_cast<uint64_t>(VorbisReaderSeek(vi->reader, static_cast<uint32_t>(frame)));
}

// A null buffer is refused here because the reader would take it as a request to decode and
// discard. The final call can deliver bytes together with the end result, so the count matters
// even then.
int32_t VorbisDecode(intptr_t instance, intptr_t buffer, intptr_t bytesOut) {
  VorbisInstance* vi = InstanceOf(instance);
  uint32_t* out = reinterpret_cast<uint32_t*>(bytesOut);
  if (out) *out = 0;
  if (!vi || !buffer || !out) return DECODE_END;
  return VorbisReaderDecode(vi->reader, reinterpret_cast<uint8_t*>(buffer), out);
}

uint32_t NominalBitRate(const VorbisReader* reader) {
  // An unset nominal rate is stored as -1 or 0.
  return reader->info.bitrate_nominal > 0 ? static_cast<uint32_t>(reader->info.bitrate_nominal) : 0;
}

void FillFormat(const VorbisInstance* vi, StreamFormat* f) {
  const VorbisReader* r = vi->reader;
  memset(f, 0, sizeof *f);
  f->sampleRate = r->sampleRate;
  f->bitsPerSample = static_cast<uint16_t>(r->outputBits);
  f->channels = static_cast<uint16_t>(r->channels);
  f->bitRate = NominalBitRate(r);
  // Whole seconds, rounded down: 100000 frames at 44100 Hz give 2. With no end granule found, the
  // total and the length are both 0.
  f->lengthSeconds = static_cast<uint32_t>(r->totalFrames / static_cast<int64_t>(r->sampleRate));
  f->blockBytes = r->deliveryUnit;
  f->totalFrames = static_cast<uint64_t>(r->totalFrames);
  f->sampleType = vi->sampleType;
  f->channelMask = vi->sampleType != SAMPLE_PLAIN ? VorbisChannelMask(r->channels) : 0;
}

// Uses a temporary reader, so no open instance is needed. The request must be filled before the
// reader closes, because the tags point into its memory.
int32_t FileTags(const char* name, TagRequest* request) {
  if (!name || !request) return 0;
  VorbisReader* reader = VorbisReaderOpen(name);
  if (!reader) return 0;
  TagSet tags;
  PublishTags(reader, &tags);
  FillTagRequestFromSet(request, tags);
  VorbisReaderClose(reader);
  return 1;
}

int32_t VorbisProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);

const PluginDescriptor kVorbisPlugin = {
    {'o', 'g', 'g', 'p'}, KIND_LIBRARY_DECODER, ATTACH_DECODER, "OggVorbis", "ogg:oga",
    {{VorbisProc, VorbisOpen, VorbisClose, VorbisSeek, VorbisDecode}, {}, {}},
    &g_vorbis.host, &g_vorbis.language, nullptr, nullptr,
};

int32_t VorbisProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2) {
  int32_t common = 0;
  // A message answered here never reaches the switch, which sees only what the shared code
  // declines.
  if (AnswerCommonMessage(kVorbisPlugin, message, param1, param2, &common)) return common;
  VorbisInstance* vi = InstanceOf(instance);
  switch (message) {
    case PM_FILETAGS:
      return FileTags(reinterpret_cast<const char*>(param1), reinterpret_cast<TagRequest*>(param2));
    case PM_GETINFO: {
      InfoSheet* sheet = reinterpret_cast<InfoSheet*>(param1);
      if (!vi || !sheet) return 0;
      const VorbisReader* r = vi->reader;
      SetTextValue(&sheet->formatName, "OggVorbis", TEXT_MBCS);
      sheet->sampleRate = r->sampleRate;
      sheet->bitsPerSample = r->outputBits;
      sheet->channels = r->channels;
      sheet->bitRate = NominalBitRate(r);
      sheet->entryCount = 4;
      // Chosen at each request, so a language change shows in the next sheet.
      const char* const* labels = g_vorbis.language == 0 ? kLabelsJa : kLabelsEn;
      const TagEntry* entries[3] = {&vi->tags.artist, &vi->tags.title, &vi->tags.album};
      for (int i = 0; i < 3; ++i) {
        InfoEntry& e = sheet->entries[i];
        AnswerTag(&e.value, *entries[i]);
        e.isText = 1;
        SetTextValue(&e.label, labels[i], TEXT_MBCS);
      }
      // Where the texts come from: every Vorbis stream carries its comment header.
      InfoEntry& source = sheet->entries[3];
      SetTextValue(&source.value, "Vorbis comment", TEXT_MBCS);
      source.isText = 1;
      SetTextValue(&source.label, labels[3], TEXT_MBCS);
      return 1;
    }
    case PM_GETTITLE:
      if (!vi || !param1) return 0;
      AnswerTag(reinterpret_cast<TextValue*>(param1), vi->tags.title);
      return 1;
    case PM_GETARTIST:
      if (!vi || !param1) return 0;
      AnswerTag(reinterpret_cast<TextValue*>(param1), vi->tags.artist);
      return 1;
    case PM_GETFORMAT:
      if (!vi || !param1) return 0;
      FillFormat(vi, reinterpret_cast<StreamFormat*>(param1));
      return 1;
    case PM_GETTAGS:
      if (!vi || !param2) return 0;
      FillTagRequestFromSet(reinterpret_cast<TagRequest*>(param2), vi->tags);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// 0x33 sets bits 0, 1, 4 and 5: the front pair and the rear pair.
uint32_t VorbisChannelMask(uint32_t channels) { return channels == 4 ? 0x33 : 0; }

PluginProc VorbisPlugin() { return VorbisProc; }

}  // namespace vsa
