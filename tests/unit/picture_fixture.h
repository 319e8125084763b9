// The states of the committed pictures in tests/fixtures/pictures: the signals (made here,
// by arithmetic alone, so every build makes the same samples), the settings and how each
// picture is painted. tests/fixtures/pictures/make_pictures.cpp paints them with the code
// the pictures were made from; test_pictures.cpp paints them with the code of today.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/fft.h"
#include "analysis/painter.h"
#include "analysis/raster.h"
#include "analysis/spectrogram.h"

namespace picture_fixture {

// sin(2 pi t) by a polynomial: no library function, so the same bits on every build.
inline double Sine(double turns) {
  double t = turns - std::floor(turns);  // 0 <= t < 1
  if (t >= 0.5) return -Sine(t - 0.5);
  if (t > 0.25) t = 0.5 - t;  // sin(pi - x) = sin x
  const double x = 2 * 3.14159265358979323846 * t, x2 = x * x;
  double term = x, sum = x;
  for (int k = 1; k <= 7; ++k) {
    term *= -x2 / ((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

enum Signal {
  SWEEP_16_MONO,       // 44.1 kHz, 20 Hz to 20 kHz in a second
  TONES_16_STEREO,     // a full-scale tone on a bin centre of n = 1024 left, midway right
  IMPULSES_16_STEREO,  // single clicks in silence: a flat spectrum, peak-normalised
  NOISE_24_STEREO,     // 48 kHz noise, full scale left, quiet right
  FLOAT_STEREO,        // a sweep past full scale left, a low tone right
  SQUARE_8_MONO,       // 22.05 kHz, a clipped square wave
};

struct Wave {
  uint32_t rate;
  uint16_t channels, bits, format;  // format 1 PCM, 3 float
  std::vector<uint8_t> data;
};

inline void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Samples of -1..1 (float: any value) into the data bytes.
inline void PutSample(Wave& w, double v) {
  if (w.format == 3) {
    const float f = static_cast<float>(v);
    uint32_t u;
    memcpy(&u, &f, 4);
    Put(w.data, u, 4);
    return;
  }
  const double c = v > 1 ? 1 : v < -1 ? -1 : v;
  if (w.bits == 8) Put(w.data, static_cast<uint32_t>(static_cast<int>(std::floor(c * 127 + 0.5)) + 128), 1);
  if (w.bits == 16) Put(w.data, static_cast<uint32_t>(static_cast<int>(std::floor(c * 32767 + 0.5))), 2);
  if (w.bits == 24) Put(w.data, static_cast<uint32_t>(static_cast<int>(std::floor(c * 8388607 + 0.5))), 3);
}

inline Wave MakeSignal(Signal s) {
  Wave w = {44100, 1, 16, 1, {}};
  uint32_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
  };
  double phase = 0;
  switch (s) {
    case SWEEP_16_MONO:
      for (int j = 0; j < 44100; ++j) {
        phase += (20.0 + 19980.0 * j / 44100) / 44100;
        PutSample(w, 0.9 * Sine(phase));
      }
      break;
    case TONES_16_STEREO:
      w.channels = 2;
      for (int j = 0; j < 16384; ++j) {
        PutSample(w, Sine(93.0 * j / 1024));
        PutSample(w, Sine(93.5 * j / 1024));
      }
      break;
    case IMPULSES_16_STEREO:
      w.channels = 2;
      for (int j = 0; j < 16384; ++j) {
        PutSample(w, j % 5000 == 700 ? 1.0 : 0.0);
        PutSample(w, j % 3000 == 100 ? -0.5 : 0.0);
      }
      break;
    case NOISE_24_STEREO:
      w.rate = 48000, w.channels = 2, w.bits = 24;
      for (int j = 0; j < 16384; ++j) {
        PutSample(w, noise());
        PutSample(w, noise() / 4096);
      }
      break;
    case FLOAT_STEREO:
      w.channels = 2, w.bits = 32, w.format = 3;
      for (int j = 0; j < 16384; ++j) {
        phase += (100.0 + 10000.0 * j / 16384) / 44100;
        PutSample(w, 1.25 * Sine(phase));
        PutSample(w, 0.3 * Sine(60.0 * j / 44100) + 0.001 * noise());
      }
      break;
    case SQUARE_8_MONO:
      w.rate = 22050, w.bits = 8;
      for (int j = 0; j < 16384; ++j) PutSample(w, Sine(440.0 * j / 22050) >= 0 ? 1.0 : -1.0);
      break;
  }
  return w;
}

inline std::vector<uint8_t> WaveFile(const Wave& w) {
  std::vector<uint8_t> f;
  const uint32_t align = w.channels * (w.bits / 8u);
  f.insert(f.end(), {'R', 'I', 'F', 'F'});
  Put(f, 36 + static_cast<uint32_t>(w.data.size()), 4);
  f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put(f, 16, 4);
  Put(f, w.format, 2);
  Put(f, w.channels, 2);
  Put(f, w.rate, 4);
  Put(f, w.rate * align, 4);
  Put(f, align, 2);
  Put(f, w.bits, 2);
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  Put(f, static_cast<uint32_t>(w.data.size()), 4);
  f.insert(f.end(), w.data.begin(), w.data.end());
  return f;
}

// One analysis picture: the window's state when it is saved.
struct AnalysisCase {
  const char* name;  // the picture is tests/fixtures/pictures/NAME.png
  Signal signal;
  int widthLog2, window, logAxis, ampScale, normalization, enlarged, channel, customRange;
  int64_t position;
};

const AnalysisCase kAnalysisCases[] = {
    {"sweep_4096_blackman_log_100db", SWEEP_16_MONO, 12, vsa::WINDOW_BLACKMAN, 1, 1, 1, 0, 0, 0, 20000},
    {"tones_1024_hanning_linear_linear_peak", TONES_16_STEREO, 10, vsa::WINDOW_HANNING, 0, 0, 0, 0, 0, 0, 3000},
    {"tones_1024_hanning_log_100db", TONES_16_STEREO, 10, vsa::WINDOW_HANNING, 1, 1, 1, 0, 0, 0, 3000},
    {"impulses_256_hanning_linear_peak", IMPULSES_16_STEREO, 8, vsa::WINDOW_HANNING, 0, 0, 0, 0, 0, 0, 5650},
    {"impulses_512_rect_log_50db_peak", IMPULSES_16_STEREO, 9, vsa::WINDOW_RECT, 1, 2, 0, 0, 0, 0, 2900},
    {"noise_2048_rect_log_50db_enlarged", NOISE_24_STEREO, 11, vsa::WINDOW_RECT, 1, 2, 2, 1, 0, 0, 5000},
    {"float_512_hamming_range_100db_peak", FLOAT_STEREO, 9, vsa::WINDOW_HAMMING, 1, 1, 0, 0, 0, 1, 9000},
    {"square_256_blackman_linear_channel1", SQUARE_8_MONO, 8, vsa::WINDOW_BLACKMAN, 0, 1, 1, 0, 1, 0, 100},
};

// Paints the case into the raster (the display started, the file written to wavePath).
inline bool PaintAnalysisCase(const AnalysisCase& c, const std::string& wavePath) {
  if (c.enlarged)
    vsa::ResizeRaster(vsa::ENLARGED_VIEW_WIDTH, vsa::ENLARGED_VIEW_HEIGHT);
  else
    vsa::ResizeRaster(vsa::STANDARD_VIEW_WIDTH, vsa::STANDARD_VIEW_HEIGHT);
  if (!vsa::OpenAnalysis(wavePath.c_str())) return false;
  vsa::AnalysisSettings s = vsa::GetSettings();
  s.widthLog2 = c.widthLog2;
  s.window = c.window;
  s.logAxis = c.logAxis;
  s.ampScale = c.ampScale;
  s.normalization = c.normalization;
  s.enlarged = c.enlarged;
  s.channel = c.channel;
  s.customRange = c.customRange;
  s.rangeLow = 200;
  s.rangeHigh = 6000;
  s.waveScale = 2;
  vsa::SetSettings(s);
  vsa::SetPosition(c.position);
  vsa::Repaint();
  vsa::CloseAnalysis();
  return true;
}

// One spectrogram picture.
struct SpectrogramCase {
  const char* name;
  Signal signal;
  int fftLog2, window, linear;
};

const SpectrogramCase kSpectrogramCases[] = {
    {"spectrogram_sweep_8192_hanning_log", SWEEP_16_MONO, 13, vsa::WINDOW_HANNING, 0},
    {"spectrogram_float_256_rect_linear", FLOAT_STEREO, 8, vsa::WINDOW_RECT, 1},
    {"spectrogram_noise_1024_blackman_log", NOISE_24_STEREO, 10, vsa::WINDOW_BLACKMAN, 0},
};

inline int PaintSpectrogramCase(const SpectrogramCase& c, const std::string& wavePath) {
  vsa::SpectrogramOptions o = vsa::DefaultSpectrogramOptions();
  o.width = 360;
  o.height = 240;
  o.fftLog2 = c.fftLog2;
  o.window = c.window;
  o.linear = c.linear;
  o.rangeDb = 100;
  return vsa::DrawSpectrogram(wavePath.c_str(), o, nullptr);
}

}  // namespace picture_fixture
