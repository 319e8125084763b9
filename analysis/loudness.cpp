// K-weighting, gating and loudness range as BS.1770-4 and EBU Tech 3342 define them; the
// true peak by a windowed-sinc interpolator at four times the rate.
#include "analysis/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vsa {

namespace {

const double kPi = 3.14159265358979323846;

// The analog prototypes of the K-weighting as published with the 48 kHz coefficients:
// a shelf of +4 dB above about 1.7 kHz, a second-order high pass at 38 Hz.
const double kShelfHz = 1681.974450955533;
const double kShelfGainDb = 3.999843853973347;
const double kShelfQ = 0.7071752369554196;
const double kHighPassHz = 38.13547087602444;
const double kHighPassQ = 0.5003270373238773;

const int kRing = 30;           // sub-blocks of a short-term window
const int kMomentaryBlocks = 4;  // sub-blocks of a momentary window

int BinOf(const LoudnessMeter& m, double lufs) {
  const double at = (lufs - LOUDNESS_GATE_LUFS) / m.binLu;
  if (!(at > 0)) return 0;
  if (at >= m.bins - 1) return m.bins - 1;
  return static_cast<int>(at);
}

double BinCentre(const LoudnessMeter& m, int bin) { return LOUDNESS_GATE_LUFS + (bin + 0.5) * m.binLu; }

// The lowest bin whose values lie above a gate.
int FirstBinAbove(const LoudnessMeter& m, double gateLufs) {
  int bin = BinOf(m, gateLufs);
  while (bin < m.bins && BinCentre(m, bin) <= gateLufs) ++bin;
  return bin;
}

// The mean square of the last `count` sub-blocks, the newest first in the ring.
double WindowPower(const LoudnessMeter& m, int count) {
  double sum = 0;
  uint64_t frames = 0;
  for (int k = 0; k < count; ++k) {
    const int slot = static_cast<int>((m.subBlocks - 1 - k) % kRing);
    sum += m.ringSum[slot];
    frames += m.ringFrames[slot];
  }
  return frames > 0 ? sum / static_cast<double>(frames) : 0.0;
}

void CloseSubBlock(LoudnessMeter* m, uint32_t length) {
  const int slot = static_cast<int>(m->subBlocks % kRing);
  m->ringSum[slot] = m->subSum;
  m->ringFrames[slot] = length;
  m->subSum = 0;
  ++m->subBlocks;
  if (m->subBlocks >= static_cast<uint64_t>(kMomentaryBlocks)) {
    const double power = WindowPower(*m, kMomentaryBlocks);
    if (power > m->maxMomentary) m->maxMomentary = power;
    if (LufsOfPower(power) > LOUDNESS_GATE_LUFS) {
      const int bin = BinOf(*m, LufsOfPower(power));
      m->blockEnergy[bin] += power;
      ++m->blockCount[bin];
      m->blockEnergySum += power;
      ++m->blocks;
    }
  }
  if (m->subBlocks >= static_cast<uint64_t>(kRing)) {
    const double power = WindowPower(*m, kRing);
    if (power > m->maxShortTerm) m->maxShortTerm = power;
    if (LufsOfPower(power) > LOUDNESS_GATE_LUFS) {
      ++m->shortCount[BinOf(*m, LufsOfPower(power))];
      m->shortEnergySum += power;
      ++m->shorts;
    }
  }
}

uint64_t SubBlockEnd(uint64_t index, uint32_t rate) { return (index + 1) * rate / 10; }

// The value below which `fraction` of the `total` counts of bins first.. lie.
double Percentile(const LoudnessMeter& m, int first, uint64_t total, double fraction) {
  uint64_t rank = static_cast<uint64_t>(ceil(fraction * static_cast<double>(total)));
  if (rank < 1) rank = 1;
  uint64_t seen = 0;
  for (int bin = first; bin < m.bins; ++bin) {
    seen += m.shortCount[bin];
    if (seen >= rank) return BinCentre(m, bin);
  }
  return BinCentre(m, m.bins - 1);
}

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

}  // namespace

double LufsOfPower(double meanSquare) {
  return meanSquare > 0 ? -0.691 + 10.0 * log10(meanSquare) : -HUGE_VAL;
}

void KWeightingFilters(double sampleRate, Biquad* shelf, Biquad* highPass) {
  // The shelf: K = tan(pi f0 / fs); gain Vh at high frequencies, Vb shaping the mid band.
  double k = tan(kPi * kShelfHz / sampleRate);
  const double vh = pow(10.0, kShelfGainDb / 20.0);
  const double vb = pow(vh, 0.4996667741545416);
  double a0 = 1.0 + k / kShelfQ + k * k;
  shelf->b0 = (vh + vb * k / kShelfQ + k * k) / a0;
  shelf->b1 = 2.0 * (k * k - vh) / a0;
  shelf->b2 = (vh - vb * k / kShelfQ + k * k) / a0;
  shelf->a1 = 2.0 * (k * k - 1.0) / a0;
  shelf->a2 = (1.0 - k / kShelfQ + k * k) / a0;
  // The high pass, with the unnormalised numerator 1, -2, 1 of BS.1770's table.
  k = tan(kPi * kHighPassHz / sampleRate);
  a0 = 1.0 + k / kHighPassQ + k * k;
  highPass->b0 = 1.0;
  highPass->b1 = -2.0;
  highPass->b2 = 1.0;
  highPass->a1 = 2.0 * (k * k - 1.0) / a0;
  highPass->a2 = (1.0 - k / kHighPassQ + k * k) / a0;
}

double LoudnessChannelWeight(int index, int channels) {
  if (channels == 5) return index >= 3 ? 1.41 : 1.0;
  if (channels == 6) return index == 3 ? 0.0 : index >= 4 ? 1.41 : 1.0;
  return 1.0;
}

bool InitLoudnessMeter(LoudnessMeter* m, int channels, uint32_t sampleRate, double binLu) {
  memset(m, 0, sizeof *m);
  if (channels < 1 || sampleRate < 10 || !(binLu >= 0.001 && binLu <= 1)) return false;
  m->channels = channels;
  m->binLu = binLu;
  m->bins = static_cast<int>(ceil(LOUDNESS_SPAN_LU / binLu));
  m->sampleRate = sampleRate;
  KWeightingFilters(sampleRate, &m->shelf, &m->highPass);
  m->state = static_cast<double*>(calloc(static_cast<size_t>(channels) * 6, sizeof(double)));
  m->weight = static_cast<double*>(calloc(static_cast<size_t>(channels), sizeof(double)));
  m->blockEnergy = static_cast<double*>(calloc(static_cast<size_t>(m->bins), sizeof(double)));
  m->blockCount = static_cast<uint64_t*>(calloc(static_cast<size_t>(m->bins), sizeof(uint64_t)));
  m->shortCount = static_cast<uint64_t*>(calloc(static_cast<size_t>(m->bins), sizeof(uint64_t)));
  if (!m->state || !m->weight || !m->blockEnergy || !m->blockCount || !m->shortCount) {
    FreeLoudnessMeter(m);
    return false;
  }
  for (int c = 0; c < channels; ++c) m->weight[c] = LoudnessChannelWeight(c, channels);
  m->subEnd = SubBlockEnd(0, sampleRate);
  m->maxMomentary = m->maxShortTerm = -1;
  return true;
}

void FreeLoudnessMeter(LoudnessMeter* m) {
  free(m->state);
  free(m->weight);
  free(m->blockEnergy);
  free(m->blockCount);
  free(m->shortCount);
  memset(m, 0, sizeof *m);
}

void AddLoudness(LoudnessMeter* m, const double* in, uint32_t frames) { AddLoudnessStrided(m, in, frames, m->channels); }

void AddLoudnessStrided(LoudnessMeter* m, const double* in, uint32_t frames, int stride) {
  if (m->state == nullptr) return;
  const Biquad s = m->shelf, h = m->highPass;
  const int channels = m->channels;
  for (uint32_t f = 0; f < frames; ++f) {
    const double* x = in + static_cast<size_t>(f) * stride;
    double sum = 0;
    for (int c = 0; c < channels; ++c) {
      double* st = m->state + 6 * c;
      const double v = x[c];
      const double y = s.b0 * v + s.b1 * st[0] + s.b2 * st[1] - s.a1 * st[2] - s.a2 * st[3];
      st[1] = st[0];
      st[0] = v;
      const double z = y - 2.0 * st[2] + st[3] - h.a1 * st[4] - h.a2 * st[5];
      st[3] = st[2];
      st[2] = y;
      st[5] = st[4];
      st[4] = z;
      sum += m->weight[c] * z * z;
    }
    m->subSum += sum;
    ++m->frames;
    if (m->frames == m->subEnd) {
      const uint64_t begin = m->subBlocks == 0 ? 0 : SubBlockEnd(m->subBlocks - 1, m->sampleRate);
      CloseSubBlock(m, static_cast<uint32_t>(m->subEnd - begin));
      m->subEnd = SubBlockEnd(m->subBlocks, m->sampleRate);
    }
  }
  // Filters ringing out into silence would reach the slow subnormal range.
  for (int i = 0; i < channels * 6; ++i)
    if (fabs(m->state[i]) < 1e-200) m->state[i] = 0;
}

LoudnessReading ReadLoudness(const LoudnessMeter& m) {
  LoudnessReading r;
  memset(&r, 0, sizeof r);
  if (m.blockCount == nullptr) return r;
  if (m.maxMomentary >= 0) {
    r.hasMomentary = m.maxMomentary > 0;
    r.maxMomentaryLufs = LufsOfPower(m.maxMomentary);
  }
  if (m.maxShortTerm >= 0) {
    r.hasShortTerm = m.maxShortTerm > 0;
    r.maxShortTermLufs = LufsOfPower(m.maxShortTerm);
  }
  if (m.blocks > 0) {
    // The relative gate: 10 LU below the mean of the blocks above the absolute gate.
    const int first = FirstBinAbove(m, LufsOfPower(m.blockEnergySum / static_cast<double>(m.blocks)) - 10.0);
    double energy = 0;
    uint64_t count = 0;
    for (int bin = first; bin < m.bins; ++bin) {
      energy += m.blockEnergy[bin];
      count += m.blockCount[bin];
    }
    if (count > 0) {
      r.hasIntegrated = true;
      r.integratedLufs = LufsOfPower(energy / static_cast<double>(count));
    }
  }
  if (m.shorts > 0) {
    // The range: from the 10th to the 95th percentile of the short-term values above a
    // gate 20 LU below their mean.
    const int first = FirstBinAbove(m, LufsOfPower(m.shortEnergySum / static_cast<double>(m.shorts)) - 20.0);
    uint64_t count = 0;
    for (int bin = first; bin < m.bins; ++bin) count += m.shortCount[bin];
    if (count > 0) {
      r.hasRange = true;
      r.rangeLu = Percentile(m, first, count, 0.95) - Percentile(m, first, count, 0.10);
    }
  }
  return r;
}

// ---- True peak ----

bool InitTruePeakMeter(TruePeakMeter* m, int channels) {
  memset(m, 0, sizeof *m);
  if (channels < 1) return false;
  m->channels = channels;
  m->history = static_cast<double*>(calloc(static_cast<size_t>(channels) * 2 * TRUE_PEAK_TAPS, sizeof(double)));
  m->peak = static_cast<double*>(calloc(static_cast<size_t>(channels), sizeof(double)));
  if (!m->history || !m->peak) {
    FreeTruePeakMeter(m);
    return false;
  }
  // Phase p lies p/4 of a sample after the middle tap pair; each tap is the sinc at its
  // distance, under a Kaiser window as wide as the filter (beta 8: side lobes near -80 dB).
  const double half = TRUE_PEAK_TAPS / 2;
  const double beta = 8.0;
  for (int p = 1; p < TRUE_PEAK_FACTOR; ++p) {
    double sum = 0;
    for (int j = 0; j < TRUE_PEAK_TAPS; ++j) {
      const double d = (half - 1) + static_cast<double>(p) / TRUE_PEAK_FACTOR - j;
      const double sinc = sin(kPi * d) / (kPi * d);
      const double r = d / half;
      const double w = BesselI0(beta * sqrt(r < 1 ? 1 - r * r : 0)) / BesselI0(beta);
      m->taps[p - 1][j] = sinc * w;
      sum += sinc * w;
    }
    for (int j = 0; j < TRUE_PEAK_TAPS; ++j) m->taps[p - 1][j] /= sum;  // unity gain at DC
  }
  return true;
}

void FreeTruePeakMeter(TruePeakMeter* m) {
  free(m->history);
  free(m->peak);
  memset(m, 0, sizeof *m);
}

namespace {

// Puts v into channel c's history at slot `at` and returns the largest magnitude among v
// and the three points the interpolator places between the two middle samples.
double PushSample(TruePeakMeter* m, int c, int at, double v) {
  double* h = m->history + static_cast<size_t>(c) * 2 * TRUE_PEAK_TAPS;
  h[at] = h[at + TRUE_PEAK_TAPS] = v;
  const double* last = h + at + 1;  // the last TRUE_PEAK_TAPS samples, oldest first
  // The three phases in one pass, each in two halves summed apart: the additions of one
  // sum do not wait for each other.
  const double* t1 = m->taps[0];
  const double* t2 = m->taps[1];
  const double* t3 = m->taps[2];
  double a1 = 0, a2 = 0, a3 = 0, b1 = 0, b2 = 0, b3 = 0;
  for (int j = 0; j < TRUE_PEAK_TAPS; j += 2) {
    const double x = last[j], y = last[j + 1];
    a1 += t1[j] * x;
    a2 += t2[j] * x;
    a3 += t3[j] * x;
    b1 += t1[j + 1] * y;
    b2 += t2[j + 1] * y;
    b3 += t3[j + 1] * y;
  }
  static_assert(TRUE_PEAK_FACTOR == 4 && TRUE_PEAK_TAPS % 2 == 0, "three phases, taps in pairs");
  double peak = fabs(v);
  peak = std::max(peak, fabs(a1 + b1));
  peak = std::max(peak, fabs(a2 + b2));
  return std::max(peak, fabs(a3 + b3));
}

}  // namespace

void AddTruePeak(TruePeakMeter* m, const double* in, uint32_t frames) {
  if (m->history == nullptr) return;
  const int channels = m->channels;
  for (uint32_t f = 0; f < frames; ++f) {
    const int at = m->at;
    for (int c = 0; c < channels; ++c) {
      const double peak = PushSample(m, c, at, in[static_cast<size_t>(f) * channels + c]);
      if (peak > m->peak[c]) m->peak[c] = peak;
    }
    m->at = at + 1 == TRUE_PEAK_TAPS ? 0 : at + 1;
  }
}

void FinishTruePeak(TruePeakMeter* m) {
  if (m->history == nullptr) return;
  // Half the filter's length of silence brings the last sample to the middle.
  for (int k = 0; k < TRUE_PEAK_TAPS / 2; ++k) {
    const int at = m->at;
    for (int c = 0; c < m->channels; ++c) {
      const double peak = PushSample(m, c, at, 0.0);
      if (peak > m->peak[c]) m->peak[c] = peak;
    }
    m->at = at + 1 == TRUE_PEAK_TAPS ? 0 : at + 1;
  }
}

double TruePeakOf(const TruePeakMeter& m, int channel) {
  if (m.peak == nullptr || channel < 0 || channel >= m.channels) return 0;
  return m.peak[channel];
}

}  // namespace vsa
