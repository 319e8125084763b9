/*
 * Estimates where the content of an audio stream ends in frequency and whether it falls away there
 * as steeply as after lossy coding. Interleaved samples collect per channel until a frame is full;
 * each full frame is transformed, and if it is not silent, its highest bin above the noise floor
 * goes into a histogram and its power into a long-term sum. A reading takes the cut-off from the
 * histogram and the steepness of the edge from the summed spectrum. A meter must be initialised
 * before samples are added, and it can be read between additions because reading changes nothing
 * in it.
 */
#include "analysis/bandwidth.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/fft.h"

namespace vsa {

namespace {

const int kSmoothReach = 4;           // bins on each side of the smoothing
const double kSilentDb = -120.0;      // a frame whose spectrum never reaches this is silent
const double kLowestThresholdDb = -150.0;
const double kAboveFloorDb = 20.0;
const double kBelowTopDb = 30.0;
const double kPercentile = 0.95;
const double kFloorDb = -300.0;

// The cut at a ratio of 1e-30 is where the formula itself reaches -300 dB, so zero power gets a
// finite level and the scale has no jump.
double Db(double power, double fullScale) {
  const double ratio = power / fullScale;
  return ratio > 1e-30 ? 10.0 * log10(ratio) : kFloorDb;
}

// Levels in dB of the power averaged over kSmoothReach bins on each side.
void Smooth(const double* power, double fullScale, double* db) {
  // A running sum: each bin enters and leaves once. At the ends fewer bins are averaged, 5 at k =
  // 0 against 9 in the middle.
  double sum = 0;
  int lo = 0, hi = -1;  // the bins in sum
  for (int k = 0; k < BANDWIDTH_BINS; ++k) {
    const int wantLo = k - kSmoothReach < 0 ? 0 : k - kSmoothReach;
    const int wantHi = k + kSmoothReach >= BANDWIDTH_BINS ? BANDWIDTH_BINS - 1 : k + kSmoothReach;
    while (hi < wantHi) sum += power[++hi];
    while (lo < wantLo) sum -= power[lo++];
    // Subtracting can leave a tiny negative remainder where the power is really zero; it counts as
    // zero.
    db[k] = Db(sum > 0 ? sum / (hi - lo + 1) : 0, fullScale);
  }
}

// The power spectrum of one frame (bins 0 .. BANDWIDTH_FRAME / 2) into meter->power.
void TransformFrame(BandwidthMeter* m, const double* samples) {
  for (int k = 0; k < BANDWIDTH_BINS; ++k) m->power[k] = 0;
  AddWindowedPower(m->fft, samples, m->scratch, m->power);
}

// Silent frames raise only `frames`. They stay out of the histogram, the sum and `signalFrames`,
// so pauses do not pull the cut-off down.
void TakeFrame(BandwidthMeter* m) {
  for (int c = 0; c < m->channels; ++c) {
    TransformFrame(m, m->pending + static_cast<size_t>(c) * BANDWIDTH_FRAME);
    ++m->frames[c];
    const int top = HighestBinAboveFloor(m->power, m->fullScale);
    if (top < 0) continue;
    ++m->signalFrames[c];
    ++m->highest[static_cast<size_t>(c) * BANDWIDTH_BINS + top];
    double* sum = m->average + static_cast<size_t>(c) * BANDWIDTH_BINS;
    for (int k = 0; k < BANDWIDTH_BINS; ++k) sum[k] += m->power[k];
  }
}

int BinsOf(double hz, uint32_t rate) { return static_cast<int>(ceil(hz * BANDWIDTH_FRAME / rate)); }

}  // namespace

// Returns -1 for a silent frame, otherwise the highest bin whose smoothed level passes a threshold
// set by the frame's own floor and peak.
int HighestBinAboveFloor(const double* power, double fullScale) {
  double db[BANDWIDTH_BINS];
  Smooth(power, fullScale, db);
  double top = kFloorDb, floor = 0;
  for (int k = 0; k < BANDWIDTH_BINS; ++k) top = std::max(top, db[k]);
  if (top < kSilentDb) return -1;
  // The floor leaves out the few bins next to DC, where a window leaks any offset.
  floor = db[2 * kSmoothReach];
  for (int k = 2 * kSmoothReach; k < BANDWIDTH_BINS; ++k) floor = std::min(floor, db[k]);
  // With a floor of -110 and a top of -20 the threshold is -90. With a floor of -40 it is -50,
  // since 30 dB below the top is then the lower limit.
  const double threshold = std::max(kLowestThresholdDb, std::min(floor + kAboveFloorDb, top - kBelowTopDb));
  for (int k = BANDWIDTH_BINS - 1; k >= 0; --k)
    if (db[k] > threshold) return k;
  return 0;
}

// The meter is cleared without freeing, so one that still holds arrays must go through
// FreeBandwidthMeter first. After a failure it is all zero, and adding or reading does nothing.
bool InitBandwidthMeter(BandwidthMeter* m, int channels, uint32_t sampleRate) {
  memset(m, 0, sizeof *m);
  if (channels < 1 || sampleRate < 1 || !AllocFftTables()) return false;
  m->channels = channels;
  m->sampleRate = sampleRate;
  const size_t n = static_cast<size_t>(channels);
  m->pending = static_cast<double*>(calloc(n * BANDWIDTH_FRAME, sizeof(double)));
  m->fft = GetRealFft(BANDWIDTH_FRAME_LOG2, WINDOW_BLACKMAN);
  m->scratch = static_cast<double*>(calloc(RealFftScratchDoubles(BANDWIDTH_FRAME_LOG2), sizeof(double)));
  m->power = static_cast<double*>(calloc(BANDWIDTH_BINS, sizeof(double)));
  m->average = static_cast<double*>(calloc(n * BANDWIDTH_BINS, sizeof(double)));
  m->highest = static_cast<uint64_t*>(calloc(n * BANDWIDTH_BINS, sizeof(uint64_t)));
  m->signalFrames = static_cast<uint64_t*>(calloc(n, sizeof(uint64_t)));
  m->frames = static_cast<uint64_t*>(calloc(n, sizeof(uint64_t)));
  if (!m->pending || !m->fft || !m->scratch || !m->power || !m->average || !m->highest ||
      !m->signalFrames || !m->frames) {
    FreeBandwidthMeter(m);
    return false;
  }
  const double* weights = RealFftWeights(m->fft);
  double sum = 0;
  for (int i = 0; i < BANDWIDTH_FRAME; ++i) sum += weights[i];
  // A sine of amplitude 1 centred on a bin has a magnitude of half the sum of the weights, so its
  // unsmoothed power is 0 dB.
  m->fullScale = (sum / 2) * (sum / 2);
  return true;
}

// `fft` is not freed, as the meter does not own it. The clearing makes a second call harmless.
void FreeBandwidthMeter(BandwidthMeter* m) {
  free(m->pending);
  free(m->scratch);
  free(m->power);
  free(m->average);
  free(m->highest);
  free(m->signalFrames);
  free(m->frames);
  memset(m, 0, sizeof *m);
}

// Calls may bring any number of frames: `filled`, common to all channels, carries a partial frame
// over to the next call. A remainder that never fills a frame is not measured.
void AddBandwidth(BandwidthMeter* m, const double* in, uint32_t frames) {
  if (m->pending == nullptr) return;
  const int channels = m->channels;
  for (uint32_t f = 0; f < frames; ++f) {
    const double* x = in + static_cast<size_t>(f) * channels;
    for (int c = 0; c < channels; ++c) m->pending[static_cast<size_t>(c) * BANDWIDTH_FRAME + m->filled] = x[c];
    if (++m->filled == BANDWIDTH_FRAME) {
      TakeFrame(m);
      m->filled = 0;
    }
  }
}

// A negative channel merges all channels, and each then counts its own frames: two channels with
// 10 signal frames each give 20.
BandwidthReading ReadBandwidth(const BandwidthMeter& m, int channel) {
  BandwidthReading r;
  memset(&r, 0, sizeof r);
  r.verdict = BANDWIDTH_NO_SIGNAL;
  if (m.pending == nullptr || channel >= m.channels) return r;
  const int first = channel < 0 ? 0 : channel;
  const int end = channel < 0 ? m.channels : channel + 1;
  uint64_t highest[BANDWIDTH_BINS] = {0};
  double average[BANDWIDTH_BINS] = {0};
  for (int c = first; c < end; ++c) {
    r.frames += m.signalFrames[c];
    for (int k = 0; k < BANDWIDTH_BINS; ++k) {
      highest[k] += m.highest[static_cast<size_t>(c) * BANDWIDTH_BINS + k];
      average[k] += m.average[static_cast<size_t>(c) * BANDWIDTH_BINS + k];
    }
  }
  if (r.frames == 0) return r;
  r.hasSignal = true;
  // The 95th percentile by rank: the lowest bin at or below which 95 % of the frames end.
  uint64_t rank = static_cast<uint64_t>(ceil(kPercentile * static_cast<double>(r.frames)));
  // For 50 frames the rank is ceil(47.5) = 48, so the two frames reaching highest cannot move the
  // cut-off.
  if (rank < 1) rank = 1;
  int cut = BANDWIDTH_BINS - 1;
  uint64_t seen = 0;
  for (int k = 0; k < BANDWIDTH_BINS; ++k) {
    seen += highest[k];
    if (seen >= rank) {
      cut = k;
      break;
    }
  }
  const double hzPerBin = static_cast<double>(m.sampleRate) / BANDWIDTH_FRAME;
  r.bandwidthHz = cut * hzPerBin;

  // The long-term spectrum: is there an empty band above the cut-off, and how steeply does
  // the spectrum fall into it?
  const double scale = m.fullScale * static_cast<double>(r.frames);
  double db[BANDWIDTH_BINS];
  // `average` holds sums, so the frame count within `scale` turns them into means.
  Smooth(average, scale, db);
  // The band starts 300 Hz above the cut-off and stops where smoothing still has its full reach.
  // If under 500 Hz remain, `fallDb` stays 0.
  const int emptyFrom = cut + BinsOf(300, m.sampleRate);
  const int emptyTo = BANDWIDTH_BINS - 1 - kSmoothReach;
  if (emptyTo - emptyFrom >= BinsOf(500, m.sampleRate)) {
    double band[BANDWIDTH_BINS];
    const int count = emptyTo - emptyFrom + 1;
    memcpy(band, db + emptyFrom, sizeof(double) * count);
    // The median keeps a few narrow tones from raising the empty level. Only the copy is
    // reordered, as `db` is still needed in bin order.
    std::nth_element(band, band + count / 2, band + count);
    const double empty = band[count / 2];
    // The foot of the edge: the highest bin 10 dB above the empty band.
    int foot = -1;
    for (int k = BANDWIDTH_BINS - 1; k >= 0 && foot < 0; --k)
      if (db[k] >= empty + 10.0) foot = k;
    // The level before the edge is taken 700 to 400 Hz below the foot, clear of the slope. A foot
    // inside the band means it is not empty, and no fall is measured.
    const int below = foot - BinsOf(700, m.sampleRate), belowEnd = foot - BinsOf(400, m.sampleRate);
    if (foot >= 0 && foot < emptyFrom && below >= 0) {
      double sum = 0;
      for (int k = below; k <= belowEnd; ++k) sum += average[k];
      r.fallDb = Db(sum / (belowEnd - below + 1), scale) - empty;
    }
  }
  // The steep fall is tested first, so it decides even when the cut-off is high enough for full
  // bandwidth.
  if (r.fallDb >= BANDWIDTH_LOSSY_FALL_DB)
    r.verdict = BANDWIDTH_LOSSY;
  else if (r.bandwidthHz >= BANDWIDTH_FULL_FRACTION * m.sampleRate / 2)
    r.verdict = BANDWIDTH_FULL;
  else
    r.verdict = BANDWIDTH_LIMITED;
  return r;
}

const char* TypicalBitRates(double cutoffHz) {
  struct Band {
    double belowHz;
    const char* rates;
  };
  // Where common MP3 encoders put their low-pass at 44.1 and 48 kHz.
  static const Band kBands[] = {
      {12500, "64 kbit/s or less"},  {14500, "80 to 96 kbit/s"},    {17500, "112 to 128 kbit/s"},
      {19000, "160 to 192 kbit/s"},  {21000, "256 to 320 kbit/s"},
  };
  // The limits ascend and are exclusive, so the first match is the narrowest: 16000 gives 112 to
  // 128 kbit/s, while exactly 19000 already gives 256 to 320.
  for (const Band& b : kBands)
    if (cutoffHz < b.belowHz) return b.rates;
  return "the highest bit rates";
}

}  // namespace vsa
