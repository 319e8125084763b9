// The host side of the plug-in protocol: attaching the built-in plug-ins, choosing a
// decoder for a file, and converting a file into a temporary WAVE file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "plugins/protocol.h"

namespace vsa {

// Codec ids of the name table (extensions and container codec names).
enum : int32_t {
  CODEC_NONE = -1,
  CODEC_MPEG = 1,
  CODEC_WMA = 2,
  CODEC_VORBIS = 3,
  CODEC_FLAC = 8,
  CODEC_LPCM = 9,
  CODEC_WAVE = 21,  // goes through the RIFF WAVE container first
  CODEC_LIST = 99,  // play lists: no plug-in
};

// The built-in plug-ins in attach order. A slot whose module is not built in yet has no
// accessor and stays empty.
enum PluginSlot {
  SLOT_INPUT_STREAM = 0,
  SLOT_LINEAR_PCM,
  SLOT_RIFF_WAVE,
  SLOT_MPEG,
  SLOT_VORBIS,
  SLOT_WMA,
  SLOT_FLAC,
  SLOT_COUNT
};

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

int32_t LookupCodec(const char* name);
// Last occurrence of a single-byte ch in Shift-JIS text, stepping over double-byte
// characters; null when absent.
const char* FindLastChar(const char* text, char ch);

int OpenDecoder(DecoderHandle** handleOut, const char* path, DecodedFormat* formatOut);
// As OpenDecoder, but the file is taken to be of codecId whatever its name says
// (vsatool uses CODEC_WAVE for a file whose extension is not in the table).
int OpenDecoderAs(DecoderHandle** handleOut, const char* path, int32_t codecId, DecodedFormat* formatOut);
int DecodeBlock(DecoderHandle* handle, void* buffer, uint32_t* bytesOut);
void CloseDecoder(DecoderHandle* handle);

int OpenWaveWriter(const char* path, const DecodedFormat& format);
// Writes count bytes, in pieces no larger than the writer's staging buffer. 1 when every
// byte was written (or no writer is bound); 0 when a write failed or came up short.
int WriteBlock(const void* data, uint32_t count);
// 1 when the file is complete on disk; 0 when a write, the header or the close failed.
int CloseWaveWriter();

// The decision of PrepareConversion alone: 1 when the file must be converted (by its
// extension; a ".wav" file by what the container finds in it), 0 when it is opened as is.
int NeedsConversion(const char* path);
// 1 when the file must be converted first (nameOut then holds the temporary WAVE name,
// whose file has been created empty so nothing else takes the name); 0 when the file is
// opened directly. nameSize is the size of nameOut (the window passes 512).
int PrepareConversion(const char* path, char* nameOut, size_t nameSize);
// The temporary name from the program's path and a time: the directory of programPath
// (up to its last separator) plus "YYYYMMDDhhmmss.wav". 0 when it does not fit or
// programPath has no separator.
int ComposeTempWaveName(const char* programPath, char separator, const LocalTime& when,
                        char* nameOut, size_t nameSize);
// Creates an empty file of a fresh temporary name: in the folder of programPath (may be
// null), or in the system's temporary folder when that folder cannot take a new file.
// An existing file is never reused: "-1", "-2", ... go before ".wav" when the name is taken.
int ReserveTempWaveName(const char* programPath, const LocalTime& when, char* nameOut, size_t nameSize);
// Decodes path into tempName. 1 when a WAVE file was written (also when stopped early:
// it then holds the blocks decoded so far); 0 when nothing could be converted or the file
// could not be written whole (a full disk) or a read of the input failed, in which case the output is deleted and a name
// reserved by PrepareConversion is free again.
int ConvertToWave(const char* path, const char* tempName);
// ConvertToWave for a file taken to be of codecId (see OpenDecoderAs).
int ConvertToWaveAs(const char* path, const char* outName, int32_t codecId);
void StopConversion();

// The host's message pump, called after every converted block. It returns 0 when it took
// a quit message: the conversion then stops, and the host posts the quit again.
typedef int (*ConversionPump)();
void SetConversionPump(ConversionPump pump);
// True when the last ConvertToWave was stopped by a quit message seen by the pump.
bool ConversionQuitSeen();
// True when the last ConvertToWave failed because its output could not be written whole
// (LastFileError says why).
bool ConversionWriteFailed();
// True when it failed because a read of the input failed (LastFileError says why).
bool ConversionReadFailed();

// Deletes a temporary WAVE file named in path (when path is not empty) and clears path.
// The window calls it on close, before the next open and at exit.
void DeleteTempWave(char* path);

}  // namespace vsa
