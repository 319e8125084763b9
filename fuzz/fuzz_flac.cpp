// libFuzzer target: the FLAC plug-in's open, messages, decode and seek on arbitrary file
// contents, native FLAC and Ogg FLAC. The plug-in reads files by name, so each input is
// written to a scratch file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// Ogg's page checksum: CRC-32, polynomial 0x04C11DB7, no reflection, start 0.
uint32_t OggCrc(const uint8_t* p, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint32_t>(p[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Sets the checksum of every whole page from the start; true when one was changed. A
// mutated page otherwise never gets past libogg's check to libFLAC's Ogg mapping.
bool FixOggChecksums(std::vector<uint8_t>& b) {
  bool changed = false;
  size_t at = 0;
  while (at + 27 <= b.size() && memcmp(&b[at], "OggS", 4) == 0) {
    const size_t segments = b[at + 26];
    if (at + 27 + segments > b.size()) break;
    size_t bytes = 27 + segments;
    for (size_t i = 0; i < segments; ++i) bytes += b[at + 27 + i];
    if (at + bytes > b.size()) break;
    uint8_t old[4];
    memcpy(old, &b[at + 22], 4);
    memset(&b[at + 22], 0, 4);
    const uint32_t crc = OggCrc(&b[at], bytes);
    for (int i = 0; i < 4; ++i) b[at + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    changed = changed || memcmp(old, &b[at + 22], 4) != 0;
    at += bytes;
  }
  return changed;
}

void Run(const uint8_t* data, size_t size) {
  if (!vsa_fuzz::WriteInput(g_path, data, size)) return;
  // 8 channels of 32-bit samples are the largest block.
  vsa_fuzz::RunDecoderByName(g_flac.decoder, g_path, 5760u * 8 * 4, 64, size * 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_path.empty()) Attach();
  Run(data, size);
  // Ogg input again with its checksums made right, so mutations reach the pages' contents.
  if (size >= 4 && memcmp(data, "OggS", 4) == 0) {
    std::vector<uint8_t> fixed(data, data + size);
    if (FixOggChecksums(fixed)) Run(fixed.data(), fixed.size());
  }
  return 0;
}
