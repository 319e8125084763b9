// The plug-in registry and the conversion of a file into a temporary WAVE file.
//
// This is the one file of plugins/ that knows the built-in plug-ins; a decoder module
// that lands later only fills its slot in g_accessors.
#include "host/registry.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/flac_plugin.h"
#include "formats/vorbis_plugin.h"
#include "formats/wma_plugin.h"
#include "mpeg/mpeg_plugin.h"
#include "plugins/input_stream.h"
#include "plugins/linear_pcm.h"
#include "plugins/riff_wave.h"

namespace vsa {

namespace {

// Attach order. Empty slots are decoders whose modules are not built in.
PluginAccessor g_accessors[SLOT_COUNT] = {
    InputStreamPlugin,  // SLOT_INPUT_STREAM
    LinearPcmPlugin,    // SLOT_LINEAR_PCM
    RiffWavePlugin,     // SLOT_RIFF_WAVE
    MpegPlugin,         // SLOT_MPEG
    VorbisPlugin,       // SLOT_VORBIS
    WmaPlugin,          // SLOT_WMA (answers null without the Windows Media runtime)
    FlacPlugin,         // SLOT_FLAC
};

struct Registry {
  PluginTable tables[SLOT_COUNT];
  HostServices host;
  WriterOps writer;            // bound while a conversion writes
  uint32_t stagingBytes;       // size the writer's create reported
  int continueFlag;            // conversion goes on while 1
  ConversionPump pump;         // installed by the window; null in vsatool
  bool quitSeen;               // the pump took a quit during the last conversion
  bool writeFailed;            // the last conversion's output could not be written whole
  bool readFailed;             // a read of the last conversion failed
  char reserved[512];          // temporary name created by PrepareConversion, not yet converted
};
Registry g_registry;

struct CodecName {
  const char* name;
  int32_t id;
};
const CodecName kCodecTable[] = {
    {"L_PCM", CODEC_LPCM}, {"wav", CODEC_WAVE},   {"mp3", CODEC_MPEG}, {"mp2", CODEC_MPEG},
    {"mp1", CODEC_MPEG},   {"mpa", CODEC_MPEG},   {"ogg", CODEC_VORBIS}, {"wma", CODEC_WMA},
    {"wmv", CODEC_WMA},    {"asf", CODEC_WMA},    {"flac", CODEC_FLAC}, {"fla", CODEC_FLAC},
    {"m3u", CODEC_LIST},   {"dmp", CODEC_LIST},   {"spl", CODEC_LIST},
};

bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

int SlotForCodec(int32_t id) {
  switch (id) {
    case CODEC_MPEG: return SLOT_MPEG;
    case CODEC_WMA: return SLOT_WMA;
    case CODEC_VORBIS: return SLOT_VORBIS;
    case CODEC_FLAC: return SLOT_FLAC;
    case CODEC_LPCM: return SLOT_LINEAR_PCM;
    default: return -1;
  }
}

// Copies text into out (size bytes); false when it does not fit.
bool CopyText(char* out, size_t size, const char* text) {
  size_t len = strlen(text);
  if (len + 1 > size) return false;
  memcpy(out, text, len + 1);
  return true;
}

void ForgetReservedName() {
  if (g_registry.reserved[0]) DeleteFileAt(g_registry.reserved);
  g_registry.reserved[0] = 0;
}

// Creates an empty file of a fresh name in the folder of base (a full path whose last
// separator ends the folder), so the conversion never replaces an existing file. The
// name is base's, or base's with "-N" before ".wav" when that is taken.
// Returns 1 with the name in out, 0 when the folder cannot take a new file.
int ReserveInFolder(const char* base, char* out, size_t size) {
  const size_t len = strlen(base);
  if (len < 4 || len + 1 > size) return 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (attempt == 0) {
      memcpy(out, base, len + 1);
    } else {
      char suffix[16];
      int n = snprintf(suffix, sizeof suffix, "-%d.wav", attempt);
      if (n < 0 || len - 4 + static_cast<size_t>(n) + 1 > size) return 0;
      memcpy(out, base, len - 4);
      memcpy(out + len - 4, suffix, static_cast<size_t>(n) + 1);
    }
    FileHandle file = CreateNewFileForWrite(out);
    if (file != kInvalidFile) {
      CloseFile(file);
      return 1;
    }
    // Taken: try the next name. Not there yet not creatable: the folder is closed to us.
    if (!FileExists(out)) return 0;
  }
  return 0;
}

int OpenDecoderFor(DecoderHandle** handleOut, const char* path, int32_t id, DecodedFormat* formatOut) {
  if (!handleOut || !path || !formatOut) return 0;
  *handleOut = nullptr;
  OpenRequest request;
  memset(&request, 0, sizeof request);
  request.state = REQUEST_NAME;
  request.name.text = reinterpret_cast<intptr_t>(path);
  request.name.type = TEXT_MBCS;

  const StreamOps& wave = g_registry.tables[SLOT_RIFF_WAVE].stream;
  const bool throughContainer = id == CODEC_WAVE;
  if (throughContainer) {
    if (!wave.openRequest || !wave.openRequest(reinterpret_cast<intptr_t>(&request))) return 0;
    char codec[sizeof request.codecName + 1];
    memcpy(codec, request.codecName, sizeof request.codecName);
    codec[sizeof request.codecName] = 0;
    id = LookupCodec(codec);
  }

  int ok = 0;
  intptr_t instance = 0;
  const int slot = SlotForCodec(id);
  const DecoderOps* ops = slot >= 0 ? &g_registry.tables[slot].decoder : nullptr;
  StreamFormat format;
  memset(&format, 0, sizeof format);
  DecoderHandle* handle = nullptr;
  if (ops && ops->open && ops->proc && ops->close && ops->decode &&
      ops->open(reinterpret_cast<intptr_t>(&instance), reinterpret_cast<intptr_t>(&request))) {
    ops->proc(instance, PM_GETFORMAT, reinterpret_cast<intptr_t>(&format), 0);
    handle = static_cast<DecoderHandle*>(calloc(1, sizeof(DecoderHandle)));
    if (handle) {
      handle->instance = instance;
      handle->proc = ops->proc;
      handle->open = ops->open;
      handle->close = ops->close;
      handle->decode = ops->decode;
      handle->seek = ops->seek;
      ok = 1;
    } else {
      ops->close(instance);  // closes the stream it took over as well
      request.handle = 0;
    }
  }
  if (!ok) {
    // A container stream the decoder did not take over is ours to close.
    if (throughContainer && request.handle && request.stream.close) request.stream.close(request.handle);
    return 0;
  }
  memset(formatOut, 0, sizeof *formatOut);
  formatOut->codecId = static_cast<int16_t>(id);
  formatOut->channels = format.channels;
  formatOut->bitsPerSample = format.bitsPerSample;
  formatOut->sampleRate = format.sampleRate;
  formatOut->lengthSeconds = format.lengthSeconds;
  formatOut->blockBytes = format.blockBytes;
  formatOut->channelMask = format.channelMask;
  formatOut->isFloat = format.sampleType == SAMPLE_FLOAT ? 1 : 0;
  *handleOut = handle;
  return 1;
}

// The codec id of a path's extension; CODEC_NONE without one.
int32_t CodecOfPath(const char* path) {
  const char* dot = FindLastChar(path, '.');
  if (!dot) return CODEC_NONE;
  return LookupCodec(dot + 1);
}

// Stop after this many empty blocks in a row: a decoder that neither ends nor delivers
// would otherwise hold the window for ever.
const uint32_t kMaxEmptyBlocks = 1u << 16;
const uint64_t kMaxOutputBytes = 2100000000u;

int ConvertWith(const char* path, const char* outName, int32_t id) {
  g_registry.quitSeen = false;
  g_registry.writeFailed = false;
  g_registry.readFailed = false;
  const uint32_t readFailures = FileReadFailures();
  DecoderHandle* decoder = nullptr;
  DecodedFormat format;
  int converted = 0;
  if (OpenDecoderFor(&decoder, path, id, &format)) {
    if (format.blockBytes > 0 && OpenWaveWriter(outName, format)) {
      uint8_t* buffer = static_cast<uint8_t*>(calloc(1, format.blockBytes));
      if (buffer) {
        g_registry.continueFlag = 1;
        uint64_t total = 0;
        uint32_t empty = 0;
        do {
          uint32_t bytes = 0;
          if (DecodeBlock(decoder, buffer, &bytes)) g_registry.continueFlag = 0;
          // A decoder claiming more than it was given room for is not believed.
          if (bytes > format.blockBytes) bytes = format.blockBytes;
          if (bytes) {
            if (!WriteBlock(buffer, bytes)) {
              // A full disk or a failed write: the file is not what was decoded.
              g_registry.writeFailed = true;
              break;
            }
            total += bytes;
            if (total > kMaxOutputBytes) g_registry.continueFlag = 0;
            empty = 0;
          } else if (++empty >= kMaxEmptyBlocks) {
            g_registry.continueFlag = 0;
          }
          if (g_registry.pump && !g_registry.pump()) {
            g_registry.quitSeen = true;
            g_registry.continueFlag = 0;
          }
        } while (g_registry.continueFlag == 1);
        free(buffer);
        // A failed read looks like the end of the stream to a decoder: a copy cut short
        // there is not the file.
        g_registry.readFailed = FileReadFailures() != readFailures;
        converted = g_registry.writeFailed || g_registry.readFailed ? 0 : 1;
      }
      if (!CloseWaveWriter()) {
        g_registry.writeFailed = true;
        converted = 0;
      }
      if (!converted) DeleteFileAt(outName);
    }
    CloseDecoder(decoder);
  }
  g_registry.continueFlag = 0;
  if (strcmp(outName, g_registry.reserved) == 0) {
    // The name is the caller's now, or (when nothing was converted) free again.
    if (converted) g_registry.reserved[0] = 0;
    else ForgetReservedName();
  }
  return converted;
}

}  // namespace

void RegisterPlugins() {
  Registry& r = g_registry;
  memset(r.tables, 0, sizeof r.tables);
  memset(&r.host, 0, sizeof r.host);
  PluginProc stream = g_accessors[SLOT_INPUT_STREAM]();
  stream(0, PM_INIT, reinterpret_cast<intptr_t>(&r.tables[SLOT_INPUT_STREAM]), 0);
  r.host.version = HOST_SERVICES_VERSION;
  r.host.stream.open = r.tables[SLOT_INPUT_STREAM].stream.open;
  r.host.stream.close = r.tables[SLOT_INPUT_STREAM].stream.close;
  r.host.stream.seek = r.tables[SLOT_INPUT_STREAM].stream.seek;
  r.host.stream.read = r.tables[SLOT_INPUT_STREAM].stream.read;
  r.host.stream.query = r.tables[SLOT_INPUT_STREAM].stream.query;
  memset(&r.writer, 0, sizeof r.writer);
  r.stagingBytes = 0;
  for (int slot = SLOT_LINEAR_PCM; slot < SLOT_COUNT; ++slot) {
    PluginProc proc = g_accessors[slot] ? g_accessors[slot]() : nullptr;
    if (proc) proc(0, PM_INIT, reinterpret_cast<intptr_t>(&r.tables[slot]), reinterpret_cast<intptr_t>(&r.host));
  }
}

void UnregisterPlugins() {
  Registry& r = g_registry;
  // Window destruction dispatched from inside a conversion: let the loop end first.
  StopConversion();
  ForgetReservedName();
  for (int slot = SLOT_LINEAR_PCM; slot < SLOT_COUNT; ++slot) {
    PluginProc proc = slot == SLOT_RIFF_WAVE ? r.tables[slot].stream.proc : r.tables[slot].decoder.proc;
    if (proc) proc(0, PM_EXIT, 0, 0);
  }
}

// The built-in accessors, taken before the first replacement so tests can put them back.
PluginAccessor* BuiltInAccessors() {
  static PluginAccessor saved[SLOT_COUNT];
  static bool taken = false;
  if (!taken) {
    memcpy(saved, g_accessors, sizeof saved);
    taken = true;
  }
  return saved;
}

void SetPluginAccessor(int slot, PluginAccessor accessor) {
  BuiltInAccessors();
  if (slot > SLOT_INPUT_STREAM && slot < SLOT_COUNT) g_accessors[slot] = accessor;
}

void ResetPluginAccessors() { memcpy(g_accessors, BuiltInAccessors(), sizeof g_accessors); }

const PluginTable* GetPluginTable(int slot) {
  if (slot < 0 || slot >= SLOT_COUNT) return nullptr;
  return &g_registry.tables[slot];
}

int32_t LookupCodec(const char* name) {
  if (!name) return CODEC_NONE;
  for (const CodecName& entry : kCodecTable)
    if (SameNoCase(name, entry.name)) return entry.id;
  return CODEC_NONE;
}

const char* FindLastChar(const char* text, char ch) {
  if (!text) return nullptr;
  const char* found = nullptr;
  for (const char* p = text; *p; ++p) {
    if (*p == ch) found = p;
    const unsigned high = static_cast<unsigned char>(*p) >> 4;
    // Lead bytes 0x80-0x9F and 0xE0-0xEF: the next byte is a trail byte, unless the text
    // ends there.
    if ((high == 0x8 || high == 0x9 || high == 0xE) && p[1]) ++p;
  }
  return found;
}

int OpenDecoder(DecoderHandle** handleOut, const char* path, DecodedFormat* formatOut) {
  if (handleOut) *handleOut = nullptr;
  if (!path) return 0;
  int32_t id = CodecOfPath(path);
  if (id == CODEC_NONE) return 0;
  return OpenDecoderFor(handleOut, path, id, formatOut);
}

int OpenDecoderAs(DecoderHandle** handleOut, const char* path, int32_t codecId, DecodedFormat* formatOut) {
  return OpenDecoderFor(handleOut, path, codecId, formatOut);
}

int DecodeBlock(DecoderHandle* handle, void* buffer, uint32_t* bytesOut) {
  return handle->decode(handle->instance, reinterpret_cast<intptr_t>(buffer), reinterpret_cast<intptr_t>(bytesOut));
}

void CloseDecoder(DecoderHandle* handle) {
  if (!handle) return;
  handle->close(handle->instance);
  free(handle);
}

int OpenWaveWriter(const char* path, const DecodedFormat& format) {
  Registry& r = g_registry;
  r.writer = r.tables[SLOT_RIFF_WAVE].writer;
  r.stagingBytes = 0;
  if (!r.writer.create || !r.writer.proc || !path) return 0;
  StreamFormat out;
  memset(&out, 0, sizeof out);
  out.channels = format.channels;
  out.bitsPerSample = format.bitsPerSample;
  out.sampleRate = format.sampleRate;
  out.lengthSeconds = format.lengthSeconds;
  out.blockBytes = format.blockBytes;
  out.channelMask = format.channelMask;
  out.sampleType = format.isFloat ? SAMPLE_FLOAT : SAMPLE_PLAIN;

  // The writer's own extension in place of the text after the last dot.
  TextValue ext;
  memset(&ext, 0, sizeof ext);
  char name[1024];
  const char* dot = FindLastChar(path, '.');
  size_t stem = dot ? static_cast<size_t>(dot - path) + 1 : 0;
  // A name that already carries it (in any case) is kept as given.
  if (dot && r.writer.proc(0, PM_GETWRITEEXT, reinterpret_cast<intptr_t>(&ext), 0) && ext.text &&
      !SameNoCase(dot + 1, TextOf(ext))) {
    const char* e = TextOf(ext);
    if (stem + strlen(e) + 1 > sizeof name) return 0;
    memcpy(name, path, stem);
    strcpy(name + stem, e);
  } else if (!CopyText(name, sizeof name, path)) {
    return 0;
  }
  TextValue target;
  memset(&target, 0, sizeof target);
  SetTextValue(&target, name, TEXT_MBCS);
  uint32_t staging = 0;
  int32_t ok = r.writer.create(reinterpret_cast<intptr_t>(&out), reinterpret_cast<intptr_t>(&target),
                               reinterpret_cast<intptr_t>(&staging));
  if (!ok) {
    memset(&r.writer, 0, sizeof r.writer);
    return 0;
  }
  r.stagingBytes = staging;
  return 1;
}

int WriteBlock(const void* data, uint32_t count) {
  Registry& r = g_registry;
  if (!r.writer.getBuffer || !r.writer.write || !data) return 1;
  uint8_t* staging = nullptr;
  r.writer.getBuffer(reinterpret_cast<intptr_t>(&staging));
  if (!staging || r.stagingBytes == 0) return 1;
  // The staging buffer holds one second; a larger block goes in pieces that fit.
  const uint8_t* src = static_cast<const uint8_t*>(data);
  while (count > 0) {
    uint32_t piece = count < r.stagingBytes ? count : r.stagingBytes;
    memcpy(staging, src, piece);
    if (!r.writer.write(piece, 0)) return 0;
    src += piece;
    count -= piece;
  }
  return 1;
}

int CloseWaveWriter() {
  Registry& r = g_registry;
  int ok = r.writer.close ? r.writer.close() : 1;
  memset(&r.writer, 0, sizeof r.writer);
  r.stagingBytes = 0;
  return ok ? 1 : 0;
}

int ComposeTempWaveName(const char* programPath, char separator, const LocalTime& when, char* nameOut,
                        size_t nameSize) {
  if (!programPath || !nameOut || nameSize < 19) return 0;
  const char* sep = FindLastChar(programPath, separator);
  if (!sep) return 0;
  const size_t dirLen = static_cast<size_t>(sep - programPath) + 1;
  char file[64];
  int n = snprintf(file, sizeof file, "%04d%02d%02d%02d%02d%02d.wav", when.year, when.month, when.day, when.hour,
                   when.minute, when.second);
  if (n < 0 || dirLen + static_cast<size_t>(n) + 1 > nameSize) return 0;
  memmove(nameOut, programPath, dirLen);
  memcpy(nameOut + dirLen, file, static_cast<size_t>(n) + 1);
  return 1;
}

int ReserveTempWaveName(const char* programPath, const LocalTime& when, char* nameOut, size_t nameSize) {
  if (!nameOut || nameSize == 0) return 0;
  nameOut[0] = 0;
  char candidate[1024];
  if (programPath && ComposeTempWaveName(programPath, kPathSeparator, when, candidate, sizeof candidate) &&
      ReserveInFolder(candidate, nameOut, nameSize))
    return 1;
  // The program's folder may be read-only (an installed copy): use the temporary folder.
  char temp[1024];
  if (!GetTempFolder(temp, sizeof temp - 8)) return 0;
  strcat(temp, "x");  // stands for the program's file name
  if (ComposeTempWaveName(temp, kPathSeparator, when, candidate, sizeof candidate) &&
      ReserveInFolder(candidate, nameOut, nameSize))
    return 1;
  nameOut[0] = 0;
  return 0;
}

int NeedsConversion(const char* path) {
  if (!path) return 0;
  const int32_t id = CodecOfPath(path);
  if (id == CODEC_NONE) return 0;
  if (id == CODEC_WAVE) {
    // Probe: integer or float PCM is analysed as it is; anything else the container
    // accepts (MPEG audio inside WAVE) is converted.
    DecoderHandle* probe = nullptr;
    DecodedFormat format;
    if (!OpenDecoderFor(&probe, path, CODEC_WAVE, &format)) return 0;
    CloseDecoder(probe);
    if (format.codecId == CODEC_LPCM) return 0;
  }
  return 1;
}

int PrepareConversion(const char* path, char* nameOut, size_t nameSize) {
  if (!path || !nameOut || nameSize == 0) return 0;
  nameOut[0] = 0;
  // A name reserved by an earlier call that was never converted is not needed any more.
  ForgetReservedName();
  if (!NeedsConversion(path)) return 0;

  char program[1024];
  char reserved[1024];
  if (!GetProgramPath(program, sizeof program)) program[0] = 0;
  if (!ReserveTempWaveName(program[0] ? program : nullptr, GetLocalTimeNow(), reserved, sizeof reserved)) return 0;
  if (!CopyText(nameOut, nameSize, reserved) || !CopyText(g_registry.reserved, sizeof g_registry.reserved, reserved)) {
    DeleteFileAt(reserved);
    nameOut[0] = 0;
    return 0;
  }
  return 1;
}

int ConvertToWave(const char* path, const char* tempName) {
  if (!path || !tempName) return 0;
  int32_t id = CodecOfPath(path);
  if (id == CODEC_NONE) {
    if (strcmp(tempName, g_registry.reserved) == 0) ForgetReservedName();
    return 0;
  }
  return ConvertWith(path, tempName, id);
}

int ConvertToWaveAs(const char* path, const char* outName, int32_t codecId) {
  if (!path || !outName) return 0;
  return ConvertWith(path, outName, codecId);
}

void StopConversion() { g_registry.continueFlag = 0; }

void SetConversionPump(ConversionPump pump) { g_registry.pump = pump; }

bool ConversionQuitSeen() { return g_registry.quitSeen; }

bool ConversionWriteFailed() { return g_registry.writeFailed; }

bool ConversionReadFailed() { return g_registry.readFailed; }

void DeleteTempWave(char* path) {
  if (!path || !path[0]) return;
  DeleteFileAt(path);
  if (strcmp(path, g_registry.reserved) == 0) g_registry.reserved[0] = 0;
  path[0] = 0;
}

}  // namespace vsa
