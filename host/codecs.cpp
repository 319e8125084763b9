// The one table of codecs, and the lookups over it.
#include "host/codecs.h"

#include <cctype>
#include <cstring>

#include "formats/flac_plugin.h"
#include "formats/g711_plugin.h"
#include "formats/vorbis_plugin.h"
#include "formats/wma_plugin.h"
#include "mpeg/mpeg_plugin.h"
#include "plugins/input_stream.h"
#include "plugins/linear_pcm.h"
#include "platform/platform.h"
#include "plugins/riff_wave.h"

namespace vsa {

namespace {

const CodecRow kRows[] = {
    // SLOT_INPUT_STREAM: the file stream service every other plug-in reads through.
    {CODEC_NONE, KIND_STREAM, "InputStream", "", InputStreamPlugin},
    {CODEC_LPCM, KIND_LPCM, "Liner PCM", "L_PCM", LinearPcmPlugin},
    {CODEC_WAVE, KIND_WAVE, "RIFF Wave", "wav", RiffWavePlugin},
    // ".rmp" is in the plug-in's list but not the host's: such a file opens as WAVE.
    {CODEC_MPEG, KIND_DECODER, "MPEG1/2-Audio", "mp3:mp2:mp1:mpa", MpegPlugin},
    // An Ogg file may hold FLAC instead: CodecOfFile looks.
    {CODEC_VORBIS, KIND_LIBRARY_DECODER, "OggVorbis", "ogg:oga", VorbisPlugin},
    // The accessor answers null where the Windows Media runtime cannot be had.
    {CODEC_WMA, KIND_LIBRARY_DECODER, "WMA Wrapper", "wma:wmv:asf", WmaPlugin},
    {CODEC_FLAC, KIND_LIBRARY_DECODER, "FLAC", "flac:fla", FlacPlugin},
    // The container's codec names for the two laws.
    {CODEC_G711, KIND_DECODER, "G.711", "alaw:ulaw", G711Plugin},
    // Play lists are known, so they are not taken for WAVE files, but nothing opens them.
    {CODEC_LIST, 0, "", "m3u:dmp:spl", nullptr},
};
static_assert(sizeof kRows / sizeof kRows[0] == SLOT_COUNT + 1, "one row per slot, then the play lists");

}  // namespace

const CodecRow* CodecRows(size_t* count) {
  *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

bool CopyText(char* out, size_t size, const char* text) {
  const size_t len = strlen(text);
  if (len + 1 > size) return false;
  memcpy(out, text, len + 1);
  return true;
}

bool ListHasName(const char* list, const char* name) {
  if (!list || !name || !*name) return false;
  const size_t len = strlen(name);
  for (const char* p = list; *p;) {
    const char* end = strchr(p, ':');
    const size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    if (n == len) {
      size_t i = 0;
      while (i < n && tolower(static_cast<unsigned char>(p[i])) == tolower(static_cast<unsigned char>(name[i]))) ++i;
      if (i == n) return true;
    }
    if (!end) break;
    p = end + 1;
  }
  return false;
}

int32_t LookupCodec(const char* name) {
  if (!name) return CODEC_NONE;
  for (const CodecRow& row : kRows)
    if (ListHasName(row.names, name)) return row.id;
  return CODEC_NONE;
}

int SlotForCodec(int32_t id) {
  // The container is opened by its stream group, not as a decoder.
  if (id == CODEC_NONE || id == CODEC_WAVE) return -1;
  for (int slot = 0; slot < SLOT_COUNT; ++slot)
    if (kRows[slot].id == id) return slot;
  return -1;
}

int32_t CodecOfPath(const char* path) {
  const char* dot = PathExtension(path);
  if (!dot) return CODEC_NONE;
  return LookupCodec(dot + 1);
}

int32_t CodecOfFile(const char* path, int32_t id) {
  if (id != CODEC_VORBIS || !path) return id;
  FileHandle file = OpenFileForRead(path);
  if (file == kInvalidFile) return id;
  // Every stream of an Ogg file begins on its first pages, one page each, before any data.
  uint64_t at = 0;
  for (int page = 0; page < 16; ++page) {
    uint8_t head[27 + 255 + 8];
    if (!SeekFile(file, at) || ReadFile(file, head, 27) != 27) break;
    if (memcmp(head, "OggS", 4) != 0 || !(head[5] & 0x02)) break;  // no more beginnings
    const uint32_t segments = head[26];
    if (ReadFile(file, head + 27, segments + 8) != segments + 8) break;
    uint64_t body = 0;
    for (uint32_t i = 0; i < segments; ++i) body += head[27 + i];
    const uint8_t* packet = head + 27 + segments;
    if (memcmp(packet, "\x7f" "FLAC", 5) == 0) {
      id = CODEC_FLAC;
      break;
    }
    if (memcmp(packet, "\x01" "vorbis", 7) == 0) break;
    at += 27 + segments + body;
  }
  CloseFile(file);
  return id;
}

}  // namespace vsa
