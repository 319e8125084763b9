// The codec plug-in protocol: one message entry point per plug-in, the records that cross
// the boundary and the operation groups a plug-in hands out at attach time.
//
// Every word is 32 bits on the target. Words that carry pointers are intptr_t so the
// native (64-bit) build keeps them whole; results are int32_t unless 64 bits are named.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vsa {

// ---- Entry point -----------------------------------------------------------------------
// PluginProc(instance, message, param1, param2): instance is a decoder instance for the
// per-stream messages and 0 otherwise. Unknown messages answer 0 and touch nothing.
typedef int32_t (*PluginProc)(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);
// Each plug-in module offers one of these; it may answer null (plug-in not available).
typedef PluginProc (*PluginAccessor)();

// ---- Messages --------------------------------------------------------------------------
enum : uint32_t {
  PM_QUERY = 0x97,           // param1 out PluginIdentity
  PM_INIT = 0x101,           // param1 out PluginTable, param2 in HostServices (or 0)
  PM_EXIT = 0x102,
  PM_SETLANG = 0x103,        // param1: 0 Japanese, else English
  PM_FILETAGS = 0x1020,      // param1 path (NUL-terminated multibyte), param2 in/out TagRequest
  PM_GETINFO = 0x1100,       // param1 out InfoSheet
  PM_GETTITLE = 0x1101,      // param1 out TextValue
  PM_GETARTIST = 0x1102,     // param1 out TextValue
  PM_GETFORMAT = 0x1111,     // param1 out StreamFormat
  PM_GETTAGS = 0x1120,       // param2 in/out TagRequest
  // param1 1: leave out what an encoder put around the audio (the MPEG encoder delay and
  // padding a LAME header records), 0: decode every frame as it is. The stream starts
  // again at its beginning. Answers 1 when gapless decoding is on afterwards; a decoder
  // without such records answers 0 and changes nothing. Sent before PM_GETFORMAT.
  PM_GAPLESS = 0x1130,
  PM_GETEXT = 0x1140,        // param1 out TextValue ("ext:ext:...")
  PM_GETNAME = 0x1203,       // param1 out TextValue
  PM_CANWRITE = 0x8101,
  PM_GETWRITEEXT = 0x8102,   // param1 out TextValue (no dot)
  PM_GETWRITEDESC = 0x8200,  // param1 out TextValue, in the PM_SETLANG language
};

// ---- Constants -------------------------------------------------------------------------
const uint32_t PLUGIN_SIGNATURE = 0x28001111;
const uint32_t HOST_SERVICES_VERSION = 0x200001;

// PM_INIT results (the host does not act on them).
enum : int32_t {
  ATTACH_FAILED = 0,
  ATTACH_STREAM = 0x20,    // file stream service
  ATTACH_WAVE = 0x22,      // RIFF WAVE container and writer
  ATTACH_DECODER = 0x1001,
  ATTACH_LPCM = 0x1401,
};

// PluginIdentity kinds.
enum : uint32_t {
  KIND_STREAM = 0x20,
  KIND_DECODER = 0x1001,
  KIND_LIBRARY_DECODER = 0x1003,
  KIND_WAVE = 0x1023,
  KIND_LPCM = 0x1401,
};

// Text codes: bit 0x10 marks text, the low four bits give the encoding.
enum : uint32_t {
  TEXT_MBCS = 0x11,   // the system's multibyte code page (Shift-JIS)
  TEXT_UTF16 = 0x12,  // UTF-16LE, zero-unit terminated
  TEXT_UTF8 = 0x13,
};
const uint32_t TEXT_ENCODING_MASK = 0x0F;

// OpenRequest states.
enum : uint32_t {
  REQUEST_NAME = 1,    // the request names a file
  REQUEST_STREAM = 4,  // a container opened the file and describes the stream
};

// StreamOps.query codes.
enum : uint32_t {
  QUERY_SIZE = 0,
  QUERY_NAME = 1,
  QUERY_FLAG = 2,
};

// StreamFormat.sampleType.
enum : uint32_t {
  SAMPLE_PLAIN = 0,  // integer PCM for the plain format header
  SAMPLE_INT = 1,    // integer PCM that wants the extensible header
  SAMPLE_FLOAT = 3,  // 32-bit IEEE float
};

// TagRequest.flags.
enum : uint32_t {
  TAG_TITLE = 1,
  TAG_ARTIST = 2,
  TAG_ALBUM = 4,
  TAG_COMMENT = 8,
};

// DecoderOps.decode results.
enum : int32_t {
  DECODE_MORE = 0,
  DECODE_END = 1,  // end of stream or failure; the bytes delivered with it still count
};

const uint32_t TAG_TEXT_BYTES = 512;
const uint32_t INFO_ENTRY_COUNT = 5;  // room a caller provides in an InfoSheet

// ---- Records ---------------------------------------------------------------------------
struct TextValue {
  intptr_t text;      // NUL-terminated text (or a number in a numeric InfoEntry value)
  uint32_t type;      // TEXT_*
  uint32_t reserved;  // 0
};

struct PluginIdentity {
  uint32_t signature;  // PLUGIN_SIGNATURE
  char fourcc[4];      // memory order, no NUL
  uint32_t kind;       // KIND_*
};

// ---- Operation groups ------------------------------------------------------------------
struct DecoderOps {
  PluginProc proc;
  int32_t (*open)(intptr_t instanceOut, intptr_t request);  // request: OpenRequest*
  void (*close)(intptr_t instance);
  uint64_t (*seek)(intptr_t instance, uint64_t frame);  // returns the frame reached
  // Writes at most blockBytes bytes at buffer and their count at bytesOut (uint32_t*).
  int32_t (*decode)(intptr_t instance, intptr_t buffer, intptr_t bytesOut);
};

struct WriterOps {
  PluginProc proc;
  // format: StreamFormat*, path: TextValue*, bufferSizeOut: uint32_t*.
  int32_t (*create)(intptr_t format, intptr_t path, intptr_t bufferSizeOut);
  int32_t (*spare1)(intptr_t ignored, intptr_t words);  // zeroes two words, returns 1
  // 1 when the file is complete on disk (or none was open); 0 when a write, the header
  // rewrite or the close failed.
  int32_t (*close)();
  void (*spare2)(intptr_t ignored);
  int32_t (*getBuffer)(intptr_t bufferOut);  // stores uint8_t*, returns 2
  int32_t (*write)(uint32_t count, intptr_t ignored);
  uint64_t (*getPosition)();  // frames written so far
};

struct StreamOps {
  PluginProc proc;
  int32_t (*open)(intptr_t handleOut, intptr_t name);  // name: TextValue*
  void (*close)(intptr_t handle);
  int32_t (*seek)(intptr_t handle, uint32_t offsetLow, uint32_t offsetHigh, intptr_t ignored);
  int32_t (*read)(intptr_t handle, intptr_t buffer, uint32_t size);  // bytes read
  int32_t (*query)(intptr_t handle, uint32_t what, intptr_t answer);  // answer: StreamQuery*
  int32_t (*openRequest)(intptr_t request);  // request: OpenRequest*
};

// Filled by PM_INIT; the host zero-fills it first and keeps it for the program's life.
struct PluginTable {
  DecoderOps decoder;
  WriterOps writer;
  StreamOps stream;
};

struct HostServices {
  uint32_t version;     // HOST_SERVICES_VERSION
  StreamOps stream;     // the file stream service; proc and openRequest are 0
  intptr_t spare[8];    // always 0
};

struct OpenRequest {
  uint32_t state;         // REQUEST_NAME or REQUEST_STREAM
  TextValue name;         // the file (TEXT_MBCS path)
  StreamOps stream;       // container's stream group (REQUEST_STREAM)
  intptr_t handle;        // container's stream handle, 0 when none
  char codecName[8];      // "L_PCM", "mp3", "ac3", "dts"
  uint16_t word0;         // 0, read by nobody
  uint16_t word1;         // 1, read by nobody
  uint32_t sampleRate;    // frames per second
  uint16_t bitsPerSample; // bytes per frame / channels * 8
  uint16_t channels;
  uint16_t channelMask;   // low 16 bits of the speaker mask
  uint16_t subFormat;     // 1 integer PCM, 3 float (or the extensible sub-format code)
};

struct StreamQuery {
  uint32_t what;      // echoed query code
  uint32_t reserved;
  union {
    uint64_t size;    // QUERY_SIZE, bytes
    TextValue name;   // QUERY_NAME
    uint32_t flag;    // QUERY_FLAG
  } answer;
};

struct StreamFormat {
  uint32_t sampleRate;     // frames per second of the decoded PCM
  uint16_t bitsPerSample;
  uint16_t channels;
  uint32_t bitRate;        // coded bits per second (information)
  uint32_t lengthSeconds;  // whole seconds (information)
  uint32_t blockBytes;     // most bytes one decode call delivers
  uint64_t totalFrames;    // information
  uint32_t flags;          // plug-in specific
  uint32_t sampleType;     // SAMPLE_*
  uint32_t channelMask;    // set when sampleType is not SAMPLE_PLAIN
  uint32_t reserved[4];
};

struct InfoEntry {
  TextValue value;   // text, or a number in value.text when isText is 0
  uint32_t isText;   // 1 text, 0 number
  TextValue label;   // TEXT_MBCS printf template with one %s or %d
};

struct InfoSheet {
  TextValue formatName;
  uint32_t sampleRate;
  uint32_t bitsPerSample;
  uint32_t channels;
  uint32_t bitRate;
  uint32_t entryCount;
  InfoEntry entries[INFO_ENTRY_COUNT];
};

struct TagText {
  char text[TAG_TEXT_BYTES];  // bytes, or UTF-16 units when type is TEXT_UTF16
  uint32_t type;              // TEXT_*
  uint32_t reserved;
};

struct TagRequest {
  uint32_t flags;  // TAG_* set by the caller
  TagText title;
  TagText artist;
  TagText album;
  TagText comment;
};

// ---- Helpers every plug-in shares ------------------------------------------------------
// Sets a TextValue answer: only text and type are written.
inline void SetTextValue(TextValue* out, const void* text, uint32_t type) {
  out->text = reinterpret_cast<intptr_t>(text);
  out->type = type;
}
inline const char* TextOf(const TextValue& value) { return reinterpret_cast<const char*>(value.text); }

// The answers every plug-in gives alike. Both return the message result: 1, or 0 when
// param1 is null.
// PM_QUERY: fills the PluginIdentity at param1 (fourcc: four characters, no NUL needed).
int32_t AnswerIdentity(intptr_t param1, const char* fourcc, uint32_t kind);
// A text message: points the TextValue at param1 to a constant text of type TEXT_MBCS.
int32_t AnswerText(intptr_t param1, const char* text);

// What a plug-in is, in one constant record; its PluginProc hands the messages every
// plug-in answers alike to AnswerCommonMessage and keeps only its own.
struct PluginDescriptor {
  char fourcc[4];            // PM_QUERY, memory order
  uint32_t kind;             // PM_QUERY
  int32_t attachResult;      // PM_INIT's result
  const char* name;          // PM_GETNAME
  const char* extensions;    // PM_GETEXT; null for a plug-in that does not answer it
  PluginTable groups;        // PM_INIT copies every group whose proc is set
  StreamOps* hostStream;     // PM_INIT keeps the host's file stream group here (null: not kept)
  uint32_t* language;        // PM_SETLANG stores its flag here
  // Run at PM_INIT before the groups are handed out; 0 fails the attach.
  int (*attach)(const HostServices* host);
  void (*detach)();          // run at PM_EXIT
};

// Answers PM_QUERY, PM_INIT, PM_EXIT, PM_SETLANG, PM_GETEXT and PM_GETNAME from d: true
// with the message's result in *result, false for every other message.
bool AnswerCommonMessage(const PluginDescriptor& d, uint32_t message, intptr_t param1, intptr_t param2,
                         int32_t* result);

// The two copies a tag slot knows, bounded by the destination's capacity in bytes and
// always terminated: 16-bit units (at most capacity / 2 - 1 and a zero unit, copied
// bytewise so neither side need be aligned) or bytes (at most capacity - 1 and a NUL).
// Each stops at the source's terminator; a null source copies as the empty text.
void CopyTextUnits(char* destination, uint32_t capacityBytes, const void* source);
void CopyTextBytes(char* destination, uint32_t capacityBytes, const void* source);

// Copies a tag text into a slot, deciding by its TextValue type: TEXT_UTF16 as units,
// any other type as bytes; stores the type. (Plug-ins that classify texts by kind use
// CopyTagText of formats/tag_text, which decides by kind.)
void CopyTypedTagText(TagText* slot, const void* text, uint32_t type);

// Fills the slots of request whose flag is set from the four texts (any may be null);
// the other slots stay untouched. Each text has its own type code.
struct TagSource {
  const void* text;
  uint32_t type;
};
void FillTagRequest(TagRequest* request, const TagSource& title, const TagSource& artist,
                    const TagSource& album, const TagSource& comment);

}  // namespace vsa
