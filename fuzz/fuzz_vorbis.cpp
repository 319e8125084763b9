// libFuzzer target: the Ogg Vorbis plug-in on arbitrary file contents. The plug-in reads
// files by name, so each input is written to a file of this process first. Open, format,
// tags, decoding into a buffer of exactly blockBytes, seeks back and forward, close. The
// seeds hold multiplexed links too (mux_*.ogg: Theora, Opus or a second Vorbis stream
// beside the Vorbis one), so the choice among the beginning pages is reached.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/vorbis_plugin.h"
#include "fuzz/decoder_by_name.h"

using namespace vsa;

namespace {

PluginTable g_table;
std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_path.empty()) {
    VorbisPlugin()(0, PM_INIT, reinterpret_cast<intptr_t>(&g_table), 0);
    g_path = "fuzz-vorbis-" + std::to_string(getpid()) + ".ogg";
  }
  if (!vsa_fuzz::WriteInput(g_path, data, size)) return 0;
  // A seek target from the input's last bytes, so the fuzzer steers it too.
  const uint32_t target = size >= 4 ? (static_cast<uint32_t>(data[size - 1]) << 8 | data[size - 2]) * 64u : 0;
  vsa_fuzz::RunDecoderByName(g_table.decoder, g_path, VORBIS_UNIT_MAX_BYTES, 400, target);
  return 0;
}
