// The WMA plug-in ("WMA Wrapper"): Windows Media files decoded by the Windows Media
// Format runtime (wmvcore.dll), which is loaded at attach time.
//
// The runtime side lives in wma_plugin_win32.cpp; the native build has no runtime and
// its accessor answers null, so the host has no WMA support there. What does not need
// the runtime (block sizing, output checks, attribute value checks, the sample
// collection loop and the message answers) is here and builds everywhere.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plugins/protocol.h"

namespace vsa {

PluginProc WmaPlugin();
#ifdef _WIN32
// Tests: the next attach loads the runtime from this module instead of "wmvcore.dll".
// Drops the runtime loaded so far and the tag reader; no stream may be open.
void WmaUseRuntime(const char* moduleName);
#endif

const uint32_t WMA_TEXT_BYTES = 128;           // each text field, with its NUL
const uint32_t WMA_FORMAT_BYTES = 532;         // largest output format block kept
const uint32_t WMA_BLOCK_TARGET_BYTES = 25600; // a decode call gathers at least this much room
const uint32_t WMA_FETCH_PAUSE_MS = 50;        // wait after a failed fetch
// Consecutive failed fetches after which the stream is ended: 20 × 50 ms, about a second.
const uint32_t WMA_FETCH_RETRIES = 20;
const uint32_t WMA_MASK_STEREO = 0x3;
const uint32_t WMA_MASK_5POINT1 = 0x3f;

// Values of the runtime's attribute types, as the runtime numbers them.
enum : uint32_t {
  WMA_ATTR_DWORD = 0,
  WMA_ATTR_STRING = 1,
  WMA_ATTR_BINARY = 2,
  WMA_ATTR_BOOL = 3,
  WMA_ATTR_QWORD = 4,
  WMA_ATTR_WORD = 5,
};

// Read once at open (and by the tag reader); every text is in the ANSI code page.
struct WmaInfo {
  uint32_t durationSeconds;  // "Duration" in whole seconds; 0 when unreadable
  uint64_t totalFrames;      // native rate × duration; 0 when unreadable
  uint32_t bitRate;          // "CurrentBitrate", bits per second; 0 when unreadable
  char codecName[WMA_TEXT_BYTES];
  char title[WMA_TEXT_BYTES];
  char author[WMA_TEXT_BYTES];
  char album[WMA_TEXT_BYTES];
  char description[WMA_TEXT_BYTES];
};

struct WmaReader;  // the runtime reader, owned by an instance (wma_plugin_win32.cpp)

// One open stream, from open to close.
struct WmaInstance {
  WmaReader* wmaReader;                    // owned
  uint32_t blockBytes;                     // maxSampleBytes × samplesPerDecode
  uint8_t outputFormat[WMA_FORMAT_BYTES];  // the audio output's format block
  uint32_t outputFormatBytes;              // bytes of it the runtime gave
  uint32_t maxSampleBytes;                 // largest sample the output delivers
  WmaInfo info;
  uint32_t samplesPerDecode;               // runtime samples one decode call gathers
  uint32_t extensible;                     // 1 when described as SAMPLE_INT
  uint32_t channelMask;                    // 3, or 0x3f for six or eight channels
  uint16_t channels;                       // from outputFormat
  uint32_t sampleRate;                     // from outputFormat, frames per second
  uint16_t bitsPerSample;                  // from outputFormat
};

// The fields of a WAVEFORMATEX the plug-in reads.
struct WmaWaveFormat {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t sampleRate;
  uint16_t bitsPerSample;
};
// Reads them from a format block of byteCount bytes; 0 when the block is too short to
// hold them (16 bytes).
int WmaReadWaveFormat(const uint8_t* block, uint32_t byteCount, WmaWaveFormat* out);

// Runtime samples per decode call: the smallest n >= 1 with n × maxSampleBytes >= 25600.
// 0 for a maximum sample size of 0 (the stream is refused).
uint32_t WmaSamplesPerDecode(uint32_t maxSampleBytes);

// Whether an audio output can be written as a WAVE stream, and how it is described:
// one or two channels plain, six or eight as SAMPLE_INT with mask 0x3f, more than 16 bits
// as SAMPLE_INT. Refused: other channel counts, a rate of 0, bits that are not whole
// bytes (a block align of 0 or a torn frame). Fills the instance's extensible,
// channelMask and format fields on success.
int WmaAcceptOutput(const WmaWaveFormat& format, WmaInstance* instance);

// Bytes of one second of the accepted output (at most 16 MiB): the sample size assumed
// when the runtime cannot tell its largest sample.
uint32_t WmaOneSecondBytes(const WmaInstance& instance);

// "Duration" (100-ns units) at a native rate: whole seconds and frames (low 32 bits).
void WmaSetDuration(uint64_t duration100ns, uint32_t nativeRate, WmaInfo* info);
// Start of a seek in 100-ns units for frame position (low 32 bits) at the native rate;
// 0 when the rate is 0 (nothing to seek by).
int WmaSeekStart(uint64_t position, uint32_t nativeRate, uint64_t* start100ns);

// Attribute values as the runtime hands them out: a type code and length in bytes.
// A number is read only when its type and length are the expected ones.
int WmaAttributeDword(uint32_t type, const uint8_t* value, uint32_t length, uint32_t* out);
int WmaAttributeBool(uint32_t type, const uint8_t* value, uint32_t length, uint32_t* out);
int WmaAttributeQword(uint32_t type, const uint8_t* value, uint32_t length, uint64_t* out);
// A string attribute's UTF-16 units up to its first zero unit, never past length; 0 for
// another type. The units may sit at any alignment, so they are read bytewise.
size_t WmaAttributeUnits(uint32_t type, const uint8_t* value, uint32_t length, uint16_t* units,
                         size_t capacity);

// One fetched runtime sample, as WmaCollect sees it.
enum WmaFetchResult {
  WMA_FETCH_SAMPLE = 0,   // a whole sample was copied
  WMA_FETCH_END = 1,      // no more samples
  WMA_FETCH_FAILED = 2,   // nothing copied; worth trying again after a pause
  WMA_FETCH_TOO_LONG = 3, // the sample did not fit the room: its first room bytes were copied
};
// Copies the next sample into dest, at most room bytes, and its length at bytesOut.
typedef WmaFetchResult (*WmaFetch)(void* context, uint8_t* dest, uint32_t room, uint32_t* bytesOut);
typedef void (*WmaPause)(uint32_t milliseconds);

// One decode call: fetches up to samplesPerDecode samples into buffer, never more than
// blockBytes bytes in all. A sample too long for the room left keeps only the whole
// frames that fit (frameBytes each) and ends the call. A failed fetch pauses and is tried
// again; after WMA_FETCH_RETRIES of them in a row the stream ends. Returns DECODE_END at
// the end of the stream, else DECODE_MORE; the bytes written are stored at bytesOut.
int32_t WmaCollect(WmaFetch fetch, void* context, WmaPause pause, uint8_t* buffer, uint32_t blockBytes,
                   uint32_t samplesPerDecode, uint32_t frameBytes, uint32_t* bytesOut);

// The per-stream messages that need no runtime: PM_GETINFO, PM_GETTITLE, PM_GETARTIST,
// PM_GETFORMAT, PM_GETTAGS. Others answer 0.
int32_t WmaAnswer(const WmaInstance* instance, uint32_t message, intptr_t param1, intptr_t param2);
// Where PM_SETLANG keeps its flag, which the info sheet's labels follow.
uint32_t* WmaLanguageFlag();
// Fills the requested slots of a TagRequest from an info record (all TEXT_MBCS).
void WmaFillTags(const WmaInfo& info, TagRequest* request);

}  // namespace vsa
