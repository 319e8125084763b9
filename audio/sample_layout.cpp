// The accepted formats and the sample layouts of the analysis and the spectrogram.
#include "audio/sample_layout.h"

namespace vsa {

bool SampleFormatAccepted(const WaveFileReader& r) {
  const uint32_t bits = r.bitsPerSample;
  return r.sampleRate >= 8000 && r.blockAlign != 0 && (r.formatTag == 1 || r.formatTag == 3 || r.formatTag == 0xFFFE) &&
         (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

SampleLayout SampleLayoutOf(const WaveFileReader& r) {
  switch (r.bitsPerSample) {
    case 8: return LAYOUT_U8;
    case 16: return LAYOUT_S16;
    case 24: return LAYOUT_S24;
    case 32: return r.sampleKind == 1 ? LAYOUT_S32 : LAYOUT_F32;
    default: return LAYOUT_NONE;
  }
}

}  // namespace vsa
