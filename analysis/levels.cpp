/*
 * Accumulates per-channel sums, peaks and clip counts block by block, and derives RMS and DC
 * offset only when read. InitLevelMeter must succeed before AddLevels has any effect; readings may
 * be taken between blocks, as ReadLevels changes nothing.
 */
#include "analysis/levels.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vsa {

double ClipLevelFor(int bits, bool isFloat) {
  // Float samples and depths outside 2..32 get 1.0; 16 bits give 32767 / 32768, about 0.99997.
  if (isFloat || bits < 2 || bits > 32) return 1.0;
  const double scale = ldexp(1.0, bits - 1);
  return (scale - 1.0) / scale;
}

bool InitLevelMeter(LevelMeter* m, int channels, double clipLevel) {
  // Cleared before any check, so after a failure the channel pointer is null and FreeLevelMeter
  // may still be called.
  memset(m, 0, sizeof *m);
  if (channels < 1) return false;
  m->channel = static_cast<ChannelLevels*>(calloc(static_cast<size_t>(channels), sizeof(ChannelLevels)));
  if (m->channel == nullptr) return false;
  m->channels = channels;
  m->clipLevel = clipLevel;
  return true;
}

void FreeLevelMeter(LevelMeter* m) {
  free(m->channel);
  memset(m, 0, sizeof *m);
}

void AddLevels(LevelMeter* m, const double* in, uint32_t frames) {
  if (m->channel == nullptr) return;
  const int channels = m->channels;
  for (int c = 0; c < channels; ++c) {
    ChannelLevels& l = m->channel[c];
    double peak = l.peak, sum = 0, squares = 0;
    // The run resumes from the previous block: two clipped samples at its end and one at this
    // start make one clipped run.
    uint64_t clipped = 0, runs = 0, run = l.run;
    const double* x = in + c;
    for (uint32_t f = 0; f < frames; ++f, x += channels) {
      const double v = *x;
      const double a = fabs(v);
      if (a > peak) peak = a;
      sum += v;
      squares += v * v;
      if (a >= m->clipLevel) {
        ++clipped;
        // Counted once, when the run reaches its third sample.
        if (++run == CLIPPED_RUN_SAMPLES) ++runs;
      } else {
        run = 0;
      }
    }
    l.peak = peak;
    l.sum += sum;
    l.sumSquares += squares;
    l.samples += frames;
    l.clipped += clipped;
    l.clippedRuns += runs;
    l.run = run;
  }
}

LevelReading ReadLevels(const LevelMeter& m, int channel) {
  LevelReading r;
  memset(&r, 0, sizeof r);
  if (m.channel == nullptr || channel >= m.channels) return r;
  // Any negative channel selects them all; one past the last has already returned zeros.
  const int first = channel < 0 ? 0 : channel;
  const int end = channel < 0 ? m.channels : channel + 1;
  double squares = 0;
  uint64_t samples = 0;
  for (int c = first; c < end; ++c) {
    const ChannelLevels& l = m.channel[c];
    if (l.peak > r.peak) r.peak = l.peak;
    squares += l.sumSquares;
    samples += l.samples;
    r.clipped += l.clipped;
    r.clippedRuns += l.clippedRuns;
    if (l.samples > 0) {
      const double dc = l.sum / static_cast<double>(l.samples);
      // Compared by magnitude but kept with its sign: -0.02 replaces 0.01.
      if (fabs(dc) > fabs(r.dcOffset)) r.dcOffset = dc;
    }
  }
  r.hasSamples = samples > 0;
  // Squares are pooled before the root, since averaging the channels' RMS values would give
  // another figure.
  if (samples > 0) r.rms = sqrt(squares / static_cast<double>(samples));
  return r;
}

}  // namespace vsa
