// Records the window messages the audio threads post, and the message boxes they show, so
// that tests can wait for them and check their order.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wave_device.h"

namespace vsa_test {

struct PostedMessage {
  intptr_t window;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

class MessageRecorder {
 public:
  static MessageRecorder& Get() {
    static MessageRecorder recorder;
    return recorder;
  }

  // Routes posts and message boxes here until Uninstall.
  void Install() {
    Clear();
    vsa::SetPostFunction(&MessageRecorder::Post);
    vsa::SetMessageBoxFunction(&MessageRecorder::Box);
  }
  void Uninstall() {
    vsa::SetPostFunction(nullptr);
    vsa::SetMessageBoxFunction(nullptr);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
    boxes_.clear();
  }

  std::vector<PostedMessage> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // "caption: text" of every box shown.
  std::vector<std::string> Boxes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }
  size_t Count(uint32_t message) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const PostedMessage& m : messages_) n += m.message == message;
    return n;
  }
  // Waits until at least `count` messages of that kind have arrived; false on timeout.
  bool WaitForCount(uint32_t message, size_t count, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      size_t n = 0;
      for (const PostedMessage& m : messages_) n += m.message == message;
      return n >= count;
    });
  }

 private:
  static int Post(intptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    MessageRecorder& r = Get();
    std::lock_guard<std::mutex> lock(r.mutex_);
    r.messages_.push_back(PostedMessage{window, message, wParam, lParam});
    r.changed_.notify_all();
    return 1;
  }
  static void Box(intptr_t, const char* text, const char* caption) {
    MessageRecorder& r = Get();
    std::lock_guard<std::mutex> lock(r.mutex_);
    r.boxes_.push_back(std::string(caption) + ": " + text);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PostedMessage> messages_;
  std::vector<std::string> boxes_;
};

// Polls a condition every millisecond; false when it did not come true in time.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    vsa::SleepMs(1);
  }
  return true;
}

}  // namespace vsa_test
