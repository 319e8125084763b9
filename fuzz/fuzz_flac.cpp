// libFuzzer target: the FLAC plug-in's open, messages, decode and seek on arbitrary file
// contents. The plug-in reads files by name, so each input is written to a scratch file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/flac_plugin.h"
#include "plugins/input_stream.h"

using namespace vsa;

namespace {

PluginTable g_stream, g_flac;
std::string g_path;

void Attach() {
  InputStreamPlugin()(0, PM_INIT, reinterpret_cast<intptr_t>(&g_stream), 0);
  HostServices host;
  memset(&host, 0, sizeof host);
  host.version = HOST_SERVICES_VERSION;
  host.stream = g_stream.stream;
  host.stream.proc = nullptr;
  host.stream.openRequest = nullptr;
  FlacPlugin()(0, PM_INIT, reinterpret_cast<intptr_t>(&g_flac), reinterpret_cast<intptr_t>(&host));
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  g_path = std::string(dir) + "/vsa-fuzz-flac-" + std::to_string(getpid()) + ".flac";
}

// Decodes up to calls blocks; every block must fit the announced size.
void Decode(intptr_t instance, std::vector<uint8_t>& block, int calls) {
  for (int i = 0; i < calls; ++i) {
    uint32_t n = 0xFFFFFFFF;
    const int32_t end = g_flac.decoder.decode(instance, reinterpret_cast<intptr_t>(block.data()),
                                              reinterpret_cast<intptr_t>(&n));
    if (n > block.size()) __builtin_trap();
    if (end) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_path.empty()) Attach();
  FILE* f = fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  const bool written = size == 0 || fwrite(data, 1, size, f) == size;
  if (fclose(f) != 0 || !written) return 0;

  TagRequest tags;
  memset(&tags, 0, sizeof tags);
  tags.flags = TAG_TITLE | TAG_ARTIST | TAG_ALBUM | TAG_COMMENT;
  g_flac.decoder.proc(0, PM_FILETAGS, reinterpret_cast<intptr_t>(g_path.c_str()), reinterpret_cast<intptr_t>(&tags));

  OpenRequest request;
  memset(&request, 0, sizeof request);
  request.state = REQUEST_NAME;
  request.name.text = reinterpret_cast<intptr_t>(g_path.c_str());
  request.name.type = TEXT_MBCS;
  intptr_t instance = 0;
  if (!g_flac.decoder.open(reinterpret_cast<intptr_t>(&instance), reinterpret_cast<intptr_t>(&request))) return 0;
  StreamFormat format;
  g_flac.decoder.proc(instance, PM_GETFORMAT, reinterpret_cast<intptr_t>(&format), 0);
  InfoSheet sheet;
  g_flac.decoder.proc(instance, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0);
  for (uint32_t i = 0; i < sheet.entryCount && i < 3; ++i) (void)strlen(TextOf(sheet.entries[i].value));
  g_flac.decoder.proc(instance, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&tags));
  if (format.blockBytes == 0 || format.blockBytes > 5760u * 8 * 3) __builtin_trap();

  std::vector<uint8_t> block(format.blockBytes);
  Decode(instance, block, 64);
  g_flac.decoder.seek(instance, size * 7);
  Decode(instance, block, 4);
  g_flac.decoder.seek(instance, 0);
  Decode(instance, block, 4);
  g_flac.decoder.close(instance);
  return 0;
}
