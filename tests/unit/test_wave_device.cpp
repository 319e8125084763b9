// The virtual wave device keeps winmm's rules, which playback and capture rely on.
#include "platform/wave_device.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tests/unit/message_recorder.h"

namespace {

// Drives the virtual wave device through open, prepare, queue, start, stop, reset and close, and
// checks what it reports through its callback. Record copies each message into one mutex-guarded
// list, which the tests read through Events and CountOf. The fixture selects the virtual backend,
// empties that list and fills three 800-byte buffers before each test, then goes back to the
// system backend. A buffer must be prepared before it is queued, and must come back before it can
// be unprepared or its device closed.
struct Event {
  uint32_t message;
  vsa::WaveBuffer* buffer;
  uint32_t recorded;
  uint32_t flags;
};

std::mutex eventsMutex;
std::vector<Event> events;

void Record(vsa::WaveDevice*, uint32_t message, intptr_t user, vsa::WaveBuffer* buffer) {
  std::lock_guard<std::mutex> lock(eventsMutex);
  EXPECT_EQ(user, 77);
  // The buffer's fields are copied now because they can change after the callback; a message
  // without a buffer is stored with zeros.
  events.push_back(Event{message, buffer, buffer ? buffer->recorded : 0, buffer ? buffer->flags : 0});
}

// Returns a copy, so callers can walk it while Record keeps appending. The mutex is not recursive,
// so don't call this while holding it.
std::vector<Event> Events() {
  std::lock_guard<std::mutex> lock(eventsMutex);
  return events;
}

size_t CountOf(uint32_t message) {
  size_t n = 0;
  for (const Event& e : Events()) n += e.message == message;
  return n;
}

vsa::WaveFormat Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  vsa::WaveFormat f = {};
  f.formatTag = tag;
  f.channels = channels;
  f.sampleRate = rate;
  f.bitsPerSample = bits;
  // Multiplying before dividing matters for odd widths: 2 channels of 12 bits give 24 / 8 = 3,
  // where 12 / 8 first would give 2.
  f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.bytesPerSecond = f.blockAlign * rate;
  return f;
}

class WaveDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vsa::SelectWaveBackend(vsa::WAVE_BACKEND_VIRTUAL);
    vsa::ResetVirtualWave();
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.clear();
    for (int i = 0; i < 3; ++i) {
      vsa::ClearWaveBuffer(&buffers_[i]);
      // The fills 0x10, 0x20 and 0x30 differ, so the played bytes reveal the order of the buffers.
      data_[i].assign(800, static_cast<uint8_t>(0x10 * (i + 1)));
      buffers_[i].data = data_[i].data();
      buffers_[i].length = 800;
    }
  }
  void TearDown() override {
    vsa::ResetVirtualWave();
    // Holds even after a test that stopped at a failed ASSERT with its device still open.
    EXPECT_EQ(vsa::VirtualOpenDevices(), 0);
    vsa::SelectWaveBackend(vsa::WAVE_BACKEND_SYSTEM);
  }
  vsa::WaveBuffer buffers_[3];
  std::vector<uint8_t> data_[3];
};

TEST_F(WaveDeviceTest, OutputHandsBuffersBackInOrderAndCloseWaitsForThem) {
  vsa::WaveFormat f = Format(1, 1, 8000, 8);
  vsa::WaveDevice* d = vsa::WaveOpen(vsa::WAVE_OUTPUT, vsa::WAVE_MAPPER_ID, &f, Record, 77);
  ASSERT_NE(d, nullptr);
  // Holding keeps all three buffers queued, so the refusals below don't race with playback.
  vsa::HoldVirtualWave(1);
  EXPECT_EQ(vsa::WaveQueue(d, &buffers_[0]), 0);      // not prepared
  EXPECT_EQ(vsa::WaveUnprepare(d, &buffers_[0]), 1);  // never prepared: harmless
  for (vsa::WaveBuffer& b : buffers_) {
    ASSERT_EQ(vsa::WavePrepare(d, &b), 1);
    ASSERT_EQ(vsa::WaveQueue(d, &b), 1);
  }
  EXPECT_EQ(vsa::WaveQueue(d, &buffers_[1]), 0);      // already queued
  EXPECT_EQ(vsa::WaveUnprepare(d, &buffers_[1]), 0);  // still playing
  EXPECT_EQ(vsa::WaveClose(d), 0);                    // still playing
  EXPECT_EQ(vsa::VirtualOpenDevices(), 1);

  vsa::HoldVirtualWave(0);
  ASSERT_TRUE(vsa_test::WaitUntil([] { return CountOf(vsa::WAVE_OUT_DONE) == 3; }));
  ASSERT_EQ(vsa::WaveClose(d), 1);
  std::vector<Event> e = Events();
  // One opened, three done and one closed message.
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].message, vsa::WAVE_OUT_OPENED);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(e[1 + i].message, vsa::WAVE_OUT_DONE);
    EXPECT_EQ(e[1 + i].buffer, &buffers_[i]);
    // The flags were captured inside the callback, so a buffer must already be marked done and out
    // of the queue when it is reported.
    EXPECT_EQ(e[1 + i].flags & (vsa::WAVE_BUFFER_DONE | vsa::WAVE_BUFFER_INQUEUE), vsa::WAVE_BUFFER_DONE);
  }
  EXPECT_EQ(e[4].message, vsa::WAVE_OUT_CLOSED);
  std::vector<uint8_t> want;
  for (auto& d : data_) want.insert(want.end(), d.begin(), d.end());
  EXPECT_TRUE(vsa::VirtualPlayedBytes() == want);
}

TEST_F(WaveDeviceTest, ResetHandsBackEveryQueuedBufferBeforeReturning) {
  vsa::WaveFormat f = Format(1, 1, 8000, 8);
  for (vsa::WaveDirection dir : {vsa::WAVE_OUTPUT, vsa::WAVE_INPUT}) {
    SCOPED_TRACE(dir);
    {
      // The lock must end with this scope: opening the device calls Record, which takes the same
      // mutex.
      std::lock_guard<std::mutex> lock(eventsMutex);
      events.clear();
    }
    vsa::HoldVirtualWave(1);
    vsa::WaveDevice* d = vsa::WaveOpen(dir, vsa::WAVE_MAPPER_ID, &f, Record, 77);
    ASSERT_NE(d, nullptr);
    for (vsa::WaveBuffer& b : buffers_) {
      ASSERT_EQ(vsa::WavePrepare(d, &b), 1);
      ASSERT_EQ(vsa::WaveQueue(d, &b), 1);
    }
    if (dir == vsa::WAVE_INPUT) {
      ASSERT_EQ(vsa::WaveStart(d), 1);
    }
    EXPECT_EQ(vsa::VirtualQueuedBuffers(), 3);
    ASSERT_EQ(vsa::WaveReset(d), 1);
    // No waiting: every buffer is back by the time the reset returns.
    uint32_t done = dir == vsa::WAVE_OUTPUT ? vsa::WAVE_OUT_DONE : vsa::WAVE_IN_DATA;
    std::vector<vsa::WaveBuffer*> back;
    for (const Event& e : Events())
      if (e.message == done) {
        back.push_back(e.buffer);
        // The hold was in place before the device opened, so even a started input has captured
        // nothing.
        EXPECT_EQ(e.recorded, 0u);
      }
    EXPECT_EQ(back, (std::vector<vsa::WaveBuffer*>{&buffers_[0], &buffers_[1], &buffers_[2]}));
    EXPECT_EQ(vsa::VirtualQueuedBuffers(), 0);
    for (vsa::WaveBuffer& b : buffers_) EXPECT_EQ(vsa::WaveUnprepare(d, &b), 1);
    EXPECT_EQ(vsa::WaveClose(d), 1);
    vsa::HoldVirtualWave(0);
  }
  // Reset drops queued output instead of playing it.
  EXPECT_TRUE(vsa::VirtualPlayedBytes().empty());
}

TEST_F(WaveDeviceTest, InputStopReturnsThePartlyFilledBuffer) {
  std::vector<uint8_t> source(333);
  // The pattern lets the loop below check each captured byte; the input repeats its source, so
  // byte 333 is source[0] again.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
  vsa::SetVirtualInputSamples(source.data(), source.size());
  vsa::SetVirtualWaveSettings(vsa::VirtualWaveSettings{1.0, 0, 0, -1});
  vsa::WaveFormat f = Format(1, 1, 8000, 8);  // 800 bytes = 0.1 s per buffer
  vsa::WaveDevice* d = vsa::WaveOpen(vsa::WAVE_INPUT, vsa::WAVE_MAPPER_ID, &f, Record, 77);
  ASSERT_NE(d, nullptr);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(vsa::WavePrepare(d, &buffers_[i]), 1);
    ASSERT_EQ(vsa::WaveQueue(d, &buffers_[i]), 1);
  }
  vsa::SleepMs(30);
  EXPECT_EQ(CountOf(vsa::WAVE_IN_DATA), 0u);  // input opens stopped
  ASSERT_EQ(vsa::WaveStart(d), 1);
  // About 240 bytes at 8000 bytes per second, well short of the 800 that would fill the buffer.
  vsa::SleepMs(30);
  ASSERT_EQ(vsa::WaveStop(d), 1);
  std::vector<Event> e = Events();
  ASSERT_EQ(CountOf(vsa::WAVE_IN_DATA), 1u);
  // Refers into e, so it is valid only until e is assigned again below.
  const Event& part = e.back();
  EXPECT_EQ(part.buffer, &buffers_[0]);
  EXPECT_GT(part.recorded, 0u);
  EXPECT_LT(part.recorded, 800u);
  for (uint32_t i = 0; i < part.recorded; ++i) ASSERT_EQ(data_[0][i], source[i % source.size()]) << i;

  ASSERT_EQ(vsa::WaveReset(d), 1);  // the untouched buffer comes back empty
  e = Events();
  EXPECT_EQ(e.back().buffer, &buffers_[1]);
  EXPECT_EQ(e.back().recorded, 0u);
  EXPECT_EQ(vsa::WaveClose(d), 1);
}

TEST_F(WaveDeviceTest, PlainLayoutOnlyForUpToTwoChannelsOfSixteenBits) {
  struct Case {
    vsa::WaveFormat format;
    // Nonzero rewrites the format into the extensible layout before it is tried.
    int extensible;
    int want;
  };
  const Case cases[] = {
      {Format(1, 2, 44100, 16), 0, 1}, {Format(1, 1, 8000, 8), 0, 1},     {Format(1, 2, 44100, 24), 0, 0},
      {Format(1, 6, 48000, 16), 0, 0}, {Format(1, 6, 48000, 16), 1, 1},   {Format(1, 2, 96000, 24), 1, 1},
      {Format(3, 2, 48000, 32), 0, 0}, {Format(1, 2, 44100, 12), 0, 0},
  };
  for (const Case& c : cases) {
    vsa::WaveFormat f = c.format;
    if (c.extensible) {
      // The extensible tag moves the real sample format into subFormat, where 1 is PCM, and adds
      // 22 bytes after the basic fields.
      f.formatTag = 0xFFFE;
      f.extraSize = 22;
      f.validBits = f.bitsPerSample;
      // Two speaker bits are set even for the six-channel case, which is still accepted.
      f.channelMask = 3;
      f.subFormat = 1;
    }
    SCOPED_TRACE(testing::Message() << f.channels << " ch " << f.bitsPerSample << " bit tag " << f.formatTag);
    EXPECT_EQ(vsa::WaveQuery(vsa::WAVE_OUTPUT, vsa::WAVE_MAPPER_ID, &f), c.want);
    // The query asks about output and the open uses input, so both directions must give the same
    // verdict.
    vsa::WaveDevice* d = vsa::WaveOpen(vsa::WAVE_INPUT, vsa::WAVE_MAPPER_ID, &f, Record, 77);
    EXPECT_EQ(d != nullptr, c.want == 1);
    if (d) {
      EXPECT_EQ(vsa::WaveClose(d), 1);
    }
  }
}

}  // namespace
