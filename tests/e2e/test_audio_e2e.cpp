// End-to-end tests of playback and live input through the real sound path: vsa.exe's winmm
// calls reach Wine's ALSA driver, whose default device the harness points at files
// (VSA_ALSA_OUT receives every byte played, VSA_ALSA_IN is what the capture records).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "analysis/painter.h"
#include "tests/e2e/driver.h"

namespace {

using e2e::App;
typedef std::vector<unsigned char> Bytes;

const int kPlay = 16418, kStop = 16419, kLive = 16420, kOpen = 16384, kSaveImage = 16386;
const int kPositionBar = 8195, kStepEdit = 8193, kTimeLine = 8210;
const size_t kHalfSecond = 88200;  // bytes of 44100 Hz 16-bit stereo

// A Linux path from the harness, as Wine sees it.
std::string SinkPath(const char* variable) {
  const char* value = getenv(variable);
  if (!value || !*value) return std::string();
  std::string path = value;
  if (path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// A canonical 16-bit PCM WAVE file around the given sample bytes.
Bytes MakeWave16(int rate, int channels, const Bytes& data) {
  Bytes out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto u16 = [&](uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
  };
  auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  tag("RIFF");
  u32(static_cast<uint32_t>(36 + data.size()));
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(channels * 2);
  u16(16);
  tag("data");
  u32(static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Noise without a single zero byte, so that the device's silence can never be taken for it.
Bytes Noise(size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(bytes);
  for (unsigned char& b : out) b = static_cast<unsigned char>(1 + rng() % 255);
  return out;
}

// The received stream with leading and trailing zero bytes removed.
Bytes TrimSilence(const Bytes& in) {
  size_t first = 0, end = in.size();
  while (first < end && in[first] == 0) ++first;
  while (end > first && in[end - 1] == 0) --end;
  return Bytes(in.begin() + first, in.begin() + end);
}

size_t CommonPrefix(const Bytes& a, const Bytes& b, size_t offsetB) {
  size_t n = 0;
  while (n < a.size() && offsetB + n < b.size() && a[n] == b[offsetB + n]) ++n;
  return n;
}

class Audio : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = SinkPath("VSA_ALSA_OUT");
    source_ = SinkPath("VSA_ALSA_IN");
    ASSERT_FALSE(sink_.empty() || source_.empty())
        << "run under the Wine harness (scripts/lib/wine.sh): VSA_ALSA_OUT / VSA_ALSA_IN unset";
    std::string error;
    ASSERT_TRUE(e2e::StartApp(&app_, &error)) << error;
  }
  void TearDown() override {
    e2e::StopApp(&app_);
    if (restoreSource_) e2e::WriteFileBytes(source_, originalSource_);
  }

  void OpenThroughDialog(const std::string& path) {
    std::string why;
    ASSERT_TRUE(e2e::OpenThroughDialog(app_, path, &why)) << why;
  }

  // Opens a noise file and scrolls to `step` frames with the custom step.
  int OpenNoiseAt(const char* name, const Bytes& data, int step) {
    std::string path = e2e::ScratchDir() + name;
    EXPECT_TRUE(e2e::WriteFileBytes(path, MakeWave16(44100, 2, data)));
    OpenThroughDialog(path);
    SendMessageA(e2e::Child(app_, kStepEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(std::to_string(step).c_str()));
    e2e::Scroll(app_, kPositionBar, SB_LINERIGHT);
    e2e::Settle(app_);
    return e2e::ScrollPos(app_, kPositionBar);
  }

  // Presses play; fails the test if a message box says it did not start.
  void Play() {
    DeleteFileA(sink_.c_str());  // the device's file starts empty
    e2e::Command(app_, kPlay);
    HWND box = e2e::WaitForDialog(app_, nullptr, 300);
    ASSERT_EQ(box, nullptr) << "playback did not start: " << e2e::MessageBoxText(box);
    ASSERT_TRUE(e2e::ButtonEnabled(app_, kStop));
    ASSERT_FALSE(e2e::ButtonEnabled(app_, kPlay));
  }

  // Waits until the play button is back (playback has ended); samples the position bar.
  bool WaitForIdle(int timeoutMs, std::vector<int>* positions) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
      if (e2e::ButtonEnabled(app_, kPlay)) return true;
      if (positions) positions->push_back(e2e::ScrollPos(app_, kPositionBar));
      Sleep(50);
    }
    return false;
  }

  App app_ = {};
  std::string sink_, source_;
  bool restoreSource_ = false;
  Bytes originalSource_;  // what the harness left in the capture source
};

TEST_F(Audio, PlaysTheFileFromTheScrolledFrameToTheEnd) {
  const Bytes data = Noise(44100 * 4 * 3, 11);  // 3 s of 16-bit stereo
  const int start = OpenNoiseAt("noise3s.wav", data, 23456);
  ASSERT_EQ(start, 23456);
  Play();
  e2e::Screenshot(app_, "audio_01_playing");
  std::vector<int> positions;
  ASSERT_TRUE(WaitForIdle(20000, &positions)) << "playback did not end";
  e2e::Settle(app_);
  EXPECT_FALSE(e2e::ButtonEnabled(app_, kStop));
  EXPECT_TRUE(e2e::ButtonEnabled(app_, kOpen));
  e2e::Screenshot(app_, "audio_02_played");

  // The bar followed the played position forward, never back.
  int moved = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] > start) ++moved;
    if (i > 0) {
      EXPECT_GE(positions[i], positions[i - 1]) << i;
    }
  }
  EXPECT_GT(moved, 0) << "the position bar never moved during playback";

  // What the device received: the file's bytes from that frame on, unaltered, in order.
  Bytes received = TrimSilence(e2e::ReadFileBytes(sink_));
  const size_t offset = static_cast<size_t>(start) * 4;
  const size_t expected = data.size() - offset;
  size_t same = CommonPrefix(received, data, offset);
  printf("played: the device received %u of %u bytes from frame %d, %u matching\n",
         static_cast<unsigned>(received.size()), static_cast<unsigned>(expected), start, static_cast<unsigned>(same));
  EXPECT_EQ(same, received.size()) << "received bytes differ from the file at byte " << same << " of "
                                   << received.size();
  EXPECT_GE(received.size() + kHalfSecond, expected) << "more than half a second missing";
  EXPECT_LE(received.size(), expected);
}

TEST_F(Audio, StopInTheMiddleEndsPlayback) {
  const Bytes data = Noise(44100 * 4 * 10, 12);  // 10 s
  const int start = OpenNoiseAt("noise10s.wav", data, 1000);
  ASSERT_EQ(start, 1000);
  Play();
  // Let the position move on by about a second, as a listener would before stopping.
  for (int waited = 0; waited < 10000 && e2e::ScrollPos(app_, kPositionBar) < start + 44100; waited += 50) Sleep(50);
  int reached = e2e::ScrollPos(app_, kPositionBar);
  EXPECT_GE(reached, start + 44100);
  Sleep(500);
  e2e::Command(app_, kStop);
  e2e::Settle(app_);
  EXPECT_TRUE(e2e::ButtonEnabled(app_, kPlay));
  EXPECT_FALSE(e2e::ButtonEnabled(app_, kStop));
  EXPECT_TRUE(e2e::ButtonEnabled(app_, kOpen));
  e2e::Screenshot(app_, "audio_03_stopped");

  // A prefix of the file from the start frame: stopped early, nothing garbled.
  Sleep(300);
  Bytes received = TrimSilence(e2e::ReadFileBytes(sink_));
  const size_t offset = static_cast<size_t>(start) * 4;
  EXPECT_EQ(CommonPrefix(received, data, offset), received.size());
  printf("stopped at frame %d: the device received %u bytes\n", reached, static_cast<unsigned>(received.size()));
  EXPECT_GT(received.size(), 0u);
  EXPECT_LT(received.size() + offset, data.size() - kHalfSecond * 4) << "playback was not stopped";
}

// An MP3 plays from its temporary WAVE file: the device receives the decoded PCM.
TEST_F(Audio, ConvertedMp3Plays) {
  const std::vector<std::string> before = e2e::TemporaryWaveFiles();
  OpenThroughDialog(e2e::SourceFile("tests/e2e/data/tone.mp3"));
  std::string temp;
  for (const std::string& name : e2e::TemporaryWaveFiles())
    if (std::find(before.begin(), before.end(), name) == before.end()) temp = name;
  ASSERT_FALSE(temp.empty()) << "no temporary WAVE file";
  const Bytes wave = e2e::ReadFileBytes(e2e::ProgramBesideApp(temp));
  ASSERT_GT(wave.size(), 46u);  // the writer's header
  const Bytes pcm = TrimSilence(Bytes(wave.begin() + 46, wave.end()));
  Play();
  ASSERT_TRUE(WaitForIdle(20000, nullptr)) << "playback did not end";
  e2e::Screenshot(app_, "audio_mp3_played");
  const Bytes received = TrimSilence(e2e::ReadFileBytes(sink_));
  const size_t same = CommonPrefix(received, pcm, 0);
  printf("mp3 played: the device received %u of %u bytes, %u matching\n", static_cast<unsigned>(received.size()),
         static_cast<unsigned>(pcm.size()), static_cast<unsigned>(same));
  EXPECT_EQ(same, received.size());
  EXPECT_GE(received.size() + kHalfSecond, pcm.size()) << "more than half a second missing";
}

// The highest point of the traces in the spectrum panel of a saved picture, as a frequency on
// the default logarithmic axis (20 Hz to 22050 Hz).
double SpectrumPeakHz(const Bytes& bmp, std::string* why) {
  if (bmp.size() < 54 + 1024 || bmp[0] != 'B' || bmp[1] != 'M') {
    *why = "not a bitmap";
    return 0;
  }
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | bmp[at + 3] << 24);
  };
  uint32_t bits = u32(10), width = u32(18), height = u32(22);
  size_t stride = (width + 3) & ~3u;
  if (bmp[28] != 8 || bits + stride * height > bmp.size()) {
    *why = "not an 8-bit bitmap of its declared size";
    return 0;
  }
  // The palette entries of the two trace pens, pure blue and pure red (stored B, G, R, 0);
  // with both channels alike the second trace covers the first.
  int blue = -1, red = -1;
  for (int i = 0; i < 256; ++i) {
    size_t p = 54 + 4 * i;
    if (blue < 0 && bmp[p] == 255 && bmp[p + 1] == 0 && bmp[p + 2] == 0) blue = i;
    if (red < 0 && bmp[p] == 0 && bmp[p + 1] == 0 && bmp[p + 2] == 255) red = i;
  }
  if (blue < 0 || red < 0) {
    *why = "no trace colours in the palette";
    return 0;
  }
  vsa::PanelGeometry g = vsa::GetPanelGeometry(0);
  int bestX = -1, bestY = g.specBase + 1;
  for (int x = g.left + 1; x <= g.left + g.plotWidth && x < static_cast<int>(width); ++x) {
    for (int y = g.specBase - g.specHeight; y < g.specBase; ++y) {
      size_t row = height - 1 - y;  // bottom-up rows
      unsigned char pixel = bmp[bits + row * stride + x];
      if (pixel == blue || pixel == red) {
        if (y < bestY) {
          bestY = y;
          bestX = x;
        }
        break;
      }
    }
  }
  if (bestX < 0) {
    *why = "no trace in the spectrum panel";
    return 0;
  }
  double span = std::log10(22050.0) - std::log10(20.0);
  return 20.0 * std::pow(10.0, (bestX - g.left + 0.5) / g.plotWidth * span);
}

TEST_F(Audio, LiveInputShowsTheToneAndRefusesPlay) {
  // Ten seconds of a 1 kHz tone, both channels, for the capture to record.
  Bytes tone;
  for (int i = 0; i < 441000; ++i) {
    int v = static_cast<int>(std::lround(12000.0 * std::sin(2 * M_PI * 1000.0 * i / 44100.0)));
    for (int c = 0; c < 2; ++c) {
      tone.push_back(static_cast<unsigned char>(v & 0xFF));
      tone.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
    }
  }
  originalSource_ = e2e::ReadFileBytes(source_);
  restoreSource_ = !originalSource_.empty();
  ASSERT_TRUE(e2e::WriteFileBytes(source_, tone));

  e2e::Command(app_, kLive);
  HWND box = e2e::WaitForDialog(app_, nullptr, 500);
  ASSERT_EQ(box, nullptr) << "capture could not start: " << e2e::MessageBoxText(box);
  EXPECT_TRUE(e2e::ButtonEnabled(app_, kStop));

  // The time line follows the captured blocks.
  std::string first;
  for (int waited = 0; waited < 5000 && first.empty(); waited += 50, Sleep(50))
    first = e2e::ControlText(app_, kTimeLine);
  std::string later = first;
  for (int waited = 0; waited < 5000 && later == first; waited += 50, Sleep(50))
    later = e2e::ControlText(app_, kTimeLine);
  EXPECT_FALSE(first.empty()) << "no captured block arrived";
  EXPECT_NE(later, first) << "the time line stood still at " << first;
  e2e::Screenshot(app_, "audio_04_live");

  std::string saved = e2e::ScratchDir() + "live.bmp";
  DeleteFileA(saved.c_str());
  e2e::PostCommand(app_, kSaveImage);
  HWND dialog = e2e::WaitForDialog(app_, nullptr, 10000);
  ASSERT_NE(dialog, nullptr) << "no save dialog";
  ASSERT_TRUE(e2e::ConfirmFileDialog(app_, dialog, saved));
  e2e::Settle(app_);
  std::string why;
  double peak = SpectrumPeakHz(e2e::ReadFileBytes(saved), &why);
  printf("live: spectrum peak at %.0f Hz\n", peak);
  EXPECT_NEAR(peak, 1000.0, 40.0) << why;

  // Play during live input: the name line says "mic", which is no file.
  e2e::PostCommand(app_, kPlay);
  box = e2e::WaitForDialog(app_, "error.", 10000);
  ASSERT_NE(box, nullptr) << "no playback error";
  EXPECT_EQ(e2e::MessageBoxText(box), "再生に失敗しました。");
  e2e::CloseDialog(box, IDOK);
  e2e::Settle(app_);
  EXPECT_TRUE(e2e::ButtonEnabled(app_, kStop)) << "live input should still run";
  e2e::Command(app_, kStop);
  EXPECT_FALSE(e2e::ButtonEnabled(app_, kStop));
}

}  // namespace
