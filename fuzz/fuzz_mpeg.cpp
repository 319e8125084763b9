// libFuzzer target: arbitrary bytes as an MPEG audio stream through open and frame decode,
// and its first frame's "Xing"/"Info" header with the LAME extension.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mpeg/frame_layer.h"
#include "mpeg/tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vsa;
  MpegBuildTables();
  // An exact-size copy, so any read past the input is caught by AddressSanitizer.
  std::vector<uint8_t> bytes(data, data + size);
  EncoderDelay delay;
  const int status = ReadEncoderDelay(bytes.data(), static_cast<int32_t>(bytes.size()), &delay);
  if (status != delay.status || delay.delay > 4095 || delay.padding > 4095) abort();
  MpegDecoder* d = nullptr;
  if (MpegDecoderCreate(&d) != MPA_OK) return 0;
  MpegStreamInfo info;
  if (MpegDecoderOpen(d, bytes.data(), static_cast<int32_t>(bytes.size()), &info) == MPA_OK) {
    std::vector<uint8_t> out(info.outputBytesPerFrame);
    size_t pos = 0;
    for (int frames = 0; frames < 2000 && pos < bytes.size(); ++frames) {
      FrameInput in = {bytes.data() + pos, static_cast<int32_t>(bytes.size() - pos), out.data()};
      FrameResult res;
      // Every 64th frame is only scanned, as a seek would.
      MpegDecoderSetScanMode(d, (frames & 63) == 63);
      if (MpegDecoderDecodeFrame(d, &in, &res) != MPA_OK) break;
      MpegDecoderSetScanMode(d, 0);
      if (res.frameBytes <= 0) break;
      pos += static_cast<size_t>(res.frameBytes);
    }
  }
  MpegDecoderFree(d);
  return 0;
}
