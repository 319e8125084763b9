// The FLAC plug-in ("FLAC"): native FLAC and Ogg FLAC files of 4 to 32 bits decoded with
// libFLAC's stream decoder into interleaved 8, 16, 24 or 32-bit PCM (a depth in between
// left-justified into the next of these), 5760 frames per decode call, with the four tag
// texts of the Vorbis comment block and a ReplayGain flag.
#pragma once
#include <FLAC/stream_decoder.h>

#include <cstddef>
#include <cstdint>

#include "formats/tag_text.h"
#include "platform/platform.h"
#include "plugins/protocol.h"

namespace vsa {

const uint32_t FLAC_DELIVERY_FRAMES = 5760;  // most frames one decode call hands out
const uint32_t FLAC_MAX_CHANNELS = 8;        // libFLAC's limit
const uint32_t FLAC_MAX_BLOCK_FRAMES = 65535;
// A decode call stops adding frames once 5760 are held, and one FLAC frame adds at most
// 65535 per channel.
const uint32_t FLAC_STORE_FRAMES = FLAC_DELIVERY_FRAMES - 1 + FLAC_MAX_BLOCK_FRAMES;
const uint32_t FLAC_TAG_VALUE_BYTES = 255;   // a tag value is cut to this many bytes
const uint32_t FLAC_REPLAYGAIN_FLAG = 0x400; // StreamFormat.flags
const uint32_t FLAC_MIN_BITS = 4;            // the shallowest depth a FLAC stream has
const uint32_t FLAC_MAX_BITS = 32;
// Bytes IsOggFlacStart needs to see a first page of at most 255 segments and its packet's
// first five bytes.
const uint32_t OGG_FLAC_PROBE_BYTES = 27 + 255 + 5;

// One libFLAC decoder on one file; zeroed when made.
struct FlacContext {
  FLAC__StreamDecoder* decoder;  // owned
  FileHandle file;               // owned; read through the decoder's callbacks
  uint64_t fileBytes;            // size of the file
  uint64_t filePosition;         // bytes from the start, where the next read begins
  uint32_t errorFlag;            // decoder error, unsupported or changed stream format
  uint32_t endFlag;              // decoding cannot go on; cleared only by a seek
  uint32_t haveStreamInfo;       // STREAMINFO was seen
  uint32_t isOgg;                // FLAC inside Ogg pages; libFLAC cannot tell its position there
  int32_t* sampleStore[FLAC_MAX_CHANNELS];  // per channel, FLAC_STORE_FRAMES samples; null
                                            // in a metadata-only context
  uint32_t storedFrames;         // frames held in every channel's store
  uint64_t totalFrames;          // from STREAMINFO, 0 when unknown
  uint32_t bitsPerSample;        // STREAMINFO's depth, 4 to 32
  uint32_t containerBits;        // 8, 16, 24 or 32: the depth delivered
  uint32_t channels;             // 1 to 8
  uint32_t sampleRate;           // Hz
  uint32_t lengthMs;             // playing time, at most 2147483647
  uint32_t replayGainPresent;    // 1 when a usable ReplayGain pair was found
  uint32_t commentsPresent;      // 1 when a Vorbis comment block was read
  uint32_t blockBytes;           // 5760 x channels x container bytes
  // "title", "artist", "album", "comment": at most 255 bytes, two zero bytes after.
  char tagBuffers[4][FLAC_TAG_VALUE_BYTES + 2];
};

// One open stream: the host's decoder instance.
struct FlacInstance {
  FlacContext* context;  // owned
  uint64_t totalFrames;
  uint32_t bitsPerSample;  // delivered: the container's
  uint32_t fileBits;       // the stream's own depth (the information sheet shows it)
  uint32_t channels;
  uint32_t sampleRate;
  uint32_t blockBytes;
  uint32_t lengthMs;
  uint32_t replayGainPresent;
  uint32_t commentsPresent;  // the texts come from a Vorbis comment block
  uint32_t bitRate;      // bits per second: file size x 8 x rate / total frames
  TagSet tags;           // point into the context's tag buffers
};

PluginProc FlacPlugin();

// Whether a file that starts with these bytes is Ogg FLAC: an Ogg page whose first packet
// begins with 0x7F "FLAC". count may be anything; only what is there is looked at.
bool IsOggFlacStart(const void* bytes, size_t count);

// The depth a stream of bits is delivered in: 8, 16, 24 or 32 (bits 4 to 32).
inline uint32_t FlacContainerBits(uint32_t bits) { return bits <= 8 ? 8 : bits <= 16 ? 16 : bits <= 24 ? 24 : 32; }

// A ReplayGain value is usable when a decimal number can be read from its start
// (leading white space allowed, trailing text ignored; hexadecimal, "inf" and "nan" are
// not decimal). At most the first 31 characters are looked at.
bool IsDecimalGainValue(const char* text, size_t bytes);

}  // namespace vsa
