// The position scroll bar's rules, kept free of Win32 so the unit tests can reach them. A
// scroll bar counts in 32-bit signed units; a file of more frames than that is mapped
// onto it, several frames to a unit, while the window keeps the frame itself in 64 bits.
#pragma once
#include <cstdint>
#include <cstdio>

namespace vsa {

const uint64_t kPositionBarMostUnit = 0x7FFFFFFF;

struct PositionBar {
  uint64_t highestFrame;   // the last frame the bar reaches: total - 256, at least 0
  uint64_t framesPerUnit;  // 1 unless the file has more frames than the bar has units
  int32_t highestUnit;     // the bar's range is 0 .. highestUnit
};

inline PositionBar MakePositionBar(uint64_t totalFrames) {
  PositionBar bar;
  bar.highestFrame = totalFrames > 256 ? totalFrames - 256 : 0;
  bar.framesPerUnit = bar.highestFrame <= kPositionBarMostUnit
                          ? 1
                          : (bar.highestFrame + kPositionBarMostUnit - 1) / kPositionBarMostUnit;
  // Rounded up, so that the last unit is the last frame.
  bar.highestUnit = static_cast<int32_t>((bar.highestFrame + bar.framesPerUnit - 1) / bar.framesPerUnit);
  return bar;
}

inline int32_t BarUnitOfFrame(const PositionBar& bar, uint64_t frame) {
  if (frame >= bar.highestFrame) return bar.highestUnit;
  return static_cast<int32_t>(frame / bar.framesPerUnit);
}

inline uint64_t FrameOfBarUnit(const PositionBar& bar, int64_t unit) {
  if (unit <= 0) return 0;
  if (unit >= bar.highestUnit) return bar.highestFrame;
  return static_cast<uint64_t>(unit) * bar.framesPerUnit;
}

// The frame delta frames away from frame, kept on the bar.
inline uint64_t MoveOnBar(const PositionBar& bar, uint64_t frame, int64_t delta) {
  if (delta < 0) {
    const uint64_t back = static_cast<uint64_t>(-(delta + 1)) + 1;  // no overflow at INT64_MIN
    frame = back >= frame ? 0 : frame - back;
  } else {
    const uint64_t ahead = static_cast<uint64_t>(delta);
    frame = ahead >= bar.highestFrame || frame >= bar.highestFrame - ahead ? bar.highestFrame : frame + ahead;
  }
  return frame > bar.highestFrame ? bar.highestFrame : frame;
}

// The sample line: the first analysed frame and the file's frames, whole.
inline void FormatSampleLine(char* text, size_t size, uint64_t position, uint64_t totalFrames) {
  char now[24];
  snprintf(now, sizeof now, "%llu", static_cast<unsigned long long>(position));
  snprintf(text, size, "サンプル位置  %8s / %llu", now, static_cast<unsigned long long>(totalFrames));
}

}  // namespace vsa
