// The sample source switch: a file through the WAVE reader, or the live capture.
#include "audio/sample_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "audio/playback.h"
#include "platform/wave_device.h"
#include "tests/unit/message_recorder.h"
#include "tests/unit/test_util.h"

using namespace vsa;

namespace {

// Values count up from `first` and wrap at 256, so in a short buffer the value tells the position:
// in Bytes(64) the byte at offset 12 is 13.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

class SampleSourceTest : public ::testing::Test {
 protected:
  // The reset must come first: TearDown closes the reader even when a test stopped before opening
  // anything, and the close needs defined fields to look at.
  void SetUp() override { ResetWaveFile(&r); }
  void TearDown() override { CloseWaveFile(&r); }

  void ExpectClosed() {
    EXPECT_EQ(r.file, kInvalidFile);
    EXPECT_EQ(r.channels, 0);
    EXPECT_EQ(r.blockAlign, 0u);
    EXPECT_EQ(r.dataSize, 0u);
    EXPECT_EQ(r.dataOffset, 0u);
    EXPECT_EQ(r.sampleRate, 0u);
    EXPECT_EQ(r.position, 0u);
  }

  WaveFileReader r;
  std::string path;
};

TEST_F(SampleSourceTest, SourceSwitchFollowsTheFile) {
  const std::vector<uint8_t> data = Bytes(64);
  path = vsa_test::ScratchPath("wr_source.wav");
  ASSERT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(1, 2, 44100, 16, data)));
  ASSERT_EQ(SourceKind(), SOURCE_NONE);
  ASSERT_TRUE(SourceOpen(&r, path.c_str()));
  EXPECT_EQ(SourceKind(), SOURCE_FILE);
  // The position is given in frames and answered in bytes: two channels of 16 bits make 4 bytes a
  // frame, so frame 3 lies at byte 12.
  EXPECT_EQ(SourceSeek(&r, 3), 12u);
  uint8_t buf[4];
  EXPECT_EQ(SourceRead(&r, buf, 4), 4u);
  EXPECT_EQ(0, memcmp(buf, data.data() + 12, 4));
  // Opening again without a close first releases the earlier file (on Windows it could
  // not be rewritten otherwise).
  const std::string second = vsa_test::ScratchPath("wr_source2.wav");
  ASSERT_TRUE(vsa_test::WriteBytes(second, vsa_test::MakeWave(1, 1, 22050, 8, data)));
  ASSERT_TRUE(SourceOpen(&r, second.c_str()));
  EXPECT_EQ(SourceKind(), SOURCE_FILE);
  EXPECT_EQ(r.sampleRate, 22050u);
  EXPECT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(1, 2, 44100, 16, data)));
  SourceClose(&r);
  EXPECT_EQ(SourceKind(), SOURCE_NONE);
  ExpectClosed();
  // A failed open leaves the switch closed.
  EXPECT_FALSE(SourceOpen(&r, vsa_test::ScratchPath("missing.wav").c_str()));
  EXPECT_EQ(SourceKind(), SOURCE_NONE);
}

// Live input through the virtual wave input device.
class LiveSourceTest : public SampleSourceTest {
 protected:
  // The virtual backend, the lock and the window are all in place before a test opens the live
  // source. The window is the one the capture's messages go to, where the recorder can count them.
  void SetUp() override {
    SampleSourceTest::SetUp();
    SelectWaveBackend(WAVE_BACKEND_VIRTUAL);
    ResetVirtualWave();
    vsa_test::MessageRecorder::Get().Install();
    InitCaptureLock();
    SetCaptureWindow(0x7C0);
    pattern.resize(999);  // not a divisor of a block: every block starts elsewhere
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
    SetVirtualInputSamples(pattern.data(), pattern.size());
  }
  // The hold is lifted before the close. The device count is checked after the close and before
  // the reset, so a device left open by a test is still there to be counted. Tests may have closed
  // the source already, so a second close has to be harmless.
  void TearDown() override {
    HoldVirtualWave(0);
    SourceClose(&r);
    EXPECT_EQ(VirtualOpenDevices(), 0);
    DeleteCaptureLock();
    SetCaptureWindow(0);
    vsa_test::MessageRecorder::Get().Uninstall();
    ResetVirtualWave();
    SelectWaveBackend(WAVE_BACKEND_SYSTEM);
    SampleSourceTest::TearDown();
  }
  std::vector<uint8_t> pattern;
};

TEST_F(LiveSourceTest, LooksLikeOneSecondOfStereoAndReadsWholeBlocks) {
  ASSERT_TRUE(SourceOpen(&r, nullptr));
  EXPECT_EQ(SourceKind(), SOURCE_LIVE);
  EXPECT_EQ(r.file, kInvalidFile);
  EXPECT_EQ(r.sampleRate, 44100u);
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(r.blockAlign, 4u);
  EXPECT_EQ(r.bitsPerSample, 16);
  EXPECT_EQ(r.formatTag, 1u);
  EXPECT_EQ(r.sampleKind, 1u);
  EXPECT_EQ(r.dataOffset, 0u);
  EXPECT_EQ(r.dataSize, 176400u);
  // Live input has no positions to go to: the seek answers 0 whatever frame is asked for.
  EXPECT_EQ(SourceSeek(&r, 100), 0u);
  // Two blocks must have arrived before the reads below, because a read on an empty queue returns
  // 0 instead of waiting.
  ASSERT_TRUE(vsa_test::MessageRecorder::Get().WaitForCount(UM_CAPTURE_DATA, 2));
  // Each read takes one block; the part of it beyond the request is dropped.
  std::vector<uint8_t> buf(16384);
  // Blocks start 44100 bytes apart in the input, so the second begins at pattern index 44100 % 999
  // = 144. Had the rest of the first block been kept, the second read would begin at 16384 % 999 =
  // 400 and fail at once.
  for (size_t block = 0; block < 2; ++block) {
    ASSERT_EQ(SourceRead(&r, buf.data(), 16384), 16384u);
    for (size_t i = 0; i < 16384; i += 997)
      ASSERT_EQ(buf[i], pattern[(block * 44100 + i) % pattern.size()]) << block << " " << i;
  }
  SourceClose(&r);
  EXPECT_EQ(SourceKind(), SOURCE_NONE);
  EXPECT_EQ(VirtualOpenDevices(), 0);
  ExpectClosed();
  EXPECT_EQ(SourceRead(&r, buf.data(), 16384), 0u);
}

TEST_F(LiveSourceTest, EmptyQueueReadsNothingAndRefusedDeviceKeepsSwitchClosed) {
  // While the device is held no block comes in, so the queue stays empty and the read must return
  // 0 at once.
  HoldVirtualWave(1);
  ASSERT_TRUE(SourceOpen(&r, nullptr));
  uint8_t buf[64];
  EXPECT_EQ(SourceRead(&r, buf, sizeof buf), 0u);
  SourceClose(&r);

  VirtualWaveSettings refuse = {0.0, 0, 1, -1};
  SetVirtualWaveSettings(refuse);
  EXPECT_FALSE(SourceOpen(&r, nullptr));
  EXPECT_EQ(SourceKind(), SOURCE_NONE);
  // The refusal is reported to the user once: a single message box, not one per step that failed.
  EXPECT_EQ(vsa_test::MessageRecorder::Get().Boxes().size(), 1u);
}

}  // namespace
