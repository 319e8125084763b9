// The winmm wave devices (the real sound card, or ALSA under Wine), PostMessageA and
// MessageBoxA.
#include <windows.h>
#include <mmreg.h>
#include <mmsystem.h>

#include <new>

#include "platform/wave_device.h"
#include "platform/wave_device_backend.h"

namespace vsa {

namespace {

// Translates the backend calls into winmm's waveOut and waveIn functions, picking the family by
// the direction saved at open. Open gives winmm the address of the device record, and prepare
// builds a WAVEHDR inside the WaveBuffer with the buffer's own address in it. When winmm finishes
// a header, the callback therefore finds both device and buffer and passes them to the user's
// callback. A buffer goes through prepare, queue, callback and unprepare in that order, and close
// succeeds only once no buffer is queued.
struct WinmmDevice {
  WaveDevice base;  // must come first
  WaveDirection direction;
  // Only the handle for the device's direction is set; the other stays null from the zeroed
  // allocation.
  HWAVEOUT out;
  HWAVEIN in;
  WaveCallback callback;
  intptr_t user;
};

// Prepare clears and fills a whole WAVEHDR in deviceSpace, so a smaller space would overwrite what
// follows it.
static_assert(sizeof(WAVEHDR) <= sizeof(((WaveBuffer*)nullptr)->deviceSpace), "WAVEHDR must fit in a WaveBuffer");

// winmm keeps this address while the header is prepared, so the WaveBuffer must not be moved or
// freed before unprepare.
WAVEHDR* Header(WaveBuffer* buffer) { return reinterpret_cast<WAVEHDR*>(buffer->deviceSpace); }

void ToWinmm(const WaveFormat* f, WAVEFORMATEXTENSIBLE* w) {
  ZeroMemory(w, sizeof *w);
  w->Format.wFormatTag = f->formatTag;
  w->Format.nChannels = f->channels;
  w->Format.nSamplesPerSec = f->sampleRate;
  w->Format.nAvgBytesPerSec = f->bytesPerSecond;
  w->Format.nBlockAlign = f->blockAlign;
  w->Format.wBitsPerSample = f->bitsPerSample;
  w->Format.cbSize = f->extraSize;
  // The extensible part adds 22 bytes: 2 for the valid bits, 4 for the channel mask and 16 for the
  // GUID. Plain formats leave it zero.
  if (f->extraSize >= 22) {
    w->Samples.wValidBitsPerSample = f->validBits;
    w->dwChannelMask = f->channelMask;
    // xxxxxxxx-0000-0010-8000-00AA00389B71
    static const BYTE tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // The format tag is the first GUID field, so 1 gives the PCM subtype and 3 the IEEE float one.
    w->SubFormat.Data1 = f->subFormat;
    w->SubFormat.Data2 = 0x0000;
    w->SubFormat.Data3 = 0x0010;
    CopyMemory(w->SubFormat.Data4, tail, 8);
  }
}

// winmm's callback: dwInstance is our device record, dwParam1 the WAVEHDR whose dwUser
// points back at its WaveBuffer.
void CALLBACK WinmmProc(HANDLE, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  WinmmDevice* d = reinterpret_cast<WinmmDevice*>(instance);
  if (!d || !d->callback) return;
  WaveBuffer* buffer = nullptr;
  // Only these two messages carry a header in param1; opening and closing reach the user with a
  // null buffer.
  if (message == WOM_DONE || message == WIM_DATA) {
    WAVEHDR* h = reinterpret_cast<WAVEHDR*>(param1);
    if (!h) return;
    buffer = reinterpret_cast<WaveBuffer*>(h->dwUser);
    if (!buffer) return;
    // Copied before the user's callback, which may read them or free the buffer.
    buffer->recorded = h->dwBytesRecorded;
    buffer->flags = h->dwFlags;
  }
  d->callback(&d->base, message, d->user, buffer);
}

int WinmmQuery(WaveDirection direction, uint32_t deviceId, const WaveFormat* format) {
  WAVEFORMATEXTENSIBLE w;
  ToWinmm(format, &w);
  // WAVE_FORMAT_QUERY only asks whether the format is supported; nothing is opened, so no handle
  // is needed.
  MMRESULT r = direction == WAVE_OUTPUT
                   ? waveOutOpen(nullptr, deviceId, &w.Format, 0, 0, WAVE_FORMAT_QUERY)
                   : waveInOpen(nullptr, deviceId, &w.Format, 0, 0, WAVE_FORMAT_QUERY);
  return r == MMSYSERR_NOERROR;
}

WaveDevice* WinmmOpen(WaveDirection direction, uint32_t deviceId, const WaveFormat* format, WaveCallback callback,
                      intptr_t user) {
  WinmmDevice* d = static_cast<WinmmDevice*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(WinmmDevice)));
  if (!d) return nullptr;
  // The record is filled before the open call because winmm can deliver the open message before
  // that call returns.
  d->base.backend = WinmmWaveBackend();
  d->direction = direction;
  d->callback = callback;
  d->user = user;
  WAVEFORMATEXTENSIBLE w;
  ToWinmm(format, &w);
  MMRESULT r;
  if (direction == WAVE_OUTPUT)
    r = waveOutOpen(&d->out, deviceId, &w.Format, reinterpret_cast<DWORD_PTR>(WinmmProc),
                    reinterpret_cast<DWORD_PTR>(d), CALLBACK_FUNCTION);
  else
    r = waveInOpen(&d->in, deviceId, &w.Format, reinterpret_cast<DWORD_PTR>(WinmmProc),
                   reinterpret_cast<DWORD_PTR>(d), CALLBACK_FUNCTION);
  // No handle exists after a failed open, so the record is freed here and the caller has nothing
  // to close.
  if (r != MMSYSERR_NOERROR) {
    HeapFree(GetProcessHeap(), 0, d);
    return nullptr;
  }
  return &d->base;
}

// Valid because base is the first member, and only for devices made by this backend.
WinmmDevice* Dev(WaveDevice* device) { return reinterpret_cast<WinmmDevice*>(device); }

int WinmmPrepare(WaveDevice* device, WaveBuffer* buffer) {
  WinmmDevice* d = Dev(device);
  WAVEHDR* h = Header(buffer);
  // Clears flags left from earlier use, so this must not run while winmm still holds the header.
  ZeroMemory(h, sizeof *h);
  h->lpData = static_cast<LPSTR>(buffer->data);
  h->dwBufferLength = buffer->length;
  h->dwUser = reinterpret_cast<DWORD_PTR>(buffer);
  MMRESULT r = d->direction == WAVE_OUTPUT ? waveOutPrepareHeader(d->out, h, sizeof *h)
                                           : waveInPrepareHeader(d->in, h, sizeof *h);
  buffer->flags = h->dwFlags;
  return r == MMSYSERR_NOERROR;
}

int WinmmUnprepare(WaveDevice* device, WaveBuffer* buffer) {
  WinmmDevice* d = Dev(device);
  WAVEHDR* h = Header(buffer);
  if (!(h->dwFlags & WHDR_PREPARED)) return 1;  // never prepared (or already undone)
  // winmm refuses while the buffer is still queued; the result is then 0 and the header stays
  // prepared.
  MMRESULT r = d->direction == WAVE_OUTPUT ? waveOutUnprepareHeader(d->out, h, sizeof *h)
                                           : waveInUnprepareHeader(d->in, h, sizeof *h);
  buffer->flags = h->dwFlags;
  return r == MMSYSERR_NOERROR;
}

int WinmmQueue(WaveDevice* device, WaveBuffer* buffer) {
  WinmmDevice* d = Dev(device);
  WAVEHDR* h = Header(buffer);
  MMRESULT r = d->direction == WAVE_OUTPUT ? waveOutWrite(d->out, h, sizeof *h) : waveInAddBuffer(d->in, h, sizeof *h);
  return r == MMSYSERR_NOERROR;
}

int WinmmStart(WaveDevice* device) {
  WinmmDevice* d = Dev(device);
  return (d->direction == WAVE_OUTPUT ? waveOutRestart(d->out) : waveInStart(d->in)) == MMSYSERR_NOERROR;
}

// Pausing output keeps its place. Stopping input hands back the partly filled buffer, while the
// others stay queued.
int WinmmStop(WaveDevice* device) {
  WinmmDevice* d = Dev(device);
  return (d->direction == WAVE_OUTPUT ? waveOutPause(d->out) : waveInStop(d->in)) == MMSYSERR_NOERROR;
}

// Hands every queued buffer back through the callback, which makes a following close possible.
int WinmmReset(WaveDevice* device) {
  WinmmDevice* d = Dev(device);
  return (d->direction == WAVE_OUTPUT ? waveOutReset(d->out) : waveInReset(d->in)) == MMSYSERR_NOERROR;
}

int WinmmClose(WaveDevice* device) {
  WinmmDevice* d = Dev(device);
  MMRESULT r = d->direction == WAVE_OUTPUT ? waveOutClose(d->out) : waveInClose(d->in);
  // With buffers still queued winmm refuses to close; the record stays valid so the caller can
  // reset and try again.
  if (r != MMSYSERR_NOERROR) return 0;
  HeapFree(GetProcessHeap(), 0, d);
  return 1;
}

const WaveBackend kWinmmBackend = {WinmmQuery, WinmmOpen, WinmmPrepare, WinmmUnprepare, WinmmQueue,
                                   WinmmStart, WinmmStop, WinmmReset,   WinmmClose};

}  // namespace

const WaveBackend* WinmmWaveBackend() { return &kWinmmBackend; }

int SystemPostMessage(intptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return PostMessageA(reinterpret_cast<HWND>(window), message, wParam, lParam) != 0;
}

void SystemMessageBox(intptr_t owner, const char* text, const char* caption) {
  MessageBoxA(reinterpret_cast<HWND>(owner), text, caption, MB_OK);
}

}  // namespace vsa
