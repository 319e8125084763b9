// The outer face of the MPEG audio decoder: headers, frame lengths, the first frame with
// its "Xing"/"Info"/"VBRI" data, and one decoded frame per call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mpeg/bit_reader.h"
#include "mpeg/layer12.h"
#include "mpeg/layer3.h"
#include "mpeg/synthesis.h"

namespace vsa {

enum {
  MPA_OK = 0,
  MPA_ERR_SYNC = 3,
  MPA_ERR_HEADER = 4,
  MPA_ERR_MEMORY = 6,
  MPA_ERR_SHORT = 7,
  MPA_ERR_FRAME = 8,
};

struct FrameHeader {
  uint8_t version;          // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
  uint8_t layer;            // 1..3
  uint8_t crc;              // 1 when a 16-bit CRC follows the header
  uint8_t bitRateIndex;     // 0..15
  uint8_t sampleRateIndex;  // 0..3
  uint8_t padding;
  uint8_t privateBit;
  uint8_t mode;  // 0 stereo, 1 joint, 2 dual, 3 single channel
  uint8_t modeExtension;
  uint8_t copyright;  // bit 3 of the fourth byte
  uint8_t original;   // bit 2 of the fourth byte
  uint8_t emphasis;
};

struct MpegStreamInfo {
  uint16_t version;
  uint16_t layer;
  uint16_t vbr;  // 1 with a "Xing" or "VBRI" header
  uint16_t channels;
  uint32_t sampleRate;
  uint32_t bitRate;        // first frame, bit/s
  uint16_t bitsPerSample;  // 16
  uint32_t maxFrameBytes;  // longest frame this version, layer and rate allow
  uint32_t outputBytesPerFrame;
  uint32_t frameCount;  // from "Xing" (flag bit 0) or "VBRI", else 0
};

struct FrameInput {
  const uint8_t* bytes;  // first byte of the frame
  int32_t available;     // bytes readable there
  uint8_t* output;       // at least outputBytesPerFrame bytes
};

// What a frame function made of its frame (FrameResult.outcome).
enum {
  MPA_FRAME_DECODED = 0,       // the frame's own samples
  MPA_FRAME_NO_RESERVOIR = 1,  // silence: its main data starts before the bytes held
                               // (first frame after an open or restart with main_data_begin > 0)
  MPA_FRAME_OTHER_FAMILY = 2,  // silence: MPEG-1 frame in an MPEG-2/2.5 stream or the reverse
  MPA_FRAME_SCANNED = 3,       // scan mode: header only, the output block is untouched
};

struct FrameResult {
  int32_t frameBytes;
  int32_t outputBytes;
  int32_t outcome;  // MPA_FRAME_*
  uint16_t version;
  uint16_t layer;
  uint32_t bitRate;
  uint32_t sampleRate;
};

struct MpegDecoder;
typedef void (*MpegFrameFunction)(MpegDecoder* decoder, const uint8_t* frame, uint8_t* output);

struct MpegDecoder {
  BitReader bits;
  SynthesisState synthesis;
  Layer3State layer3;
  Layer12State layer12;
  int32_t frameBytes;           // length of the current frame
  int32_t outputBytesPerFrame;  // samples per frame x channels x 2
  int32_t cutoffHz;             // 24000
  int16_t outputWidth;          // 16
  MpegFrameFunction frameFunction;
  int32_t sampleRate;
  alignas(16) float sampleArea[2304];  // Layer I/II subband samples
  int32_t subbandLimit;                // Layers I and II: decoded subbands x channels
  MpegFrameFunction savedFrameFunction;
  int32_t frameOutcome;     // MPA_FRAME_* of the current frame, set by the frame function
  FrameHeader header;       // of the current frame
  FrameHeader firstHeader;  // of the stream's first frame
};

// Parses the 4 header bytes; MPA_OK, MPA_ERR_SYNC or MPA_ERR_HEADER.
int ParseFrameHeader(const uint8_t* bytes, FrameHeader* header);
// Bit rate in bit/s, sampling rate in Hz and frame length in bytes of a parsed header.
uint32_t HeaderBitRate(const FrameHeader* header);
uint32_t HeaderSampleRate(const FrameHeader* header);
int32_t HeaderFrameBytes(const FrameHeader* header);
int32_t HeaderSamplesPerFrame(const FrameHeader* header);
// True when a frame starts at bytes[at] and the next frame's header, where its length puts
// it, is of the same family, layer and sampling rate (or lies past count: nothing says
// otherwise). `followers` more frames must agree so.
bool FrameRunAt(const uint8_t* bytes, uint32_t count, uint32_t at, int followers);
// The first offset below scanLimit where a frame header is followed by two more of the same
// family, layer and sampling rate at the lengths they give, all inside bytes[0, count);
// -1 when there is none. Junk between the tags and the audio is stepped over so.
int32_t FindFrameRun(const uint8_t* bytes, uint32_t count, uint32_t scanLimit);

// What the first frame's "Xing"/"Info" header and its LAME extension record about the
// encoder's delay and padding (EncoderDelay.status).
enum {
  ENCODER_DELAY_NO_HEADER = 0,     // no "Xing"/"Info" header (a "VBRI" one, Layers I and II)
  ENCODER_DELAY_NO_EXTENSION = 1,  // "Xing"/"Info" without a LAME-style extension
  ENCODER_DELAY_CUT_SHORT = 2,     // the extension runs past the frame or the bytes held
  ENCODER_DELAY_BAD_CRC = 3,       // the extension's CRC-16 does not match the frame
  ENCODER_DELAY_FOUND = 4,
};

// The LAME extension's fields that matter for gapless decoding. LAME and ffmpeg ("Lavf",
// "Lavc") write the same layout.
const int32_t LAME_EXTENSION_BYTES = 36;
const uint32_t DECODER_DELAY_SAMPLES = 529;  // what every decoder's filterbanks add in front

struct EncoderDelay {
  int32_t status;         // ENCODER_DELAY_*
  uint32_t delay;         // samples the encoder put in front (12 bits)
  uint32_t padding;       // samples it added at the end (12 bits)
  uint32_t frameCount;    // frames after the header's own, when hasFrameCount
  uint32_t hasFrameCount;
  uint32_t byteCount;     // bytes of the stream, the header's frame included, when hasByteCount
  uint32_t hasByteCount;
  int32_t headerFrameBytes;  // length of the frame that holds the header
  int32_t extensionAt;    // offset of the extension in that frame, -1 without one
  char encoder[10];       // the extension's version text, "LAME3.100" (printable ASCII)
};

// Reads the "Xing"/"Info" header of a Layer III first frame and its LAME extension, every
// field checked against the frame's length and against `available`. The CRC-16 at the end
// of the extension covers the frame from its first byte up to that field.
int ReadEncoderDelay(const uint8_t* frame, int32_t available, EncoderDelay* out);
// CRC-16 with the polynomial 0x8005 (bits reflected, start 0), as the LAME extension uses.
uint16_t LameCrc16(const uint8_t* bytes, size_t count);

int MpegDecoderCreate(MpegDecoder** decoderOut);
void MpegDecoderFree(MpegDecoder* decoder);
int MpegDecoderOpen(MpegDecoder* decoder, const uint8_t* bytes, int32_t count,
                    MpegStreamInfo* info);
int MpegDecoderDecodeFrame(MpegDecoder* decoder, const FrameInput* input, FrameResult* result);
void MpegDecoderSetScanMode(MpegDecoder* decoder, int on);

}  // namespace vsa
