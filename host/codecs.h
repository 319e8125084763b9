// The table of codecs: which plug-in serves which file names and container codec names.
// Adding a codec is one row here (and its slot and id names) and one plug-in module.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plugins/protocol.h"

namespace vsa {

// Codec ids of the name table (extensions and container codec names).
enum : int32_t {
  CODEC_NONE = -1,
  CODEC_MPEG = 1,
  CODEC_WMA = 2,
  CODEC_VORBIS = 3,
  CODEC_FLAC = 8,
  CODEC_LPCM = 9,
  CODEC_G711 = 10,  // A-law and µ-law samples in a WAVE file
  CODEC_WAVE = 21,  // goes through the RIFF WAVE container first
  CODEC_LIST = 99,  // play lists: no plug-in
};

// The built-in plug-ins in attach order: the index of each one's row.
enum PluginSlot {
  SLOT_INPUT_STREAM = 0,
  SLOT_LINEAR_PCM,
  SLOT_RIFF_WAVE,
  SLOT_MPEG,
  SLOT_VORBIS,
  SLOT_WMA,
  SLOT_FLAC,
  SLOT_G711,
  SLOT_COUNT
};

struct CodecRow {
  int32_t id;            // what LookupCodec answers for the names
  uint32_t kind;         // the plug-in's PM_QUERY kind (0 without a plug-in)
  const char* name;      // the plug-in's PM_GETNAME ("" without a plug-in)
  const char* names;     // colon-separated file extensions or container codec names
  PluginAccessor entry;  // null: names the host knows but has no plug-in for
};

// One row per slot in attach order, then the names without a plug-in; *count rows.
const CodecRow* CodecRows(size_t* count);

// The codec id of a name (any case); CODEC_NONE for a name in no row.
int32_t LookupCodec(const char* name);
// The slot of the plug-in that decodes id; -1 when none does.
int SlotForCodec(int32_t id);
// The codec id of a path's extension; CODEC_NONE without one.
int32_t CodecOfPath(const char* path);
// The codec that decodes a file of codec id (by its extension): an Ogg file holds Vorbis
// or FLAC, told by the first audio stream that begins on its first pages; every other id
// stays as it is.
int32_t CodecOfFile(const char* path, int32_t id);
// True when name is one of the colon-separated entries of list (any case).
bool ListHasName(const char* list, const char* name);

// Compares two texts ignoring ASCII case.
bool SameNoCase(const char* a, const char* b);
// Copies text into out (size bytes) whole; false, with out untouched, when it does not fit.
bool CopyText(char* out, size_t size, const char* text);

}  // namespace vsa
