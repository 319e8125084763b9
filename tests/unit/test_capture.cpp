// Live capture against the virtual input device, with the real device and refill threads.
#include "audio/capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/playback.h"
#include "platform/wave_device.h"
#include "tests/unit/message_recorder.h"
#include "tests/unit/test_util.h"

namespace {

using vsa_test::MessageRecorder;
using vsa_test::PostedMessage;

const intptr_t kWindow = 0x7C0;
const uint32_t kBlockBytes = 44100;  // a quarter second of 44100 Hz 16-bit stereo

std::vector<intptr_t> CaptureParams() {
  std::vector<intptr_t> out;
  for (const PostedMessage& m : MessageRecorder::Get().Messages())
    if (m.message == vsa::UM_CAPTURE_DATA) out.push_back(m.lParam);
  return out;
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vsa::SelectWaveBackend(vsa::WAVE_BACKEND_VIRTUAL);
    vsa::ResetVirtualWave();
    MessageRecorder::Get().Install();
    vsa::InitCaptureLock();
    vsa::SetCaptureWindow(kWindow);
    // A pattern whose length does not divide a block, so that every block starts elsewhere.
    std::mt19937 rng(7);
    source_.resize(1000);
    for (uint8_t& b : source_) b = static_cast<uint8_t>(rng());
    vsa::SetVirtualInputSamples(source_.data(), source_.size());
  }
  void TearDown() override {
    vsa::HoldVirtualWave(0);
    vsa::StopCapture();
    EXPECT_EQ(vsa::VirtualOpenDevices(), 0);
    vsa::DeleteCaptureLock();
    vsa::SetCaptureWindow(0);
    MessageRecorder::Get().Uninstall();
    vsa::ResetVirtualWave();
    vsa::SelectWaveBackend(vsa::WAVE_BACKEND_SYSTEM);
  }

  // The bytes the device recorded from `offset` of the endless source on.
  std::vector<uint8_t> Expected(size_t offset, size_t bytes) const {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i) out[i] = source_[(offset + i) % source_.size()];
    return out;
  }

  std::vector<uint8_t> source_;
};

TEST_F(CaptureTest, EachBlockIsQueuedInOrderWithTheFrameItStartsAt) {
  ASSERT_EQ(vsa::StartCapture(), 1);
  vsa::WaveFormat f = vsa::VirtualLastFormat(vsa::WAVE_INPUT);
  EXPECT_EQ(f.formatTag, 1);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.sampleRate, 44100u);
  EXPECT_EQ(f.blockAlign, 4);
  EXPECT_EQ(f.bytesPerSecond, 176400u);
  EXPECT_EQ(f.bitsPerSample, 16);
  EXPECT_EQ(f.extraSize, 0);

  // More blocks than the device has buffers: the refill thread must hand them back.
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_CAPTURE_DATA, 9));
  std::vector<intptr_t> params = CaptureParams();
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(params[i], static_cast<intptr_t>(i * 11025)) << i;
  for (const PostedMessage& m : MessageRecorder::Get().Messages()) {
    EXPECT_EQ(m.window, kWindow);
    EXPECT_EQ(m.wParam, 0u);
  }

  std::vector<uint8_t> block(kBlockBytes);
  for (size_t i = 0; i < 9; ++i) {
    ASSERT_EQ(vsa::TakeCapturedBlock(block.data(), kBlockBytes), kBlockBytes) << i;
    EXPECT_TRUE(block == Expected(i * kBlockBytes, kBlockBytes)) << "block " << i;
  }
  vsa::StopCapture();
  EXPECT_EQ(vsa::VirtualOpenDevices(), 0);
}

TEST_F(CaptureTest, TakeCopiesAtMostTheRequestAndDropsTheRestOfTheBlock) {
  std::vector<uint8_t> first = Expected(0, kBlockBytes), second = Expected(3, 500);
  vsa::QueueCapturedBlock(0, first.data(), kBlockBytes);
  vsa::QueueCapturedBlock(0, second.data(), 500);

  std::vector<uint8_t> buffer(kBlockBytes, 0xEE);
  ASSERT_EQ(vsa::TakeCapturedBlock(buffer.data(), 16384), 16384u);
  EXPECT_EQ(memcmp(buffer.data(), first.data(), 16384), 0);
  EXPECT_EQ(buffer[16384], 0xEE);
  // The other 27 716 bytes went with the first block: the next take is the second block.
  ASSERT_EQ(vsa::TakeCapturedBlock(buffer.data(), kBlockBytes), 500u);
  EXPECT_EQ(memcmp(buffer.data(), second.data(), 500), 0);

  std::fill(buffer.begin(), buffer.end(), 0x5A);
  EXPECT_EQ(vsa::TakeCapturedBlock(buffer.data(), kBlockBytes), 0u);
  EXPECT_EQ(buffer[0], 0x5A);  // an empty queue leaves the buffer alone
  EXPECT_EQ(buffer[kBlockBytes - 1], 0x5A);
}

TEST_F(CaptureTest, StopWhileTheWindowIsBehindFreesEveryBlock) {
  ASSERT_EQ(vsa::StartCapture(), 1);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_CAPTURE_DATA, 12));
  vsa::StopCapture();  // nothing taken: a dozen blocks or more are queued
  EXPECT_EQ(vsa::VirtualOpenDevices(), 0);
  size_t posted = MessageRecorder::Get().Count(vsa::UM_CAPTURE_DATA);
  uint8_t buffer[64];
  EXPECT_EQ(vsa::TakeCapturedBlock(buffer, sizeof buffer), 0u);  // late messages find nothing

  vsa::StopCapture();  // the second stop finds nothing to do
  EXPECT_EQ(MessageRecorder::Get().Count(vsa::UM_CAPTURE_DATA), posted);
  EXPECT_EQ(vsa::TakeCapturedBlock(buffer, sizeof buffer), 0u);

  // A new capture counts its frames from 0 again.
  MessageRecorder::Get().Clear();
  ASSERT_EQ(vsa::StartCapture(), 1);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_CAPTURE_DATA, 2));
  EXPECT_EQ(CaptureParams()[0], 0);
  EXPECT_EQ(CaptureParams()[1], 11025);
}

TEST_F(CaptureTest, ClosingHandsBackThePartlyFilledBuffer) {
  // At real speed, stop in the middle of a buffer: the device returns what it holds, which
  // is queued like any block, and the frame indices still add up.
  vsa::SetVirtualWaveSettings(vsa::VirtualWaveSettings{1.0, 0, 0, -1});
  ASSERT_EQ(vsa::StartCapture(), 1);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_CAPTURE_DATA, 1));
  vsa::SleepMs(60);
  vsa::CloseCaptureDevice();
  EXPECT_EQ(vsa::VirtualOpenDevices(), 0);

  std::vector<intptr_t> params = CaptureParams();
  std::vector<uint8_t> buffer(kBlockBytes);
  size_t total = 0;
  uint32_t lastSize = 0;
  for (size_t i = 0; i < params.size(); ++i) {
    EXPECT_EQ(params[i], static_cast<intptr_t>(total / 4)) << i;
    lastSize = vsa::TakeCapturedBlock(buffer.data(), kBlockBytes);
    ASSERT_GT(lastSize, 0u) << i;
    EXPECT_EQ(memcmp(buffer.data(), Expected(total, lastSize).data(), lastSize), 0) << i;
    total += lastSize;
  }
  EXPECT_EQ(vsa::TakeCapturedBlock(buffer.data(), kBlockBytes), 0u);
  EXPECT_GE(params.size(), 2u);
  EXPECT_LT(lastSize, kBlockBytes);
  EXPECT_EQ(lastSize % 4, 0u);
}

std::atomic<int> blocksSeen;
std::atomic<intptr_t> userSeen;
void CountBlock(intptr_t user, const void*, uint32_t) {
  userSeen.store(user);
  blocksSeen.fetch_add(1);
}

TEST_F(CaptureTest, DeviceFormatForWideRequests) {
  struct Case {
    uint32_t rate, bits, channels;
    int isFloat;
    uint16_t wantTag;
    uint32_t wantSub;
  };
  const Case cases[] = {
      {44100, 16, 2, 0, 1, 0},
      {22050, 8, 1, 0, 1, 0},
      {44100, 24, 2, 0, 0xFFFE, 1},
      {96000, 16, 2, 0, 0xFFFE, 1},
      {48000, 32, 2, 1, 0xFFFE, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate * 100 + c.bits);
    blocksSeen.store(0);
    ASSERT_EQ(vsa::OpenCaptureDevice(vsa::WAVE_MAPPER_ID, c.rate, c.bits, c.channels, c.isFloat, CountBlock, 42), 1);
    ASSERT_TRUE(vsa_test::WaitUntil([] { return blocksSeen.load() >= 5; }));
    EXPECT_EQ(userSeen.load(), 42);
    vsa::CloseCaptureDevice();
    vsa::WaveFormat f = vsa::VirtualLastFormat(vsa::WAVE_INPUT);
    uint16_t blockAlign = static_cast<uint16_t>(c.bits * c.channels / 8);
    EXPECT_EQ(f.formatTag, c.wantTag);
    EXPECT_EQ(f.sampleRate, c.rate);
    EXPECT_EQ(f.blockAlign, blockAlign);
    EXPECT_EQ(f.bytesPerSecond, blockAlign * c.rate);
    EXPECT_EQ(f.extraSize, c.wantTag == 0xFFFE ? 22 : 0);
    if (c.wantTag == 0xFFFE) {
      EXPECT_EQ(f.validBits, c.bits);
      EXPECT_EQ(f.channelMask, 3u);
      EXPECT_EQ(f.subFormat, c.wantSub);
    }
  }
  // Nothing went to the queue: these blocks had their own callback.
  uint8_t buffer[16];
  EXPECT_EQ(vsa::TakeCapturedBlock(buffer, sizeof buffer), 0u);
  EXPECT_TRUE(CaptureParams().empty());
}

TEST_F(CaptureTest, RefusedDeviceShowsItsMessage) {
  struct Case {
    vsa::VirtualWaveSettings settings;
    const char* box;
  };
  const Case cases[] = {
      {{0.0, 1, 0, -1}, "Wave Device: Format not supported!"},
      {{0.0, 0, 1, -1}, "Wave Device: Device is still in use!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    MessageRecorder::Get().Clear();
    vsa::SetVirtualWaveSettings(c.settings);
    EXPECT_EQ(vsa::StartCapture(), 0);
    EXPECT_EQ(MessageRecorder::Get().Boxes(), std::vector<std::string>{c.box});
    EXPECT_EQ(vsa::VirtualOpenDevices(), 0);
    vsa::StopCapture();  // harmless after a failed start
  }
}

}  // namespace

// A refill thread stuck in a device call past the bounded wait: the device and buffers it
// may still use are kept, never freed or closed under it, and closed once (by a later
// stop) when it has gone. AddressSanitizer sees any use after a free; a second close of
// the freed device would be one.
TEST_F(CaptureTest, ARefillThreadThatIgnoresTheStopKeepsWhatItUses) {
  vsa::SetVirtualWaveSettings(vsa::VirtualWaveSettings{4.0, 0, 0, -1});
  vsa::SetCaptureStopWait(100);
  ASSERT_EQ(vsa::StartCapture(), 1);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_CAPTURE_DATA, 1));
  // The next hand-back finds the refill thread's prepare stuck.
  vsa::StallVirtualWave(1);
  const size_t before = MessageRecorder::Get().Count(vsa::UM_CAPTURE_DATA);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_CAPTURE_DATA, before + 1));
  vsa::SleepMs(50);
  vsa::StopCapture();
#ifndef _WIN32
  // No forced end on POSIX: the thread still runs, so its device is still open.
  EXPECT_EQ(vsa::VirtualOpenDevices(), 1);
#endif
  vsa::StallVirtualWave(0);
  // The thread ends now; a later stop collects it and closes its device.
  for (int i = 0; i < 300 && vsa::VirtualOpenDevices() != 0; ++i) {
    vsa::SleepMs(10);
    vsa::StopCapture();
  }
  EXPECT_EQ(vsa::VirtualOpenDevices(), 0);
  // And capture works again afterwards.
  MessageRecorder::Get().Clear();
  ASSERT_EQ(vsa::StartCapture(), 1);
  EXPECT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_CAPTURE_DATA, 1));
  vsa::StopCapture();
  vsa::SetCaptureStopWait(0);
}

// A refill thread stuck inside a device call that holds the device's own lock, past the
// bounded wait. The stop comes back without stopping, resetting or closing that device
// (each would wait on the lock, and a thread ended by force there would leave it held for
// good). While the thread is stuck nothing starts on the sound devices; once its call
// returns, the device is closed and capture works again.
TEST_F(CaptureTest, ARefillThreadStuckInADeviceCallNeverBlocksTheWindow) {
  vsa::SetVirtualWaveSettings(vsa::VirtualWaveSettings{4.0, 0, 0, -1});
  vsa::SetCaptureStopWait(100);
  ASSERT_EQ(vsa::StartCapture(), 1);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_CAPTURE_DATA, 1));
  vsa::StallOpenVirtualDevices(1);
  const size_t before = MessageRecorder::Get().Count(vsa::UM_CAPTURE_DATA);
  ASSERT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_CAPTURE_DATA, before + 1));
  vsa::SleepMs(50);
  vsa_test::MustReturn("StopCapture", [] { vsa::StopCapture(); });
  EXPECT_EQ(vsa::VirtualOpenDevices(), 1) << "the stuck device is left to its thread";
  EXPECT_EQ(vsa::CaptureDeviceHeld(), 1);

  MessageRecorder::Get().Clear();
  int started = -1;
  vsa_test::MustReturn("StartCapture", [&] { started = vsa::StartCapture(); });
  EXPECT_EQ(started, 0);
  EXPECT_EQ(MessageRecorder::Get().Boxes(), std::vector<std::string>{"Wave Device: Device is still in use!"});
  // Playback neither.
  std::vector<uint8_t> tone(8820, 0x11);
  const std::string path = vsa_test::ScratchPath("held-capture.wav");
  ASSERT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(1, 2, 44100, 16, tone)));
  ASSERT_EQ(vsa::OpenPlayback(path.c_str(), kWindow), 1);
  vsa_test::MustReturn("StartPlayback", [&] { started = vsa::StartPlayback(); });
  EXPECT_EQ(started, 0);
  EXPECT_EQ(vsa::ClosePlayback(), 1);
  EXPECT_EQ(vsa::VirtualOpenDevices(), 1);

  vsa::StallOpenVirtualDevices(0);
  for (int i = 0; i < 300 && vsa::VirtualOpenDevices() != 0; ++i) {
    vsa::SleepMs(10);
    vsa::StopCapture();
  }
  EXPECT_EQ(vsa::VirtualOpenDevices(), 0);
  EXPECT_EQ(vsa::CaptureDeviceHeld(), 0);
  MessageRecorder::Get().Clear();
  ASSERT_EQ(vsa::StartCapture(), 1);
  EXPECT_TRUE(MessageRecorder::Get().WaitForCount(vsa::UM_CAPTURE_DATA, 1));
  vsa::StopCapture();
  vsa::SetCaptureStopWait(0);
}
