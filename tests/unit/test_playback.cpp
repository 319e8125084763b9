// Playback against the virtual output device, with the real worker and device threads.
#include "audio/playback.h"
#include "audio/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/wave_device.h"
#include "tests/unit/message_recorder.h"
#include "tests/unit/test_util.h"

namespace {

using vsa_test::MessageRecorder;
using vsa_test::PostedMessage;

const intptr_t kWindow = 0x5150;

std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(bytes);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::vector<intptr_t> Positions(const std::vector<PostedMessage>& messages) {
  std::vector<intptr_t> out;
  for (const PostedMessage& m : messages)
    if (m.message == vsa::UM_PLAYBACK_POS) out.push_back(m.lParam);
  return out;
}

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vsa::SelectWaveBackend(vsa::WAVE_BACKEND_VIRTUAL);
    vsa::ResetVirtualWave();
    MessageRecorder::Get().Install();
  }
  void TearDown() override {
    vsa::HoldVirtualWave(0);
    vsa::ClosePlayback();
    EXPECT_EQ(vsa::VirtualOpenDevices(), 0);
    MessageRecorder::Get().Uninstall();
    vsa::ResetVirtualWave();
    vsa::SelectWaveBackend(vsa::WAVE_BACKEND_SYSTEM);
  }

  // A WAVE file of noise; returns its path and leaves the sample bytes in `data`.
  std::string WriteNoise(const char* name, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                         uint32_t frames, std::vector<uint8_t>* data, uint32_t subFormat = 1) {
    *data = Noise(static_cast<size_t>(frames) * channels * (bits / 8), frames);
    std::string path = vsa_test::ScratchPath(name);
    EXPECT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(tag, channels, rate, bits, *data, subFormat)));
    return path;
  }
};

TEST_F(PlaybackTest, PlaysFromTheShownPositionToTheEndOfTheData) {
  // 2.35 s of 16-bit stereo: the data ends in the middle of a buffer. Four times real time
  // keeps the worker racing the device as it does on a real card.
  vsa::SetVirtualWaveSettings(vsa::VirtualWaveSettings{4.0, 0, 0, -1});
  const uint32_t frames = 103635, start = 12345, tenth = 4410;
  std::vector<uint8_t> data;
  std::string path = WriteNoise("play.wav", 1, 2, 44100, 16, frames, &data);
  ASSERT_EQ(vsa::OpenPlayback(path.c_str(), kWindow), 1);
  vsa::SeekPlayback(start);
  ASSERT_EQ(vsa::StartPlayback(), 1);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_PLAYBACK_END, 1));
  EXPECT_EQ(vsa::IsPlaying(), 0);

  std::vector<PostedMessage> messages = MessageRecorder::Get().Messages();
  for (const PostedMessage& m : messages) {
    EXPECT_EQ(m.window, kWindow);
    EXPECT_EQ(m.wParam, 0u);
  }
  EXPECT_EQ(messages.back().message, vsa::UM_PLAYBACK_END);
  EXPECT_EQ(messages.back().lParam, 0);
  std::vector<intptr_t> expected;
  for (uint32_t f = start + tenth; f < frames; f += tenth) expected.push_back(f);
  expected.push_back(frames);  // the last, short buffer ends at the last frame of the data
  EXPECT_EQ(Positions(messages), expected);

  // The device took exactly the file's bytes from that frame on, in order.
  std::vector<uint8_t> played = vsa::VirtualPlayedBytes();
  std::vector<uint8_t> want(data.begin() + start * 4, data.end());
  ASSERT_EQ(played.size(), want.size());
  EXPECT_TRUE(played == want);
  EXPECT_EQ(vsa::VirtualOpenDevices(), 0);

  // The worker put the reader back at frame 0: the next start plays from the beginning.
  MessageRecorder::Get().Clear();
  vsa::SetVirtualWaveSettings(vsa::VirtualWaveSettings{0.0, 0, 0, -1});
  ASSERT_EQ(vsa::StartPlayback(), 1);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_PLAYBACK_POS, 1));
  EXPECT_EQ(Positions(MessageRecorder::Get().Messages())[0], static_cast<intptr_t>(tenth));
  vsa::StopPlayback();
}

TEST_F(PlaybackTest, StopPostsTheEndThenOnePositionPerQueuedBuffer) {
  const uint32_t start = 500, tenth = 800;  // 8000 Hz mono 8-bit
  std::vector<uint8_t> data;
  std::string path = WriteNoise("stop.wav", 1, 1, 8000, 8, 8000 * 3, &data);
  vsa::HoldVirtualWave(1);  // nothing plays: all ten buffers stay queued
  ASSERT_EQ(vsa::OpenPlayback(path.c_str(), kWindow), 1);
  vsa::SeekPlayback(start);
  ASSERT_EQ(vsa::StartPlayback(), 1);
  ASSERT_TRUE(vsa_test::WaitUntil([] { return vsa::VirtualQueuedBuffers() == 10; }));
  EXPECT_EQ(vsa::IsPlaying(), 1);

  // A second start changes nothing: no second device, no second worker.
  EXPECT_EQ(vsa::StartPlayback(), 0);
  EXPECT_EQ(vsa::VirtualOpenDevices(), 1);
  vsa::SeekPlayback(0);  // ignored while the worker owns the reader

  vsa::StopPlayback();
  EXPECT_EQ(vsa::IsPlaying(), 0);
  EXPECT_EQ(vsa::VirtualOpenDevices(), 0);
  std::vector<PostedMessage> messages = MessageRecorder::Get().Messages();
  ASSERT_EQ(messages.size(), 11u);
  EXPECT_EQ(messages[0].message, vsa::UM_PLAYBACK_END);
  std::vector<intptr_t> expected;
  for (uint32_t i = 1; i <= 10; ++i) expected.push_back(start + i * tenth);
  EXPECT_EQ(Positions(messages), expected);
  EXPECT_TRUE(vsa::VirtualPlayedBytes().empty());

  // Stopped playback is back at frame 0 and can start again.
  MessageRecorder::Get().Clear();
  vsa::HoldVirtualWave(0);
  ASSERT_EQ(vsa::StartPlayback(), 1);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_PLAYBACK_POS, 1));
  EXPECT_EQ(Positions(MessageRecorder::Get().Messages())[0], static_cast<intptr_t>(tenth));
  EXPECT_EQ(vsa::ClosePlayback(), 1);
  EXPECT_EQ(vsa::ClosePlayback(), 0);
}

TEST_F(PlaybackTest, IsPlayingHoldsWhileTheLastBuffersPlay) {
  std::vector<uint8_t> data;
  std::string path = WriteNoise("tail.wav", 1, 2, 8000, 16, 2500, &data);  // 3 buffers + 100 frames
  vsa::HoldVirtualWave(1);
  ASSERT_EQ(vsa::OpenPlayback(path.c_str(), kWindow), 1);
  ASSERT_EQ(vsa::StartPlayback(), 1);
  // All data is queued and the worker waits for it to play.
  ASSERT_TRUE(vsa_test::WaitUntil([] { return vsa::VirtualQueuedBuffers() == 4; }));
  vsa::SleepMs(20);
  EXPECT_EQ(vsa::IsPlaying(), 1);
  EXPECT_EQ(MessageRecorder::Get().Count(vsa::UM_PLAYBACK_END), 0u);

  vsa::HoldVirtualWave(0);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_PLAYBACK_END, 1));
  EXPECT_EQ(vsa::IsPlaying(), 0);
  EXPECT_EQ(Positions(MessageRecorder::Get().Messages()), (std::vector<intptr_t>{800, 1600, 2400, 2500}));
  EXPECT_TRUE(vsa::VirtualPlayedBytes() == data);
}

TEST_F(PlaybackTest, WideFormatsUseTheExtensibleLayoutWithMaskThree) {
  struct Case {
    const char* name;
    uint16_t tag, channels;
    uint32_t rate;
    uint16_t bits;
    uint32_t subFormat;
    uint16_t wantTag;
    uint32_t wantSub;
  };
  const Case cases[] = {
      {"16-bit stereo", 1, 2, 44100, 16, 1, 1, 0},
      {"8-bit mono", 1, 1, 22050, 8, 1, 1, 0},
      {"24-bit stereo", 1, 2, 44100, 24, 1, 0xFFFE, 1},
      {"96 kHz", 1, 2, 96000, 16, 1, 0xFFFE, 1},
      {"6 channels", 1, 6, 48000, 16, 1, 0xFFFE, 1},
      {"extensible float", 0xFFFE, 2, 44100, 32, 3, 0xFFFE, 3},
      {"plain float", 3, 2, 48000, 32, 1, 0xFFFE, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRecorder::Get().Clear();
    vsa::ResetVirtualWave();
    std::vector<uint8_t> data;
    std::string path = WriteNoise("format.wav", c.tag, c.channels, c.rate, c.bits, c.rate / 4, &data, c.subFormat);
    ASSERT_EQ(vsa::OpenPlayback(path.c_str(), kWindow), 1);
    ASSERT_EQ(vsa::StartPlayback(), 1);
    ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_PLAYBACK_END, 1));
    vsa::WaveFormat f = vsa::VirtualLastFormat(vsa::WAVE_OUTPUT);
    uint16_t blockAlign = c.channels * c.bits / 8;
    EXPECT_EQ(f.formatTag, c.wantTag);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.sampleRate, c.rate);
    EXPECT_EQ(f.blockAlign, blockAlign);
    EXPECT_EQ(f.bytesPerSecond, blockAlign * c.rate);
    EXPECT_EQ(f.bitsPerSample, c.bits);
    if (c.wantTag == 0xFFFE) {
      EXPECT_EQ(f.extraSize, 22);
      EXPECT_EQ(f.validBits, c.bits);
      EXPECT_EQ(f.channelMask, 3u);
      EXPECT_EQ(f.subFormat, c.wantSub);
    } else {
      EXPECT_EQ(f.extraSize, 0);
    }
    EXPECT_TRUE(vsa::VirtualPlayedBytes() == data);
    vsa::ClosePlayback();
  }
}

TEST_F(PlaybackTest, RefusedBufferEndsPlaybackAndFreesTheDevice) {
  // The device takes three buffers, then refuses one: playback ends at once, handing the
  // three back, instead of leaving a device that cannot be closed.
  vsa::SetVirtualWaveSettings(vsa::VirtualWaveSettings{0.0, 0, 0, 3});
  vsa::HoldVirtualWave(1);
  std::vector<uint8_t> data;
  std::string path = WriteNoise("refuse.wav", 1, 1, 8000, 8, 8000 * 2, &data);
  ASSERT_EQ(vsa::OpenPlayback(path.c_str(), kWindow), 1);
  ASSERT_EQ(vsa::StartPlayback(), 1);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_PLAYBACK_END, 1));
  EXPECT_EQ(vsa::IsPlaying(), 0);
  EXPECT_EQ(vsa::VirtualOpenDevices(), 0);
  std::vector<PostedMessage> messages = MessageRecorder::Get().Messages();
  EXPECT_EQ(Positions(messages), (std::vector<intptr_t>{800, 1600, 2400}));
  EXPECT_EQ(messages.back().message, vsa::UM_PLAYBACK_END);
}

TEST_F(PlaybackTest, OpenAndStartFailures) {
  std::vector<uint8_t> data;
  // Headers that leave no room for a tenth of a second: nothing could ever be queued.
  std::string zeroAlign = vsa_test::ScratchPath("zero_align.wav");
  std::vector<uint8_t> bytes = vsa_test::MakeWave(1, 2, 44100, 16, Noise(400, 1));
  bytes[32] = bytes[33] = 0;  // block align of the format chunk
  ASSERT_TRUE(vsa_test::WriteBytes(zeroAlign, bytes));
  std::string slowRate = WriteNoise("slow_rate.wav", 1, 1, 9, 8, 100, &data);
  std::string missing = vsa_test::ScratchPath("no_such_file.wav");
  for (const std::string& path : {zeroAlign, slowRate, missing}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(vsa::OpenPlayback(path.c_str(), kWindow), 0);
    EXPECT_EQ(vsa::StartPlayback(), 0);
    EXPECT_EQ(vsa::ClosePlayback(), 0);
  }

  // A device that will not open: StartPlayback says so and nothing runs.
  std::string good = WriteNoise("good.wav", 1, 2, 44100, 16, 44100, &data);
  vsa::SetVirtualWaveSettings(vsa::VirtualWaveSettings{0.0, 0, 1, -1});
  ASSERT_EQ(vsa::OpenPlayback(good.c_str(), kWindow), 1);
  EXPECT_EQ(vsa::StartPlayback(), 0);
  EXPECT_EQ(vsa::IsPlaying(), 0);
  vsa::SleepMs(20);
  EXPECT_TRUE(MessageRecorder::Get().Messages().empty());
  EXPECT_EQ(vsa::ClosePlayback(), 1);
}

}  // namespace

// A worker stuck in a device call past the bounded wait: its buffers, reader and device are
// kept, never freed or closed under it, and the device is closed once, by a later stop,
// after the worker has gone. AddressSanitizer sees any use after a free; a second close of
// the freed device would be one.
TEST_F(PlaybackTest, AWorkerThatIgnoresTheStopKeepsWhatItUses) {
  vsa::SetVirtualWaveSettings(vsa::VirtualWaveSettings{4.0, 0, 0, -1});
  vsa::SetPlaybackStopWait(100);
  std::vector<uint8_t> data;
  std::string path = WriteNoise("stuck.wav", 1, 2, 44100, 16, 88200, &data);
  ASSERT_EQ(vsa::OpenPlayback(path.c_str(), kWindow), 1);
  ASSERT_EQ(vsa::StartPlayback(), 1);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_PLAYBACK_POS, 1));
  // The worker's next prepare, for the buffer just handed back, does not return.
  vsa::StallVirtualWave(1);
  const size_t before = MessageRecorder::Get().Count(vsa::UM_PLAYBACK_POS);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_PLAYBACK_POS, before + 1));
  vsa::SleepMs(50);
  vsa::StopPlayback();
  EXPECT_EQ(vsa::IsPlaying(), 0);
#ifndef _WIN32
  // No forced end on POSIX: the worker still runs, so its device is still open.
  EXPECT_EQ(vsa::VirtualOpenDevices(), 1);
#endif
  vsa::StallVirtualWave(0);
  for (int i = 0; i < 300 && vsa::VirtualOpenDevices() != 0; ++i) {
    vsa::SleepMs(10);
    vsa::StopPlayback();
  }
  EXPECT_EQ(vsa::VirtualOpenDevices(), 0);
  // What played is the start of the file, and a new playback works.
  std::vector<uint8_t> played = vsa::VirtualPlayedBytes();
  ASSERT_LE(played.size(), data.size());
  EXPECT_TRUE(std::equal(played.begin(), played.end(), data.begin()));
  ASSERT_EQ(vsa::OpenPlayback(path.c_str(), kWindow), 1);
  ASSERT_EQ(vsa::StartPlayback(), 1);
  EXPECT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_PLAYBACK_POS, before + 2));
  vsa::StopPlayback();
  vsa::SetPlaybackStopWait(0);
}

// A worker stuck inside a device call that holds the device's own lock, past the bounded
// wait. The stop comes back without touching that device (a worker ended by force there
// would leave the lock held, and the next call on the device would wait for ever). While
// the worker is stuck, files still open and nothing starts on the sound devices, whose
// locks it may hold; once its call returns, the device is closed and playback works again.
TEST_F(PlaybackTest, AWorkerStuckInADeviceCallNeverBlocksTheWindow) {
  vsa::SetVirtualWaveSettings(vsa::VirtualWaveSettings{4.0, 0, 0, -1});
  vsa::SetPlaybackStopWait(100);
  vsa::SetCaptureStopWait(100);
  std::vector<uint8_t> data, other;
  const std::string path = WriteNoise("held.wav", 1, 2, 44100, 16, 88200, &data);
  const std::string next = WriteNoise("after.wav", 1, 1, 22050, 16, 11025, &other);
  ASSERT_EQ(vsa::OpenPlayback(path.c_str(), kWindow), 1);
  ASSERT_EQ(vsa::StartPlayback(), 1);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_PLAYBACK_POS, 1));
  // The worker's next prepare, for the buffer just handed back, stays inside the device.
  vsa::StallOpenVirtualDevices(1);
  const size_t before = MessageRecorder::Get().Count(vsa::UM_PLAYBACK_POS);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_PLAYBACK_POS, before + 1));
  vsa::SleepMs(50);
  vsa_test::MustReturn("StopPlayback", [] { vsa::StopPlayback(); });
  EXPECT_EQ(vsa::IsPlaying(), 0);
  EXPECT_EQ(vsa::VirtualOpenDevices(), 1) << "the stuck device is neither reset nor closed under its worker";
  EXPECT_EQ(vsa::PlaybackDeviceHeld(), 1);

  MessageRecorder::Get().Clear();
  ASSERT_EQ(vsa::OpenPlayback(next.c_str(), kWindow), 1);
  int started = -1;
  vsa_test::MustReturn("StartPlayback", [&] { started = vsa::StartPlayback(); });
  EXPECT_EQ(started, 0);
  vsa::InitCaptureLock();
  vsa_test::MustReturn("StartCapture", [&] { started = vsa::StartCapture(); });
  EXPECT_EQ(started, 0);
  EXPECT_EQ(MessageRecorder::Get().Boxes(), std::vector<std::string>{"Wave Device: Device is still in use!"});
  EXPECT_EQ(vsa::VirtualOpenDevices(), 1);
  vsa_test::MustReturn("ClosePlayback", [] { vsa::ClosePlayback(); });

  // The call returns; the next stop collects the worker and closes its device.
  vsa::StallOpenVirtualDevices(0);
  for (int i = 0; i < 300 && vsa::VirtualOpenDevices() != 0; ++i) {
    vsa::SleepMs(10);
    vsa::StopPlayback();
  }
  EXPECT_EQ(vsa::VirtualOpenDevices(), 0);
  EXPECT_EQ(vsa::PlaybackDeviceHeld(), 0);
  const size_t playedBefore = vsa::VirtualPlayedBytes().size();
  ASSERT_EQ(vsa::OpenPlayback(next.c_str(), kWindow), 1);
  ASSERT_EQ(vsa::StartPlayback(), 1);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_PLAYBACK_END, 1));
  const std::vector<uint8_t> played = vsa::VirtualPlayedBytes();
  ASSERT_EQ(played.size(), playedBefore + other.size());
  EXPECT_TRUE(std::equal(other.begin(), other.end(), played.begin() + playedBefore));
  vsa::StopCapture();
  vsa::DeleteCaptureLock();
  vsa::SetPlaybackStopWait(0);
  vsa::SetCaptureStopWait(0);
}
