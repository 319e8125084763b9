// The plug-in registry: attaching the plug-ins of the codec table, opening a decoder for a
// file and the WAVE writer a conversion writes through.
#include "host/registry.h"

#include <cstdlib>
#include <cstring>

#include "host/conversion.h"

namespace vsa {

namespace {

// The single static instance starts zeroed, so accessorsSet is false until the first use and every
// function pointer in the tables is null until RegisterPlugins runs. The rest of the code tests
// those pointers for null to find out what a slot can do.
struct Registry {
  PluginAccessor accessors[SLOT_COUNT];  // the table's entries, or a test's stand-ins
  bool accessorsSet;
  PluginTable tables[SLOT_COUNT];
  HostServices host;
  WriterOps writer;            // bound while a conversion writes
  uint32_t stagingBytes;       // size the writer's create reported
};
Registry g_registry;

PluginAccessor* Accessors() {
  if (!g_registry.accessorsSet) ResetPluginAccessors();
  return g_registry.accessors;
}

}  // namespace

// Works in two stages for wave files: the container plug-in opens the file and names the codec
// inside, then that codec's decoder takes over the same request. Other files go straight to their
// decoder, which gets only the name. formatOut is written on success alone; handleOut is null
// after any failure past the argument check.
int OpenDecoderAs(DecoderHandle** handleOut, const char* path, int32_t id, DecodedFormat* formatOut,
                  uint32_t options) {
  if (!handleOut || !path || !formatOut) return 0;
  *handleOut = nullptr;
  OpenRequest request;
  memset(&request, 0, sizeof request);
  request.state = REQUEST_NAME;
  request.name.text = reinterpret_cast<intptr_t>(path);
  request.name.type = TEXT_MBCS;

  id = CodecOfFile(path, id);
  const StreamOps& wave = g_registry.tables[SLOT_RIFF_WAVE].stream;
  const bool throughContainer = id == CODEC_WAVE;
  if (throughContainer) {
    if (!wave.openRequest || !wave.openRequest(reinterpret_cast<intptr_t>(&request))) return 0;
    // codecName may fill its array without a terminator, so the copy has one byte more and ends
    // itself before LookupCodec reads it as a string.
    char codec[sizeof request.codecName + 1];
    memcpy(codec, request.codecName, sizeof request.codecName);
    codec[sizeof request.codecName] = 0;
    id = LookupCodec(codec);
  }

  int ok = 0;
  intptr_t instance = 0;
  const int slot = SlotForCodec(id);
  // A codec without a slot gives null ops, which falls through to the clean-up below instead of
  // returning here, since the container may already hold an open stream.
  const DecoderOps* ops = slot >= 0 ? &g_registry.tables[slot].decoder : nullptr;
  StreamFormat format;
  memset(&format, 0, sizeof format);
  DecoderHandle* handle = nullptr;
  // These four entries are required. seek is not tested, so the handle's seek can be null.
  if (ops && ops->open && ops->proc && ops->close && ops->decode &&
      ops->open(reinterpret_cast<intptr_t>(&instance), reinterpret_cast<intptr_t>(&request))) {
    // Asked before the format: the length it gives is then the gapless one. A decoder
    // that has nothing to leave out answers 0 and decodes as it would.
    if (options & DECODE_GAPLESS) ops->proc(instance, PM_GAPLESS, 1, 0);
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
      // The decoder's close has already closed the stream, so the handle is cleared to keep the
      // failure branch below from closing it a second time.
      request.handle = 0;
    }
  }
  if (!ok) {
    // A container stream the decoder did not take over is ours to close.
    if (throughContainer && request.handle && request.stream.close) request.stream.close(request.handle);
    return 0;
  }
  memset(formatOut, 0, sizeof *formatOut);
  // For a wave file this is the codec found inside the container, no longer CODEC_WAVE.
  formatOut->codecId = static_cast<int16_t>(id);
  formatOut->channels = format.channels;
  formatOut->bitsPerSample = format.bitsPerSample;
  formatOut->sampleRate = format.sampleRate;
  formatOut->lengthSeconds = format.lengthSeconds;
  formatOut->totalFrames = format.totalFrames;
  formatOut->blockBytes = format.blockBytes;
  formatOut->channelMask = format.channelMask;
  formatOut->isFloat = format.sampleType == SAMPLE_FLOAT ? 1 : 0;
  *handleOut = handle;
  return 1;
}

// The file stream service is attached first, because its functions make up the host services that
// every other plug-in receives at PM_INIT. Attaching again starts from empty tables, so nothing of
// an earlier plug-in stays in a slot that is now absent.
void RegisterPlugins() {
  PluginAccessor* accessors = Accessors();
  Registry& r = g_registry;
  memset(r.tables, 0, sizeof r.tables);
  memset(&r.host, 0, sizeof r.host);
  PluginProc stream = accessors[SLOT_INPUT_STREAM]();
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
    PluginProc proc = accessors[slot] ? accessors[slot]() : nullptr;
    if (proc) proc(0, PM_INIT, reinterpret_cast<intptr_t>(&r.tables[slot]), reinterpret_cast<intptr_t>(&r.host));
  }
}

void UnregisterPlugins() {
  Registry& r = g_registry;
  // Window destruction dispatched from inside a conversion: let the loop end first.
  EndConversion();
  for (int slot = SLOT_LINEAR_PCM; slot < SLOT_COUNT; ++slot) {
    // The proc comes from the table filled at attach, not from the accessor, which
    // SetPluginAccessor may have changed since. The container plug-in keeps its proc in the stream
    // part, the decoders in theirs.
    PluginProc proc = slot == SLOT_RIFF_WAVE ? r.tables[slot].stream.proc : r.tables[slot].decoder.proc;
    if (proc) proc(0, PM_EXIT, 0, 0);
  }
}

// A slot out of range is ignored without a report, and so is the file stream slot.
void SetPluginAccessor(int slot, PluginAccessor accessor) {
  if (slot > SLOT_INPUT_STREAM && slot < SLOT_COUNT) Accessors()[slot] = accessor;
}

void ResetPluginAccessors() {
  size_t count = 0;
  const CodecRow* rows = CodecRows(&count);
  // Rows are taken by slot number, so the codec table must list its rows in slot order. Tables
  // already attached are not touched.
  for (int slot = 0; slot < SLOT_COUNT; ++slot) g_registry.accessors[slot] = rows[slot].entry;
  g_registry.accessorsSet = true;
}

const PluginTable* GetPluginTable(int slot) {
  if (slot < 0 || slot >= SLOT_COUNT) return nullptr;
  return &g_registry.tables[slot];
}

int OpenDecoder(DecoderHandle** handleOut, const char* path, DecodedFormat* formatOut) {
  if (handleOut) *handleOut = nullptr;
  if (!path) return 0;
  int32_t id = CodecOfPath(path);
  if (id == CODEC_NONE) return 0;
  return OpenDecoderAs(handleOut, path, id, formatOut);
}


int DecodeBlock(DecoderHandle* handle, void* buffer, uint32_t* bytesOut) {
  return handle->decode(handle->instance, reinterpret_cast<intptr_t>(buffer), reinterpret_cast<intptr_t>(bytesOut));
}

void CloseDecoder(DecoderHandle* handle) {
  if (!handle) return;
  handle->close(handle->instance);
  free(handle);
}

// Binds the container plug-in's writer in the registry, where WriteBlock and CloseWaveWriter find
// it, so one output can be open at a time.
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
  out.totalFrames = format.totalFrames;
  out.blockBytes = format.blockBytes;
  out.channelMask = format.channelMask;
  out.sampleType = format.isFloat ? SAMPLE_FLOAT : SAMPLE_PLAIN;

  // The writer's own extension in place of the text after the last dot.
  TextValue ext;
  memset(&ext, 0, sizeof ext);
  char name[1024];
  const char* dot = PathExtension(path);
  // stem counts the characters up to and including the dot. If the writer answers "wav", "out.tmp"
  // has stem 4 and becomes "out.wav", needing 4 + 3 + 1 = 8 bytes with the terminator.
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
    // Unbinding makes a later WriteBlock or CloseWaveWriter do nothing and report success, instead
    // of calling into a writer that has no file.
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
  // A staging size of 0 would make every piece 0 bytes long and the loop below endless.
  if (!staging || r.stagingBytes == 0) return 1;
  // The staging buffer holds one second; a larger block goes in pieces that fit.
  const uint8_t* src = static_cast<const uint8_t*>(data);
  while (count > 0) {
    // With a staging size of 44100, a block of 100000 bytes goes out as 44100, 44100 and 11800.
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
  // The result is taken before the table is cleared, because the close function is reached through
  // it. With no writer bound the answer is 1.
  int ok = r.writer.close ? r.writer.close() : 1;
  memset(&r.writer, 0, sizeof r.writer);
  r.stagingBytes = 0;
  return ok ? 1 : 0;
}

}  // namespace vsa
