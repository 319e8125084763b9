// The virtual wave devices: output plays into memory, input records from given samples,
// each device on its own thread, paced at real time, faster, or as fast as possible.
// They keep winmm's rules: buffers come back in queue order through the callback on the
// device thread, a reset hands back every queued buffer before it returns, a stop of the
// input hands back the partly filled buffer, and a close fails while buffers are queued.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/wave_device.h"
#include "platform/wave_device_backend.h"

namespace vsa {

namespace {

typedef std::chrono::steady_clock Clock;

struct VirtualDevice {
  WaveDevice base;  // must come first
  WaveDirection direction;
  WaveFormat format;
  WaveCallback callback;
  intptr_t user;
  std::condition_variable wake;
  std::thread thread;
  std::deque<WaveBuffer*> queue;  // front = the buffer being played or filled
  uint32_t frontDone;             // bytes of the front buffer already played / recorded
  bool running;                   // output: not paused; input: recording
  bool closing;
  bool chunkPending;              // a paced chunk is waiting for its deadline
  Clock::time_point chunkDue;
  unsigned resetAsked, resetDone;
  unsigned stopAsked, stopDone;
  int queuedCount;                // successful queue calls, for failQueueAfter
  // Every call on the device holds this, as a driver holds its own lock; a prepare stuck
  // by StallOpenVirtualDevices keeps holding it.
  std::mutex callLock;
  std::atomic<int> stuck{0};
};

// Everything below is guarded by the one mutex.
struct VirtualState {
  std::mutex mutex;
  VirtualWaveSettings settings{0.0, 0, 0, -1};
  int hold = 0;
  std::vector<uint8_t> played;
  std::vector<uint8_t> inputSamples;
  size_t inputPos = 0;
  WaveFormat lastFormat[2] = {};
  std::vector<VirtualDevice*> devices;
};

VirtualState& State() {
  static VirtualState state;
  return state;
}

VirtualDevice* Dev(WaveDevice* device) { return reinterpret_cast<VirtualDevice*>(device); }

void WakeAll(VirtualState& s) {
  for (VirtualDevice* d : s.devices) d->wake.notify_all();
}

// The formats a typical sound card driver takes: plain layout for up to two channels of
// 8 or 16 bits, the extensible layout for anything wider.
int FormatAcceptable(const WaveFormat* f) {
  if (f->channels == 0 || f->channels > 8) return 0;
  if (f->sampleRate < 1000 || f->sampleRate > 384000) return 0;
  uint32_t bits = f->bitsPerSample;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0;
  if (f->blockAlign != f->channels * bits / 8) return 0;
  if (f->bytesPerSecond != f->blockAlign * f->sampleRate) return 0;
  uint32_t kind;
  if (f->formatTag == WAVE_TAG_EXTENSIBLE) {
    if (f->extraSize != 22 || f->validBits == 0 || f->validBits > bits) return 0;
    kind = f->subFormat;
  } else {
    if (f->channels > 2 || bits > 16) return 0;
    kind = f->formatTag;
  }
  if (kind == WAVE_TAG_FLOAT) return bits == 32;
  return kind == WAVE_TAG_PCM;
}

// Hands a buffer back: called with the lock held, releases it around the callback. The
// buffer may be freed by its owner as soon as the callback has run.
void GiveBack(std::unique_lock<std::mutex>& lock, VirtualDevice* d, WaveBuffer* b, uint32_t recorded) {
  b->flags = (b->flags & ~WAVE_BUFFER_INQUEUE) | WAVE_BUFFER_DONE;
  if (d->direction == WAVE_INPUT) b->recorded = recorded;
  uint32_t message = d->direction == WAVE_OUTPUT ? WAVE_OUT_DONE : WAVE_IN_DATA;
  lock.unlock();
  if (d->callback) d->callback(&d->base, message, d->user, b);
  lock.lock();
}

void Announce(std::unique_lock<std::mutex>& lock, VirtualDevice* d, uint32_t message) {
  lock.unlock();
  if (d->callback) d->callback(&d->base, message, d->user, nullptr);
  lock.lock();
}

void DeviceThread(VirtualDevice* d) {
  VirtualState& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  Announce(lock, d, d->direction == WAVE_OUTPUT ? WAVE_OUT_OPENED : WAVE_IN_OPENED);
  for (;;) {
    if (d->resetAsked != d->resetDone) {
      if (d->direction == WAVE_INPUT) d->running = false;
      std::deque<WaveBuffer*> all;
      all.swap(d->queue);
      uint32_t partial = d->frontDone;
      d->frontDone = 0;
      d->chunkPending = false;
      bool first = true;
      for (WaveBuffer* b : all) {
        GiveBack(lock, d, b, first ? partial : 0);
        first = false;
      }
      d->resetDone = d->resetAsked;
      d->wake.notify_all();
      continue;
    }
    if (d->stopAsked != d->stopDone) {
      d->running = false;
      d->chunkPending = false;
      if (!d->queue.empty() && d->frontDone > 0) {
        WaveBuffer* b = d->queue.front();
        d->queue.pop_front();
        uint32_t partial = d->frontDone;
        d->frontDone = 0;
        GiveBack(lock, d, b, partial);
      }
      d->stopDone = d->stopAsked;
      d->wake.notify_all();
      continue;
    }
    if (d->closing) break;
    if (!d->running || s.hold || d->queue.empty()) {
      d->chunkPending = false;
      d->wake.wait(lock);
      continue;
    }
    WaveBuffer* b = d->queue.front();
    uint32_t left = b->length - d->frontDone;
    uint32_t chunk = left;
    double speed = s.settings.speed;
    if (speed > 0) {
      // Ten milliseconds of sound per step, each step due at its real (or scaled) time.
      uint32_t step = std::max<uint32_t>(1, d->format.sampleRate / 100) * std::max<uint32_t>(1, d->format.blockAlign);
      chunk = std::min(left, step);
      if (!d->chunkPending) {
        double seconds = static_cast<double>(chunk) / std::max<uint32_t>(1, d->format.bytesPerSecond) / speed;
        d->chunkDue = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        d->chunkPending = true;
      }
      if (Clock::now() < d->chunkDue) {
        d->wake.wait_until(lock, d->chunkDue);
        continue;
      }
      d->chunkPending = false;
    }
    uint8_t* bytes = static_cast<uint8_t*>(b->data);
    if (d->direction == WAVE_OUTPUT) {
      s.played.insert(s.played.end(), bytes + d->frontDone, bytes + d->frontDone + chunk);
    } else if (s.inputSamples.empty()) {
      memset(bytes + d->frontDone, 0, chunk);
    } else {
      for (uint32_t i = 0; i < chunk; ++i) {
        bytes[d->frontDone + i] = s.inputSamples[s.inputPos];
        if (++s.inputPos == s.inputSamples.size()) s.inputPos = 0;
      }
    }
    d->frontDone += chunk;
    if (d->frontDone == b->length) {
      d->queue.pop_front();
      d->frontDone = 0;
      GiveBack(lock, d, b, b->length);
    }
  }
  Announce(lock, d, d->direction == WAVE_OUTPUT ? WAVE_OUT_CLOSED : WAVE_IN_CLOSED);
}

int VirtualQuery(WaveDirection, uint32_t, const WaveFormat* format) {
  VirtualState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.settings.refuseQuery) return 0;
  return FormatAcceptable(format);
}

WaveDevice* VirtualOpen(WaveDirection direction, uint32_t, const WaveFormat* format, WaveCallback callback,
                        intptr_t user) {
  VirtualState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.settings.refuseOpen || !FormatAcceptable(format)) return nullptr;
  VirtualDevice* d = new VirtualDevice();
  d->base.backend = VirtualWaveBackend();
  d->direction = direction;
  d->format = *format;
  d->callback = callback;
  d->user = user;
  d->frontDone = 0;
  d->running = direction == WAVE_OUTPUT;
  d->closing = false;
  d->chunkPending = false;
  d->resetAsked = d->resetDone = 0;
  d->stopAsked = d->stopDone = 0;
  d->queuedCount = 0;
  s.lastFormat[direction] = *format;
  s.devices.push_back(d);
  d->thread = std::thread(DeviceThread, d);
  return &d->base;
}

// Set by StallVirtualWave: prepare calls wait (holding no lock) until it is cleared.
std::atomic<int> g_stall{0};

int VirtualPrepare(WaveDevice* device, WaveBuffer* buffer) {
  while (g_stall.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  VirtualDevice* d = Dev(device);
  std::lock_guard<std::mutex> call(d->callLock);
  while (d->stuck.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard<std::mutex> lock(State().mutex);
  if (!buffer->data && buffer->length) return 0;
  buffer->flags |= WAVE_BUFFER_PREPARED;
  return 1;
}

int VirtualUnprepare(WaveDevice* device, WaveBuffer* buffer) {
  std::lock_guard<std::mutex> call(Dev(device)->callLock);
  std::lock_guard<std::mutex> lock(State().mutex);
  if (buffer->flags & WAVE_BUFFER_INQUEUE) return 0;
  buffer->flags &= ~WAVE_BUFFER_PREPARED;
  return 1;
}

int VirtualQueue(WaveDevice* device, WaveBuffer* buffer) {
  VirtualState& s = State();
  VirtualDevice* d = Dev(device);
  std::lock_guard<std::mutex> call(d->callLock);
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!(buffer->flags & WAVE_BUFFER_PREPARED) || (buffer->flags & WAVE_BUFFER_INQUEUE)) return 0;
  if (s.settings.failQueueAfter >= 0 && d->queuedCount >= s.settings.failQueueAfter) return 0;
  d->queuedCount++;
  buffer->flags = (buffer->flags & ~WAVE_BUFFER_DONE) | WAVE_BUFFER_INQUEUE;
  buffer->recorded = 0;
  d->queue.push_back(buffer);
  d->wake.notify_all();
  return 1;
}

int VirtualStart(WaveDevice* device) {
  std::lock_guard<std::mutex> call(Dev(device)->callLock);
  std::lock_guard<std::mutex> lock(State().mutex);
  Dev(device)->running = true;
  Dev(device)->wake.notify_all();
  return 1;
}

int VirtualStop(WaveDevice* device) {
  VirtualDevice* d = Dev(device);
  std::lock_guard<std::mutex> call(d->callLock);
  std::unique_lock<std::mutex> lock(State().mutex);
  if (d->direction == WAVE_OUTPUT) {
    d->running = false;
    d->wake.notify_all();
    return 1;
  }
  unsigned ticket = ++d->stopAsked;
  d->wake.notify_all();
  d->wake.wait(lock, [&] { return static_cast<int>(d->stopDone - ticket) >= 0; });
  return 1;
}

int VirtualReset(WaveDevice* device) {
  VirtualDevice* d = Dev(device);
  std::lock_guard<std::mutex> call(d->callLock);
  std::unique_lock<std::mutex> lock(State().mutex);
  unsigned ticket = ++d->resetAsked;
  d->wake.notify_all();
  d->wake.wait(lock, [&] { return static_cast<int>(d->resetDone - ticket) >= 0; });
  return 1;
}

int VirtualClose(WaveDevice* device) {
  VirtualState& s = State();
  VirtualDevice* d = Dev(device);
  std::unique_lock<std::mutex> call(d->callLock);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!d->queue.empty()) return 0;  // still playing / recording into buffers
    d->closing = true;
    d->wake.notify_all();
  }
  d->thread.join();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.devices.erase(std::remove(s.devices.begin(), s.devices.end(), d), s.devices.end());
  }
  call.unlock();
  delete d;
  return 1;
}

const WaveBackend kVirtualBackend = {VirtualQuery, VirtualOpen,  VirtualPrepare, VirtualUnprepare, VirtualQueue,
                                     VirtualStart, VirtualStop,  VirtualReset,   VirtualClose};

}  // namespace

const WaveBackend* VirtualWaveBackend() { return &kVirtualBackend; }

void ResetVirtualWave() {
  VirtualState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.settings = VirtualWaveSettings{0.0, 0, 0, -1};
  s.hold = 0;
  s.played.clear();
  s.inputSamples.clear();
  s.inputPos = 0;
  s.lastFormat[0] = s.lastFormat[1] = WaveFormat();
  for (VirtualDevice* d : s.devices) d->stuck.store(0);
  WakeAll(s);
}

void SetVirtualWaveSettings(const VirtualWaveSettings& settings) {
  VirtualState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.settings = settings;
  WakeAll(s);
}

void StallVirtualWave(int stall) { g_stall.store(stall); }

void StallOpenVirtualDevices(int stall) {
  VirtualState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (VirtualDevice* d : s.devices) d->stuck.store(stall);
}

void HoldVirtualWave(int hold) {
  VirtualState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.hold = hold;
  WakeAll(s);
}

void SetVirtualInputSamples(const void* data, size_t bytes) {
  VirtualState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  s.inputSamples.assign(p, p + (p ? bytes : 0));
  s.inputPos = 0;
}

std::vector<uint8_t> VirtualPlayedBytes() {
  VirtualState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.played;
}

WaveFormat VirtualLastFormat(WaveDirection direction) {
  VirtualState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.lastFormat[direction];
}

int VirtualOpenDevices() {
  VirtualState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<int>(s.devices.size());
}

int VirtualQueuedBuffers() {
  VirtualState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  size_t n = 0;
  for (VirtualDevice* d : s.devices) n += d->queue.size();
  return static_cast<int>(n);
}

}  // namespace vsa
