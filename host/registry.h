// The host side of the plug-in protocol: attaching the plug-ins of the codec table,
// choosing a decoder for a file, and the WAVE writer a conversion writes through.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/codecs.h"
#include "plugins/protocol.h"

namespace vsa {

// Made by OpenDecoder, owned by the caller until CloseDecoder.
struct DecoderHandle {
  intptr_t instance;  // the plug-in's decoder instance
  PluginProc proc;
  int32_t (*open)(intptr_t instanceOut, intptr_t request);
  void (*close)(intptr_t instance);
  int32_t (*decode)(intptr_t instance, intptr_t buffer, intptr_t bytesOut);
  uint64_t (*seek)(intptr_t instance, uint64_t frame);
};

// What OpenDecoder learnt from the decoder's StreamFormat.
struct DecodedFormat {
  int16_t codecId;  // the id the plug-in was chosen by
  uint16_t channels;
  uint16_t bitsPerSample;
  uint32_t sampleRate;
  uint32_t lengthSeconds;
  uint64_t totalFrames; // the decoder's count (0: it does not know)
  uint32_t blockBytes;  // largest decode block
  uint32_t channelMask;
  uint32_t isFloat;     // 1 when the decoder delivers SAMPLE_FLOAT
};

void RegisterPlugins();
void UnregisterPlugins();
// Puts another accessor in a decoder slot (not the file stream service); it is used from
// the next RegisterPlugins on. Tests attach stand-in decoders this way.
void SetPluginAccessor(int slot, PluginAccessor accessor);
// Puts the built-in accessors back in every slot.
void ResetPluginAccessors();
// The table a slot's plug-in filled at attach (all zero for an absent plug-in).
const PluginTable* GetPluginTable(int slot);

// How a decoder is asked to decode (the options of OpenDecoderAs and of the conversions).
enum : uint32_t {
  DECODE_PLAIN = 0,    // every frame as it is: what the window always asks for
  DECODE_GAPLESS = 1,  // without the encoder delay and padding an MPEG file's LAME header
                       // records (PM_GAPLESS); other files decode as they do plainly
};

int OpenDecoder(DecoderHandle** handleOut, const char* path, DecodedFormat* formatOut);
// As OpenDecoder, but the file is taken to be of codecId whatever its name says
// (vsatool uses CODEC_WAVE for a file whose extension is not in the table).
int OpenDecoderAs(DecoderHandle** handleOut, const char* path, int32_t codecId, DecodedFormat* formatOut,
                  uint32_t options = DECODE_PLAIN);
int DecodeBlock(DecoderHandle* handle, void* buffer, uint32_t* bytesOut);
void CloseDecoder(DecoderHandle* handle);

int OpenWaveWriter(const char* path, const DecodedFormat& format);
// Writes count bytes, in pieces no larger than the writer's staging buffer. 1 when every
// byte was written (or no writer is bound); 0 when a write failed or came up short.
int WriteBlock(const void* data, uint32_t count);
// 1 when the file is complete on disk; 0 when a write, the header or the close failed.
int CloseWaveWriter();

}  // namespace vsa
