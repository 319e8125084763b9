// What the fuzz targets of plug-ins that read their files by name share: the input written
// to a scratch file, then every step the host takes with such a file: its tags, open,
// format, info, tags and title of the instance, decoding into a buffer of exactly
// blockBytes (a longer write is a heap overflow the sanitizer sees), a seek ahead and one
// back to the start, close.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugins/protocol.h"

namespace vsa_fuzz {

inline bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = size == 0 || fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && written;
}

// Decodes at most calls blocks; aborts when a block claims more than the buffer holds.
inline void DecodeBlocks(const vsa::DecoderOps& ops, intptr_t instance, uint8_t* buffer,
                         uint32_t blockBytes, int calls) {
  for (int i = 0; i < calls; ++i) {
    uint32_t n = 0xFFFFFFFF;
    const int32_t end = ops.decode(instance, reinterpret_cast<intptr_t>(buffer), reinterpret_cast<intptr_t>(&n));
    if (n > blockBytes) abort();
    if (end) return;
  }
}

// maxBlockBytes: the most the plug-in may announce; firstCalls: decode calls before the
// seek to seekTarget.
inline void RunDecoderByName(const vsa::DecoderOps& ops, const std::string& path, uint32_t maxBlockBytes,
                             int firstCalls, uint64_t seekTarget) {
  using namespace vsa;
  TagRequest tags;
  memset(&tags, 0, sizeof tags);
  tags.flags = TAG_TITLE | TAG_ARTIST | TAG_ALBUM | TAG_COMMENT;
  ops.proc(0, PM_FILETAGS, reinterpret_cast<intptr_t>(path.c_str()), reinterpret_cast<intptr_t>(&tags));

  OpenRequest request;
  memset(&request, 0, sizeof request);
  request.state = REQUEST_NAME;
  request.name.text = reinterpret_cast<intptr_t>(path.c_str());
  request.name.type = TEXT_MBCS;
  intptr_t instance = 0;
  if (ops.open(reinterpret_cast<intptr_t>(&instance), reinterpret_cast<intptr_t>(&request)) != 1) return;

  StreamFormat format;
  memset(&format, 0, sizeof format);
  ops.proc(instance, PM_GETFORMAT, reinterpret_cast<intptr_t>(&format), 0);
  if (format.blockBytes == 0 || format.blockBytes > maxBlockBytes) abort();
  InfoSheet sheet;
  memset(&sheet, 0, sizeof sheet);
  ops.proc(instance, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0);
  for (uint32_t i = 0; i < sheet.entryCount && i < INFO_ENTRY_COUNT; ++i)
    if (sheet.entries[i].isText && sheet.entries[i].value.text) (void)strlen(TextOf(sheet.entries[i].value));
  ops.proc(instance, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&tags));
  TextValue title;
  memset(&title, 0, sizeof title);
  ops.proc(instance, PM_GETTITLE, reinterpret_cast<intptr_t>(&title), 0);

  uint8_t* buffer = static_cast<uint8_t*>(malloc(format.blockBytes));
  DecodeBlocks(ops, instance, buffer, format.blockBytes, firstCalls);
  ops.seek(instance, seekTarget);
  DecodeBlocks(ops, instance, buffer, format.blockBytes, 8);
  ops.seek(instance, 0);
  DecodeBlocks(ops, instance, buffer, format.blockBytes, 8);
  free(buffer);
  ops.close(instance);
}

}  // namespace vsa_fuzz
