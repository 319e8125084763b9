// Paths and texts cut by whole characters of their code page, the same on every system.
#include <cstring>

#include "platform/platform.h"

namespace vsa {

const char* FindLastOf(const char* text, const char* set, uint32_t codePage) {
  if (!text || !set) return nullptr;
  const char* found = nullptr;
  for (const char* p = text; *p; ++p) {
    if (strchr(set, *p)) found = p;
    // The trail byte may look like '\\' or '|': it belongs to the character before.
    if (IsLeadByte(codePage, static_cast<uint8_t>(*p)) && p[1]) ++p;
  }
  return found;
}

const char* FindLastChar(const char* text, char ch) {
  const char set[2] = {ch, 0};
  return ch ? FindLastOf(text, set, PathCodePage()) : nullptr;
}

const char* PathFileName(const char* path, const char* separators, uint32_t codePage) {
  if (!path) return nullptr;
  const char* sep = FindLastOf(path, separators, codePage);
  return sep ? sep + 1 : path;
}

const char* PathFileName(const char* path) { return PathFileName(path, kPathSeparators, PathCodePage()); }

const char* PathExtension(const char* path, const char* separators, uint32_t codePage) {
  return FindLastOf(PathFileName(path, separators, codePage), ".", codePage);
}

const char* PathExtension(const char* path) { return PathExtension(path, kPathSeparators, PathCodePage()); }

size_t WholeCharacterBytes(const char* text, size_t bytes, size_t limit, uint32_t codePage) {
  if (!text || limit >= bytes) return text ? bytes : 0;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  if (codePage == kCodePageUtf8) {
    // Back to the start of the sequence the limit falls into (at most three steps: a
    // longer run of continuation bytes is no sequence and is cut where it stands).
    size_t cut = limit;
    while (cut > 0 && limit - cut < 3 && (s[cut] & 0xC0) == 0x80) --cut;
    return (s[cut] & 0xC0) == 0x80 ? limit : cut;
  }
  // A trail byte cannot be told from a lead byte alone: walk from the start.
  size_t at = 0;
  while (at < limit) {
    const size_t step = IsLeadByte(codePage, s[at]) && at + 1 < bytes ? 2 : 1;
    if (at + step > limit) break;
    at += step;
  }
  return at;
}

}  // namespace vsa
