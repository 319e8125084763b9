// The WMA plug-in's runtime-free half: block sizing, output checks, attribute values and
// the sample collection loop, with scripted fetches. (The runtime side is tested against
// our test wmvcore.dll in test_wma_plugin_win32.cpp.)
#include "formats/wma_plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace vsa;

namespace {

// The expected count comes from stepping up one by one, an independent check on the result. For
// 4096 bytes, 6 samples give 24576, which is short, and 7 give 28672.
TEST(WmaSizing, SamplesPerDecodeIsTheSmallestCountReaching25600Bytes) {
  for (uint32_t maxBytes : {1u, 3u, 4096u, 8191u, 12800u, 12801u, 25599u, 25600u, 25601u, 1u << 24, 0xFFFFFFFFu}) {
    SCOPED_TRACE(maxBytes);
    // The 64-bit type keeps the product from wrapping when maxBytes is 0xFFFFFFFF. Starting at 1
    // means sizes of 25600 and above expect a single sample.
    uint64_t want = 1;
    while (want * maxBytes < 25600) ++want;
    const uint32_t n = WmaSamplesPerDecode(maxBytes);
    EXPECT_EQ(n, want);
    EXPECT_GE(static_cast<uint64_t>(n) * maxBytes, 25600u);
  }
  EXPECT_EQ(WmaSamplesPerDecode(4096) * 4096u, 28672u);
  // Zero is tested apart from the list because the loop above would never end for it.
  EXPECT_EQ(WmaSamplesPerDecode(0), 0u);
}

TEST(WmaSizing, DurationFramesAndSeekTimes) {
  WmaInfo info;
  memset(&info, 0, sizeof info);
  // Durations count units of 100 ns. The frames come from the full duration, 123.456789 * 44100 =
  // 5444444.39 cut to 5444444, not from the 123 whole seconds, which would give 5424300.
  WmaSetDuration(1234567890ull, 44100, &info);  // 123.456789 s
  EXPECT_EQ(info.durationSeconds, 123u);
  EXPECT_EQ(info.totalFrames, 5444444u);
  WmaSetDuration(1234567890ull, 0, &info);
  EXPECT_EQ(info.durationSeconds, 123u);
  EXPECT_EQ(info.totalFrames, 0u);
  // Ten hours at 192 kHz: the frame count needs the 64-bit product.
  WmaSetDuration(360000000000ull, 192000, &info);
  // The result itself is also beyond 32 bits, whose largest value is 4294967295.
  EXPECT_EQ(info.totalFrames, 6912000000ull);

  uint64_t start = 1;
  EXPECT_EQ(WmaSeekStart(44100, 0, &start), 0) << "no rate, no seek";
  // The low word of this position is 44100, so the start is 44100 * 10000000 / 44100 = 10000000,
  // one second in units of 100 ns.
  ASSERT_EQ(WmaSeekStart(44100 + (uint64_t{1} << 32), 44100, &start), 1);
  EXPECT_EQ(start, 10000000u) << "only the low word of the position counts";
  // The largest low word times 10000000 is about 4.3e16, so the multiplication has to be done in
  // 64 bits before dividing by the rate. The result is 5368709118750.
  ASSERT_EQ(WmaSeekStart(0xFFFFFFFFu, 8000, &start), 1);
  EXPECT_EQ(start, 0xFFFFFFFFull * 10000000u / 8000);
}

TEST(WmaSizing, OutputsAWaveStreamCanCarry) {
  // In the accepted rows, extensible is 1 when there are more than two channels or more than 16
  // bits. Mono shares mask 3 with stereo, and six and eight channels share 0x3f.
  struct Case {
    uint16_t channels, bits;
    uint32_t rate;
    bool accepted;
    uint32_t extensible, mask;
  };
  const Case cases[] = {
      {1, 16, 44100, true, 0, 3},   {2, 16, 44100, true, 0, 3},   {2, 8, 22050, true, 0, 3},
      {2, 24, 48000, true, 1, 3},   {1, 32, 96000, true, 1, 3},   {6, 16, 48000, true, 1, 0x3f},
      {8, 24, 48000, true, 1, 0x3f}, {4, 16, 44100, false, 0, 0},  {3, 16, 44100, false, 0, 0},
      {0, 16, 44100, false, 0, 0},  {2, 0, 44100, false, 0, 0},   {2, 12, 44100, false, 0, 0},
      {2, 40, 44100, false, 0, 0},  {2, 16, 0, false, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.channels << " ch, " << k.bits << " bits, " << k.rate << " Hz");
    WmaInstance wma;
    memset(&wma, 0, sizeof wma);
    WmaWaveFormat f = {1, k.channels, k.rate, k.bits};
    ASSERT_EQ(WmaAcceptOutput(f, &wma), k.accepted ? 1 : 0);
    // The zeros for extensible and mask in refused rows are only fillers and are not compared.
    if (!k.accepted) continue;
    EXPECT_EQ(wma.extensible, k.extensible);
    EXPECT_EQ(wma.channelMask, k.mask);
    EXPECT_EQ(wma.channels, k.channels);
  }
}

TEST(WmaAttributes, NumbersNeedTheirTypeAndLength) {
  const uint8_t bytes[8] = {0x10, 0x20, 0x30, 0x40, 0x01, 0x02, 0x03, 0x04};
  uint32_t word = 0;
  uint64_t quad = 0;
  // The bytes are read lowest first, so 10 20 30 40 becomes 0x40302010.
  EXPECT_EQ(WmaAttributeDword(WMA_ATTR_DWORD, bytes, 4, &word), 1);
  EXPECT_EQ(word, 0x40302010u);
  EXPECT_EQ(WmaAttributeQword(WMA_ATTR_QWORD, bytes, 8, &quad), 1);
  EXPECT_EQ(quad, 0x0403020140302010ull);
  EXPECT_EQ(WmaAttributeBool(WMA_ATTR_BOOL, bytes, 4, &word), 1);
  // The four bytes hold 0x40302010, yet the answer is 1: a nonzero value is reduced to 1.
  EXPECT_EQ(word, 1u);
  // Each bad pair is wrong in just one respect, its type or its length, so neither check can hide
  // the absence of the other.
  struct Bad {
    uint32_t type, length;
  };
  for (const Bad& b : {Bad{WMA_ATTR_DWORD, 2}, Bad{WMA_ATTR_DWORD, 8}, Bad{WMA_ATTR_WORD, 4}, Bad{WMA_ATTR_STRING, 4}})
    EXPECT_EQ(WmaAttributeDword(b.type, bytes, b.length, &word), 0) << b.type << "/" << b.length;
  for (const Bad& b : {Bad{WMA_ATTR_QWORD, 4}, Bad{WMA_ATTR_QWORD, 0}, Bad{WMA_ATTR_DWORD, 8}, Bad{WMA_ATTR_BINARY, 8}})
    EXPECT_EQ(WmaAttributeQword(b.type, bytes, b.length, &quad), 0) << b.type << "/" << b.length;
  for (const Bad& b : {Bad{WMA_ATTR_BOOL, 2}, Bad{WMA_ATTR_DWORD, 4}})
    EXPECT_EQ(WmaAttributeBool(b.type, bytes, b.length, &word), 0) << b.type << "/" << b.length;
  EXPECT_EQ(WmaAttributeDword(WMA_ATTR_DWORD, nullptr, 4, &word), 0);
}

TEST(WmaAttributes, StringsEndAtTheirLengthOrFirstZeroUnit) {
  // "AB", then a zero unit, then "C"; one odd trailing byte.
  const uint8_t text[] = {'A', 0, 'B', 0, 0, 0, 'C', 0, 'D'};
  // Length counts bytes, while capacity and want count 16-bit units. Length 3 holds one whole unit
  // and drops the odd byte. Capacity 1 still yields one unit, so no place is kept back for a
  // terminator.
  struct Case {
    uint32_t length;
    size_t capacity, want;
  };
  for (const Case& k : {Case{9, 10, 2}, Case{4, 10, 2}, Case{3, 10, 1}, Case{1, 10, 0}, Case{9, 1, 1}}) {
    SCOPED_TRACE(k.length);
    uint16_t units[10] = {};
    EXPECT_EQ(WmaAttributeUnits(WMA_ATTR_STRING, text, k.length, units, k.capacity), k.want);
    if (k.want > 0) {
      EXPECT_EQ(units[0], 'A');
    }
  }
  uint16_t units[4];
  // The length would give two units here, so the 0 comes from the type alone.
  EXPECT_EQ(WmaAttributeUnits(WMA_ATTR_BINARY, text, 4, units, 4), 0u);
}

// A scripted runtime: each step is a fetch result and the sample length it offers.
struct Script {
  std::vector<std::pair<WmaFetchResult, uint32_t>> steps;
  size_t next = 0;
  uint32_t pauses = 0;
  uint32_t pausedMs = 0;
};
// The pause callback receives only milliseconds and no context, so it reaches the current script
// through this pointer. It must be set before each WmaCollect call.
Script* g_script;

WmaFetchResult ScriptedFetch(void* context, uint8_t* dest, uint32_t room, uint32_t* bytesOut) {
  Script* s = static_cast<Script*>(context);
  *bytesOut = 0;
  // A script that has run out reports the end of the stream, so a case needs no closing step.
  if (s->next >= s->steps.size()) return WMA_FETCH_END;
  const auto step = s->steps[s->next++];
  if (step.first != WMA_FETCH_SAMPLE) return step.first;
  const uint32_t copy = step.second < room ? step.second : room;
  memset(dest, static_cast<int>(s->next), copy);
  *bytesOut = copy;
  // A sample that is too long still delivers the part that fits, with its size in bytesOut.
  return step.second <= room ? WMA_FETCH_SAMPLE : WMA_FETCH_TOO_LONG;
}
void CountPause(uint32_t ms) {
  ++g_script->pauses;
  g_script->pausedMs += ms;
}

TEST(WmaCollect, GathersSamplesRetriesFailuresAndEnds) {
  struct Case {
    const char* label;
    std::vector<std::pair<WmaFetchResult, uint32_t>> steps;
    uint32_t block;
    int32_t result;
    uint32_t bytes, pauses;
  };
  const auto S = [](uint32_t n) { return std::make_pair(WMA_FETCH_SAMPLE, n); };
  const auto F = std::make_pair(WMA_FETCH_FAILED, 0u);
  std::vector<std::pair<WmaFetchResult, uint32_t>> failing(40, F);
  // Two runs of failures, each one short of the limit, are split by a good sample. Without a reset
  // of the count, the second run would end the stream.
  std::vector<std::pair<WmaFetchResult, uint32_t>> almost(WMA_FETCH_RETRIES - 1, F);
  almost.push_back(S(100));
  almost.insert(almost.end(), WMA_FETCH_RETRIES - 1, F);
  almost.push_back(S(100));
  almost.push_back(S(100));
  // An empty sample still counts as one of the three, hence 10 + 0 + 7 = 17 bytes with
  // DECODE_MORE. Endless failures pause one time fewer than the retry limit, as no pause follows
  // the last attempt.
  const Case cases[] = {
      {"three whole samples", {S(100), S(100), S(100), S(100)}, 300, DECODE_MORE, 300, 0},
      {"short samples", {S(10), S(0), S(7)}, 300, DECODE_MORE, 17, 0},
      {"end in the middle", {S(100)}, 300, DECODE_END, 100, 0},
      {"failures between samples", {F, S(100), F, F, S(100), S(100)}, 300, DECODE_MORE, 300, 3},
      {"failures that never stop", failing, 300, DECODE_END, 0, WMA_FETCH_RETRIES - 1},
      {"a success resets the count", almost, 300, DECODE_MORE, 300, 2 * (WMA_FETCH_RETRIES - 1)},
      // 146 bytes of room for 150 (frames of 4 bytes): whole frames only, and the call ends.
      {"too long keeps whole frames", {S(100), S(150), S(100)}, 246, DECODE_MORE, 244, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    Script script;
    script.steps = k.steps;
    g_script = &script;
    const uint32_t block = k.block;
    std::vector<uint8_t> buffer(block + 16, 0xEE);
    uint32_t got = 0xFFFFFFFF;
    // The 3 is the number of samples per call and the 4 is the frame size in bytes.
    EXPECT_EQ(WmaCollect(ScriptedFetch, &script, CountPause, buffer.data(), block, 3, 4, &got), k.result);
    EXPECT_EQ(got, k.bytes);
    EXPECT_EQ(script.pauses, k.pauses);
    EXPECT_EQ(script.pausedMs, k.pauses * WMA_FETCH_PAUSE_MS);
    // The 16 bytes after the block were filled with 0xEE and must still hold it.
    for (size_t i = block; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "written past the block";
  }
}

}  // namespace
