// libFuzzer target: the Ogg Vorbis plug-in on arbitrary file contents. The plug-in reads
// files by name, so each input is written to a file of this process first. Open, format,
// tags, decoding into a buffer of exactly blockBytes, seeks back and forward, close.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/vorbis_plugin.h"

using namespace vsa;

namespace {

PluginTable g_table;
std::string g_path;

bool WriteInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(g_path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// Decodes at most calls blocks; aborts when a block claims more than the buffer holds.
void Decode(intptr_t instance, uint8_t* buffer, uint32_t blockBytes, int calls) {
  for (int i = 0; i < calls; ++i) {
    uint32_t n = 0;
    const int32_t end = g_table.decoder.decode(instance, reinterpret_cast<intptr_t>(buffer),
                                               reinterpret_cast<intptr_t>(&n));
    if (n > blockBytes) abort();
    if (end) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_path.empty()) {
    VorbisPlugin()(0, PM_INIT, reinterpret_cast<intptr_t>(&g_table), 0);
    g_path = "fuzz-vorbis-" + std::to_string(getpid()) + ".ogg";
  }
  if (!WriteInput(data, size)) return 0;

  TagRequest tags;
  memset(&tags, 0, sizeof tags);
  tags.flags = TAG_TITLE | TAG_ARTIST | TAG_ALBUM | TAG_COMMENT;
  g_table.decoder.proc(0, PM_FILETAGS, reinterpret_cast<intptr_t>(g_path.c_str()), reinterpret_cast<intptr_t>(&tags));

  OpenRequest request;
  memset(&request, 0, sizeof request);
  request.state = REQUEST_NAME;
  request.name.text = reinterpret_cast<intptr_t>(g_path.c_str());
  request.name.type = TEXT_MBCS;
  intptr_t instance = 0;
  if (g_table.decoder.open(reinterpret_cast<intptr_t>(&instance), reinterpret_cast<intptr_t>(&request)) != 1) return 0;

  StreamFormat format;
  memset(&format, 0, sizeof format);
  g_table.decoder.proc(instance, PM_GETFORMAT, reinterpret_cast<intptr_t>(&format), 0);
  if (format.blockBytes == 0 || format.blockBytes > VORBIS_UNIT_MAX_BYTES) abort();
  InfoSheet sheet;
  g_table.decoder.proc(instance, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0);
  g_table.decoder.proc(instance, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&tags));
  TextValue title;
  g_table.decoder.proc(instance, PM_GETTITLE, reinterpret_cast<intptr_t>(&title), 0);

  // Exactly blockBytes, so a longer write is a heap overflow the sanitizer sees.
  uint8_t* buffer = static_cast<uint8_t*>(malloc(format.blockBytes));
  Decode(instance, buffer, format.blockBytes, 400);
  const uint32_t target = size >= 4 ? (static_cast<uint32_t>(data[size - 1]) << 8 | data[size - 2]) * 64u : 0;
  g_table.decoder.seek(instance, target);
  Decode(instance, buffer, format.blockBytes, 8);
  g_table.decoder.seek(instance, 0);
  Decode(instance, buffer, format.blockBytes, 8);
  free(buffer);
  g_table.decoder.close(instance);
  return 0;
}
