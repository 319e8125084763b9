// Wave output and input devices behind one small interface, plus the two window services
// the audio threads need (posting a message, showing a message box).
//
// Two backends: "system" (winmm on Windows) and "virtual" (plays into memory and records
// from given samples on its own thread, with winmm's callback order and reset behaviour).
// Natively only the virtual one exists, so "system" means virtual there.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vsa {

// ---- Formats -------------------------------------------------------------------------
const uint16_t WAVE_TAG_PCM = 1;
const uint16_t WAVE_TAG_FLOAT = 3;
const uint16_t WAVE_TAG_EXTENSIBLE = 0xFFFE;

// The fields of a WAVEFORMATEXTENSIBLE; the last three count only when extraSize is 22.
struct WaveFormat {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t sampleRate;      // frames per second
  uint32_t bytesPerSecond;
  uint16_t blockAlign;      // bytes per frame
  uint16_t bitsPerSample;
  uint16_t extraSize;       // 0 for the plain layout, 22 for the extensible one
  uint16_t validBits;
  uint32_t channelMask;
  uint32_t subFormat;       // first field of the sub-format GUID (1 PCM, 3 float); the rest
                            // is always -0000-0010-8000-00AA00389B71
};

// ---- Buffers -------------------------------------------------------------------------
// Flags as winmm has them.
const uint32_t WAVE_BUFFER_DONE = 0x01;
const uint32_t WAVE_BUFFER_PREPARED = 0x02;
const uint32_t WAVE_BUFFER_INQUEUE = 0x10;

// One device buffer. The owner sets data and length before preparing; the device fills
// recorded (input) and flags. user is the owner's hand-over word, never touched by a device.
struct WaveBuffer {
  void* data;
  uint32_t length;                 // bytes to play, or room to record
  uint32_t recorded;               // bytes recorded, valid in the input "data" callback
  uint32_t flags;                  // WAVE_BUFFER_*, kept by the device
  std::atomic<uint32_t> user;      // owner's word, polled across threads
  alignas(8) unsigned char deviceSpace[64];  // the backend's own header lives here
};

// Puts a buffer in the never-prepared state with no data.
void ClearWaveBuffer(WaveBuffer* buffer);

// ---- Devices -------------------------------------------------------------------------
const uint32_t WAVE_MAPPER_ID = 0xFFFFFFFFu;  // the default device

// Callback messages, with winmm's numbers.
const uint32_t WAVE_OUT_OPENED = 0x3BB;
const uint32_t WAVE_OUT_CLOSED = 0x3BC;
const uint32_t WAVE_OUT_DONE = 0x3BD;   // a buffer has finished playing (or was reset)
const uint32_t WAVE_IN_OPENED = 0x3BE;
const uint32_t WAVE_IN_CLOSED = 0x3BF;
const uint32_t WAVE_IN_DATA = 0x3C0;    // a buffer has been filled (or stopped / reset)

struct WaveDevice;  // opaque, made by WaveOpen
// Runs on a device thread. buffer is null for the opened/closed messages. It must not call
// back into the device (as with winmm).
typedef void (*WaveCallback)(WaveDevice* device, uint32_t message, intptr_t user, WaveBuffer* buffer);

enum WaveDirection { WAVE_OUTPUT = 0, WAVE_INPUT = 1 };

// Format query only, nothing opened; 1 when the device would take the format.
int WaveQuery(WaveDirection direction, uint32_t deviceId, const WaveFormat* format);
// Opens a device (output starts running, input starts stopped); null on failure.
WaveDevice* WaveOpen(WaveDirection direction, uint32_t deviceId, const WaveFormat* format, WaveCallback callback,
                     intptr_t user);
// All of these return 1 on success, 0 on failure.
int WavePrepare(WaveDevice* device, WaveBuffer* buffer);
int WaveUnprepare(WaveDevice* device, WaveBuffer* buffer);  // a never-prepared buffer: 1
int WaveQueue(WaveDevice* device, WaveBuffer* buffer);      // write (output) / add (input)
int WaveStart(WaveDevice* device);                          // input: record; output: resume
int WaveStop(WaveDevice* device);                           // input: stop; output: pause
// Stops and hands every queued buffer back through the callback before returning.
int WaveReset(WaveDevice* device);
// Fails (0) while buffers are still queued, leaving the device open.
int WaveClose(WaveDevice* device);

enum WaveBackendKind { WAVE_BACKEND_SYSTEM = 0, WAVE_BACKEND_VIRTUAL = 1 };
// Chooses the backend for devices opened from now on. Default: system.
void SelectWaveBackend(WaveBackendKind kind);

// ---- Window services used from the audio threads --------------------------------------
// Posts a message to a window (an HWND as an integer); 1 when posted.
typedef int (*PostFunction)(intptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Shows a modal message box with an OK button; owner 0 for none.
typedef void (*MessageBoxFunction)(intptr_t owner, const char* text, const char* caption);

int PostToWindow(intptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void ShowMessageBox(intptr_t owner, const char* text, const char* caption);
// Replace the system versions (PostMessageA / MessageBoxA; natively: nothing / stderr);
// null restores them. For tests.
void SetPostFunction(PostFunction post);
void SetMessageBoxFunction(MessageBoxFunction show);

// ---- Virtual device controls (tests) ----------------------------------------------------
struct VirtualWaveSettings {
  double speed;          // 1 = real time, 8 = eight times faster, 0 = as fast as possible
  int refuseQuery;       // WaveQuery answers 0
  int refuseOpen;        // WaveOpen fails
  int failQueueAfter;    // WaveQueue fails after this many successes on one device; -1 never
};
// Restores the defaults (speed 0, nothing refused, no queue failure), forgets every record
// below and the input samples, and releases a hold and every stuck device.
void ResetVirtualWave();
void SetVirtualWaveSettings(const VirtualWaveSettings& settings);
// While held, output devices play nothing and input devices record nothing.
void HoldVirtualWave(int hold);
// While set, every prepare call blocks until it is cleared: a device call that does not
// return, as a hung driver's, for the tests of threads that ignore a stop.
void StallVirtualWave(int stall);
// While set, the next prepare call on each device open now blocks inside the device,
// holding the device's own lock (which every call on that device takes), as a driver
// stuck in a call holds its lock; devices opened later work as usual.
void StallOpenVirtualDevices(int stall);
// Input devices record these bytes, over and over (silence when empty).
void SetVirtualInputSamples(const void* data, size_t bytes);
// Every byte any virtual output device has played, in order.
std::vector<uint8_t> VirtualPlayedBytes();
// The format of the last successful open in that direction (zeroed if none).
WaveFormat VirtualLastFormat(WaveDirection direction);
int VirtualOpenDevices();     // devices open right now
int VirtualQueuedBuffers();   // buffers queued over all open devices right now

}  // namespace vsa
