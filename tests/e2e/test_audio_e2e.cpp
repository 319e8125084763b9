// End-to-end tests of playback and live input through the real sound path: vsa.exe's winmm
// calls reach Wine's ALSA driver, whose default device the harness points at files
// (VSA_ALSA_OUT receives every byte played, VSA_ALSA_IN is what the capture records).
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "analysis/painter.h"
#include "tests/e2e/driver.h"

namespace {

using e2e::App;
typedef std::vector<unsigned char> Bytes;

const int kPlay = 16418, kStop = 16419, kLive = 16420, kOpen = 16384, kSaveImage = 16386;
const int kPositionBar = 8195, kStepEdit = 8193, kTimeLine = 8210, kFileLine = 8213, kToolbar = 8196;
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

// The sound device stuck inside a call: the ALSA sink is a pipe to a command that takes
// 200000 bytes and then holds the pipe without reading for 40 s, so Wine's driver waits in
// its write, holding the device, and the playback worker waits in the reset that a stop
// asks of it. The window gives the worker its bounded wait (about ten seconds) and leaves it
// there, never calling into the device itself (it would wait as long as the device; ended
// by force inside the call, the worker would leave the device's lock held for good): the
// window goes on, opens another file, refuses to play while the device is held, and plays
// once the device has come back.
class StuckAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* out = getenv("VSA_ALSA_OUT");
    ASSERT_TRUE(out && out[0] == '/') << "run under the Wine harness (scripts/lib/wine.sh)";
    std::string dir = out;
    dir.resize(dir.rfind('/') + 1);
    linuxPlayed_ = dir + "stall-played.raw";
    linuxOver_ = dir + "stall-over";
    played_ = Windows(linuxPlayed_);
    over_ = Windows(linuxOver_);
    const std::string mark = dir + "stall-mark";
    for (const std::string& old : {played_, over_, Windows(mark)}) DeleteFileA(old.c_str());
    // The sink every device of this run writes to. Devices Wine only opens to look at get
    // their end of the pipe closed before 200000 bytes and change nothing; once that many
    // have arrived, the pipe is held unread (fd 3: a background job's standard input is
    // /dev/null) for 40 s, once, and later devices pass every byte.
    const std::string script = "out=" + linuxPlayed_ + "; over=" + linuxOver_ + "; mark=" + mark +
                               "\n"
                               "if [ -e \"$mark\" ]; then exec cat >> \"$out\"; fi\n"
                               "have=$(stat -c %s \"$out\" 2>/dev/null || echo 0)\n"
                               "head -c $((200000 - have)) >> \"$out\"\n"
                               "if [ \"$(stat -c %s \"$out\")\" -ge 200000 ]; then\n"
                               "  : > \"$mark\"\n"
                               "  exec 3<&0\n"
                               "  (sleep 40; : > \"$over\") &\n"
                               "fi\n";
    const std::string scriptPath = dir + "stall.sh";
    ASSERT_TRUE(e2e::WriteFileBytes(Windows(scriptPath), Bytes(script.begin(), script.end())));
    const std::string conf = "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  format \"raw\"\n  file \"|sh '" +
                             scriptPath + "'\"\n}\n";
    // The harness's ALSA configuration (the last file ALSA_CONFIG_PATH names) gives way to
    // this one while the test runs: vsa.exe gets its Linux environment from the harness,
    // not from us.
    const char* configs = getenv("ALSA_CONFIG_PATH");
    ASSERT_TRUE(configs && strrchr(configs, ':')) << "run under the Wine harness (scripts/lib/wine.sh)";
    conf_ = Windows(strrchr(configs, ':') + 1);
    original_ = e2e::ReadFileBytes(conf_);
    ASSERT_FALSE(original_.empty()) << conf_;
    ASSERT_TRUE(e2e::WriteFileBytes(conf_, Bytes(conf.begin(), conf.end())));
    std::string error;
    const bool started = e2e::StartApp(&app_, &error);
    ASSERT_TRUE(started) << error;
  }
  void TearDown() override {
    e2e::StopApp(&app_);
    if (!original_.empty()) e2e::WriteFileBytes(conf_, original_);
  }

  static std::string Windows(std::string path) {
    for (char& c : path)
      if (c == '/') c = '\\';
    return "Z:" + path;
  }
  bool Exists(const std::string& path) const { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

  // Waits for the play button to come back; false after timeoutMs, also when the window
  // does not answer at all (asked with a timeout of its own, so a hung window cannot hang
  // the driver).
  bool WaitForPlayButton(int timeoutMs) {
    const DWORD start = GetTickCount();
    do {
      DWORD_PTR enabled = 0;
      if (SendMessageTimeoutA(e2e::Child(app_, kToolbar), TB_ISBUTTONENABLED, kPlay, 0, SMTO_ABORTIFHUNG, 200, &enabled) &&
          enabled)
        return true;
      Sleep(100);
    } while (GetTickCount() - start < static_cast<DWORD>(timeoutMs));
    return false;
  }

  App app_ = {};
  std::string linuxPlayed_, linuxOver_, played_, over_, conf_;
  Bytes original_;  // the harness's configuration, put back afterwards
};

TEST_F(StuckAudio, AStopLeavesAWorkerStuckInTheDeviceAndTheWindowGoesOn) {
  const Bytes data = Noise(44100 * 4 * 10, 21);  // 10 s: far more than the pipe takes
  const std::string first = e2e::ScratchDir() + "stuck10s.wav";
  ASSERT_TRUE(e2e::WriteFileBytes(first, MakeWave16(44100, 2, data)));
  std::string why;
  ASSERT_TRUE(e2e::OpenThroughDialog(app_, first, &why)) << why;
  e2e::Command(app_, kPlay);
  ASSERT_EQ(e2e::WaitForDialog(app_, nullptr, 300), nullptr) << "playback did not start";
  // The command has its bytes; a moment later the pipe is full and the device waits.
  for (int waited = 0; waited < 20000 && e2e::ReadFileBytes(played_).size() < 200000; waited += 100) Sleep(100);
  ASSERT_EQ(e2e::ReadFileBytes(played_).size(), 200000u) << "the device never reached the stalling sink";
  Sleep(1500);
  e2e::Screenshot(app_, "audio_stuck_01_playing");
  ASSERT_FALSE(Exists(over_)) << "the stall ended before the stop";

  // Posted: a window that hangs in the stop must not hang the driver too.
  const DWORD stopAt = GetTickCount();
  e2e::PostCommand(app_, kStop);
  ASSERT_TRUE(WaitForPlayButton(25000)) << "the window hangs after the stop";
  printf("stuck device: the stop came back after %u ms, the stall %s\n", static_cast<unsigned>(GetTickCount() - stopAt),
         Exists(over_) ? "had ended" : "goes on");
  EXPECT_FALSE(e2e::ButtonEnabled(app_, kStop));
  e2e::Screenshot(app_, "audio_stuck_02_stopped");

  // It opens another file while the worker is still stuck.
  const Bytes other = Noise(44100 * 4 * 2, 22);  // two seconds
  const std::string second = e2e::ScratchDir() + "after-stuck.wav";
  ASSERT_TRUE(e2e::WriteFileBytes(second, MakeWave16(44100, 2, other)));
  ASSERT_TRUE(e2e::OpenThroughDialog(app_, second, &why)) << why;
  EXPECT_EQ(e2e::ControlText(app_, kFileLine), second);
  // Playing is refused while the device is held (checked only if the stall lasted).
  const bool heldBefore = !Exists(over_);
  e2e::PostCommand(app_, kPlay);
  HWND box = e2e::WaitForDialog(app_, "error.", 10000);
  const bool heldAfter = !Exists(over_);
  printf("stuck device: play while held (%d %d) gave %s\n", heldBefore, heldAfter, box ? "a message" : "no message");
  if (heldBefore && heldAfter) {
    ASSERT_NE(box, nullptr) << "played on a device a stuck worker holds";
    EXPECT_EQ(e2e::MessageBoxText(box), "再生に失敗しました。");
  }
  if (box) e2e::CloseDialog(box, IDOK);
  e2e::Settle(app_);
  ASSERT_TRUE(WaitForPlayButton(10000));

  // Once the stall is over, the worker comes back, its device is closed, and the file plays.
  for (int waited = 0; waited < 60000 && !Exists(over_); waited += 100) Sleep(100);
  ASSERT_TRUE(Exists(over_)) << "the stall never ended";
  Sleep(500);
  const size_t before = e2e::ReadFileBytes(played_).size();
  e2e::PostCommand(app_, kPlay);
  box = e2e::WaitForDialog(app_, nullptr, 3000);
  ASSERT_EQ(box, nullptr) << "playback did not start after the stall: " << e2e::MessageBoxText(box);
  ASSERT_TRUE(WaitForPlayButton(30000)) << "playback did not end";
  e2e::Screenshot(app_, "audio_stuck_03_played_again");
  const Bytes all = e2e::ReadFileBytes(played_);
  ASSERT_GT(all.size(), before);
  const Bytes received = TrimSilence(Bytes(all.begin() + before, all.end()));
  const size_t same = CommonPrefix(received, other, 0);
  printf("after the stall: the device received %u bytes, %u of them the file's\n", static_cast<unsigned>(received.size()),
         static_cast<unsigned>(same));
  EXPECT_EQ(same, received.size());
  EXPECT_GE(received.size() + kHalfSecond, other.size()) << "more than half a second missing";
}

}  // namespace
