// libFuzzer target: the FLAC plug-in's open, messages, decode and seek on arbitrary file
// contents. The plug-in reads files by name, so each input is written to a scratch file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/flac_plugin.h"
#include "fuzz/decoder_by_name.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_path.empty()) Attach();
  if (!vsa_fuzz::WriteInput(g_path, data, size)) return 0;
  vsa_fuzz::RunDecoderByName(g_flac.decoder, g_path, 5760u * 8 * 3, 64, size * 7);
  return 0;
}
