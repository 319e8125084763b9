// Playback: a worker thread keeps up to ten tenth-second buffers of the file queued at the
// default wave output device; the device callback reports each played buffer's end frame.
#include "audio/playback.h"

#include <atomic>
#include <cstdlib>

#include "audio/capture.h"
#include "audio/wave_reader.h"
#include "platform/platform.h"
#include "platform/wave_device.h"

namespace vsa {

namespace {

const int kBufferCount = 10;
// Far above any real format (384 kHz, 8 channels of 32 bits is 1.2 MB); a header that asks
// for more is not a playable file.
const uint64_t kMaxBufferBytes = 16u << 20;
const uint32_t kStopWaitMs = 5000;
std::atomic<uint32_t> g_stopWaitMs{kStopWaitMs};

struct PlaybackState {
  WaveFileReader reader;             // read by the worker only while it runs
  WaveBuffer buffers[kBufferCount];  // user word: 1 while queued at the device, 0 when free
  uint32_t reachedFrame[kBufferCount];  // frame index at the end of each queued buffer
  uint32_t bufferBytes;              // (sampleRate / 10) * blockAlign
  WaveDevice* device;                // open while playing; the worker closes it at the end
  ThreadHandle worker;
  std::atomic<int> loaded;
  std::atomic<int> playing;
  std::atomic<int> alive;            // the worker has not yet ended
  std::atomic<intptr_t> window;      // target of UM_PLAYBACK_POS / UM_PLAYBACK_END
  PlaybackState* nextAbandoned;      // list link while abandoned
};

// The worker and the device callback get their record as an argument, never through
// State(): a record whose worker would not stop is abandoned (kept, with its buffers,
// reader and device, for as long as that thread may use them) and a fresh one takes over.
PlaybackState* g_state = nullptr;
PlaybackState* g_abandoned = nullptr;  // kept reachable: not a leak to be reported

PlaybackState* NewState() {
  PlaybackState* s = new PlaybackState();
  ResetWaveFile(&s->reader);
  for (WaveBuffer& b : s->buffers) ClearWaveBuffer(&b);
  s->worker = kInvalidThread;
  return s;
}

PlaybackState& State() {
  if (!g_state) g_state = NewState();
  return *g_state;
}

bool AllBuffersFree(PlaybackState& s) {
  for (WaveBuffer& b : s.buffers)
    if (b.user.load(std::memory_order_acquire) != 0) return false;
  return true;
}

// Waits until the device has handed back every buffer; gives up after limitMs (0: never)
// or when stopWhenIdle is set and playback has been stopped.
bool WaitBuffersFree(PlaybackState& s, uint32_t limitMs, bool stopWhenIdle) {
  uint32_t start = TickMs();
  while (!AllBuffersFree(s)) {
    if (stopWhenIdle && !s.playing.load()) return false;
    if (limitMs && TickMs() - start >= limitMs) return false;
    SleepMs(1);
  }
  return true;
}

// Device thread: report the frame this buffer ends at, then hand the buffer back.
void OutputCallback(WaveDevice*, uint32_t message, intptr_t user, WaveBuffer* buffer) {
  PlaybackState& s = *reinterpret_cast<PlaybackState*>(user);
  if (message != WAVE_OUT_DONE || !buffer) return;
  ptrdiff_t index = buffer - s.buffers;
  if (index < 0 || index >= kBufferCount) return;
  intptr_t window = s.window.load();
  if (window) PostToWindow(window, UM_PLAYBACK_POS, 0, static_cast<intptr_t>(s.reachedFrame[index]));
  buffer->user.store(0, std::memory_order_release);
}

int FirstFreeBuffer(PlaybackState& s) {
  for (int i = 0; i < kBufferCount; ++i)
    if (s.buffers[i].user.load(std::memory_order_acquire) == 0) return i;
  return -1;
}

void PostEnd(PlaybackState& s) {
  intptr_t window = s.window.load();
  if (window) PostToWindow(window, UM_PLAYBACK_END, 0, 0);
}

void PlaybackWorker(void* arg) {
  PlaybackState& s = *static_cast<PlaybackState*>(arg);
  s.alive.store(1);
  const uint32_t request = s.bufferBytes;
  bool refused = false;
  for (;;) {
    SleepMs(1);
    int i = FirstFreeBuffer(s);
    if (i >= 0) {
      WaveBuffer* b = &s.buffers[i];
      WaveUnprepare(s.device, b);
      ReadWaveFile(&s.reader, b->data, request);
      uint32_t n = s.reader.lastCount;  // only the bytes inside the data chunk
      bool end = n != request;
      if (n > 0) {
        b->length = n;
        s.reachedFrame[i] = s.reader.position / s.reader.blockAlign;
        if (!WavePrepare(s.device, b)) {
          refused = true;
          break;
        }
        // Marked before queuing: the device may hand it back before WaveQueue returns.
        b->user.store(1, std::memory_order_release);
        if (!WaveQueue(s.device, b)) {
          WaveUnprepare(s.device, b);
          b->user.store(0, std::memory_order_release);
          refused = true;
          break;
        }
      }
      if (end) {
        // Let everything queued play out, unless a stop comes first.
        WaitBuffersFree(s, 0, true);
        break;
      }
    }
    if (!s.playing.load()) break;
  }
  s.playing.store(0);
  // The worker gives the device back itself, so that a stop leaves the window waiting
  // for this thread (a bounded wait), never inside a device call that may not return.
  // Stopped with buffers queued, it says so first; the reset then hands back every one,
  // each posting its position. A refused buffer ends the run after the close.
  const bool stopped = !refused && !AllBuffersFree(s);
  if (stopped) PostEnd(s);
  if (!AllBuffersFree(s)) {
    WaveReset(s.device);
    WaitBuffersFree(s, g_stopWaitMs.load(), false);
  }
  // A device that will not close stays open for the window to try again.
  if (WaveClose(s.device)) {
    s.device = nullptr;
    // Closed, the device has let go of every buffer, handed back or not.
    for (WaveBuffer& b : s.buffers) b.user.store(0);
  }
  SeekWaveFile(&s.reader, 0);
  s.alive.store(0);
  if (!stopped) PostEnd(s);
}

void FreeBuffers(PlaybackState& s) {
  for (WaveBuffer& b : s.buffers) {
    free(b.data);
    ClearWaveBuffer(&b);
  }
  s.bufferBytes = 0;
}

// Takes every buffer back from the device and closes it. False, with device and buffers
// kept, when it will not close: it may still own buffers, which must outlive it.
bool ReleaseDevice(PlaybackState& s) {
  if (!s.device) return true;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Hands back every queued buffer through the callback, each posting its position.
    WaveReset(s.device);
    WaitBuffersFree(s, attempt == 0 ? g_stopWaitMs.load() : 100, false);
    if (WaveClose(s.device)) {
      s.device = nullptr;
      // Closed, the device has let go of every buffer, handed back or not.
      for (WaveBuffer& b : s.buffers) b.user.store(0);
      return true;
    }
  }
  return false;
}

// Ends the worker: true when it is gone (or there was none). It is asked (playing is 0)
// and waited for, never ended by force: a thread ended inside a device or heap call
// leaves that call's lock held, and the next call of the window would wait for ever.
bool EndWorker(PlaybackState& s, uint32_t waitMs) {
  if (s.worker == kInvalidThread) return true;
  if (!WaitThread(s.worker, waitMs)) return false;
  s.worker = kInvalidThread;
  s.alive.store(0);
  return true;
}

// The current record goes to the abandoned list as it is; a fresh one takes its place.
void AbandonState() {
  PlaybackState* old = g_state;
  old->window.store(0);  // a late worker posts nothing more
  old->nextAbandoned = g_abandoned;
  g_abandoned = old;
  g_state = NewState();
}

// Frees an abandoned record once its worker is gone and its device closed. Until its
// worker has come back, its device is not touched.
void ReclaimAbandoned() {
  for (PlaybackState** link = &g_abandoned; *link;) {
    PlaybackState* s = *link;
    if (!EndWorker(*s, 0) || !ReleaseDevice(*s)) {
      link = &s->nextAbandoned;
      continue;
    }
    *link = s->nextAbandoned;
    FreeBuffers(*s);
    CloseWaveFile(&s->reader);
    delete s;
  }
}

}  // namespace

int OpenPlayback(const char* path, intptr_t window) {
  ReclaimAbandoned();
  if (State().loaded.load()) ClosePlayback();
  PlaybackState& s = State();
  if (!path || !OpenWaveFile(&s.reader, path)) return 0;
  uint64_t bytes = static_cast<uint64_t>(s.reader.sampleRate / 10) * s.reader.blockAlign;
  if (bytes == 0 || bytes > kMaxBufferBytes) {
    CloseWaveFile(&s.reader);
    return 0;
  }
  for (WaveBuffer& b : s.buffers) {
    ClearWaveBuffer(&b);
    b.data = calloc(1, static_cast<size_t>(bytes));
    if (!b.data) {
      FreeBuffers(s);
      CloseWaveFile(&s.reader);
      return 0;
    }
  }
  s.bufferBytes = static_cast<uint32_t>(bytes);
  s.window.store(window);
  s.loaded.store(1);
  return 1;
}

void SeekPlayback(uint32_t frame) {
  PlaybackState& s = State();
  // The worker owns the reader while it runs.
  if (!s.loaded.load() || s.playing.load() || s.alive.load()) return;
  SeekWaveFile(&s.reader, frame);
}

int StartPlayback() {
  if (!State().loaded.load() || State().playing.load()) return 0;
  StopPlayback();  // collects a worker that finished at the end of the data
  // A worker still inside a call of a device may hold the device's locks: opening another
  // could wait on them, so nothing plays until it has come back.
  if (PlaybackDeviceHeld() || CaptureDeviceHeld()) return 0;
  // A device kept open after a failed close, or an abandoned record, cannot play.
  PlaybackState& s = State();
  if (!s.loaded.load() || s.device) return 0;

  const WaveFileReader& r = s.reader;
  bool isFloat = r.sampleKind == 3;
  WaveFormat format = {};
  format.formatTag = isFloat ? WAVE_TAG_FLOAT : WAVE_TAG_PCM;
  format.channels = r.channels;
  format.sampleRate = r.sampleRate;
  format.blockAlign = static_cast<uint16_t>(r.blockAlign);
  format.bytesPerSecond = r.blockAlign * r.sampleRate;
  format.bitsPerSample = r.bitsPerSample;
  if (r.sampleRate > 48000 || r.bitsPerSample > 16 || r.channels > 2) {
    format.formatTag = WAVE_TAG_EXTENSIBLE;
    format.extraSize = 22;
    format.validBits = r.bitsPerSample;
    format.channelMask = 3;  // front left and right, whatever the channel count
    format.subFormat = isFloat ? WAVE_TAG_FLOAT : WAVE_TAG_PCM;
  }
  s.device = WaveOpen(WAVE_OUTPUT, WAVE_MAPPER_ID, &format, OutputCallback, reinterpret_cast<intptr_t>(&s));
  if (!s.device) return 0;
  s.playing.store(1);
  s.alive.store(1);  // set here too, so that a stop racing the thread's start still waits
  s.worker = StartThread(PlaybackWorker, &s);
  if (s.worker == kInvalidThread) {
    s.alive.store(0);
    StopPlayback();
    return 0;  // nothing plays: not a success
  }
  return 1;
}

void StopPlayback() {
  ReclaimAbandoned();
  PlaybackState& s = State();
  s.playing.store(0);
  // The worker resets and closes the device on its way out. One that does not come back
  // (stuck in a device call) may still use the buffers, the reader and the device: they
  // are kept (a leak), never freed, reset or closed under it.
  // Its way out has a wait of the same bound for the hand-backs after its reset.
  if (!EndWorker(s, 2 * g_stopWaitMs.load() + 500)) {
    AbandonState();
    return;
  }
  // Left open by a worker whose close failed, or by a start without one.
  if (s.device) {
    SeekWaveFile(&s.reader, 0);
    if (!ReleaseDevice(s)) AbandonState();
  }
}

void SetPlaybackStopWait(uint32_t ms) { g_stopWaitMs.store(ms ? ms : kStopWaitMs); }

int PlaybackDeviceHeld() {
  ReclaimAbandoned();
  for (PlaybackState* s = g_abandoned; s; s = s->nextAbandoned)
    if (s->worker != kInvalidThread) return 1;
  return 0;
}

int ClosePlayback() {
  if (!State().loaded.load()) {
    ReclaimAbandoned();
    return 0;
  }
  StopPlayback();
  // A stop that had to abandon its record leaves a fresh, empty one.
  PlaybackState& s = State();
  if (!s.loaded.load()) return 1;
  FreeBuffers(s);
  CloseWaveFile(&s.reader);
  s.window.store(0);
  s.loaded.store(0);
  return 1;
}

int IsPlaying() {
  PlaybackState& s = State();
  if (s.playing.load()) return 1;
  if (s.alive.load()) WaitBuffersFree(s, g_stopWaitMs.load(), false);
  return 0;
}

}  // namespace vsa
