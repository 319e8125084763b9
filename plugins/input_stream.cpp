// The file stream service.
#include "plugins/input_stream.h"

#include <cstdlib>
#include <cstring>

namespace vsa {

namespace {

// Serves files as byte streams to other plug-ins through a table of functions. Open allocates a
// FileStream and gives out its address as an integer handle, which the other calls cast back, so a
// handle is good only until close. Messages take a separate path through StreamProc.
uint32_t g_language = 0;  // stored for PM_SETLANG; nothing here shows text

// Declared early because the descriptor and StreamProc refer to each other.
int32_t StreamProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);

int32_t StreamOpen(intptr_t handleOut, intptr_t nameWord) {
  const TextValue* name = reinterpret_cast<const TextValue*>(nameWord);
  if (!handleOut || !name || !name->text) return 0;
  // Compares the encoding bits alone, so other bits in the type do not matter; UTF-16 names are
  // refused.
  if ((name->type & TEXT_ENCODING_MASK) == (TEXT_UTF16 & TEXT_ENCODING_MASK)) return 0;
  FileHandle file = OpenFileForRead(TextOf(*name));
  if (file == kInvalidFile) return 0;
  // Zeroed memory makes nameBuffer an empty, terminated text.
  FileStream* stream = static_cast<FileStream*>(calloc(1, sizeof(FileStream)));
  if (!stream) {
    CloseFile(file);
    return 0;
  }
  stream->file = file;
  // Points into this same allocation, so the struct must not be copied, and a name from QUERY_NAME
  // dies with the stream.
  stream->name.text = reinterpret_cast<intptr_t>(stream->nameBuffer);
  stream->name.type = TEXT_MBCS;
  stream->name.reserved = 0;
  *reinterpret_cast<intptr_t*>(handleOut) = reinterpret_cast<intptr_t>(stream);
  return 1;
}

void StreamClose(intptr_t handle) {
  FileStream* stream = reinterpret_cast<FileStream*>(handle);
  if (!stream) return;
  if (stream->file != kInvalidFile) CloseFile(stream->file);
  free(stream);
}

int32_t StreamSeek(intptr_t handle, uint32_t offsetLow, uint32_t offsetHigh, intptr_t) {
  FileStream* stream = reinterpret_cast<FileStream*>(handle);
  if (!stream) return 0;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 0
  // give offset 4294967296.
  return SeekFile(stream->file, (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow) ? 1 : 0;
}

int32_t StreamRead(intptr_t handle, intptr_t buffer, uint32_t size) {
  FileStream* stream = reinterpret_cast<FileStream*>(handle);
  if (!stream || !buffer || size == 0) return 0;
  // Results are 32-bit signed: keep one read below 2 GiB.
  if (size > 0x7FFFFFFFu) size = 0x7FFFFFFFu;
  // May be less than asked for, so callers must go by the returned count.
  return static_cast<int32_t>(ReadFile(stream->file, reinterpret_cast<void*>(buffer), size));
}

int32_t StreamQueryOp(intptr_t handle, uint32_t what, intptr_t answerWord) {
  FileStream* stream = reinterpret_cast<FileStream*>(handle);
  StreamQuery* answer = reinterpret_cast<StreamQuery*>(answerWord);
  if (!stream || !answer) return 0;
  answer->what = what;
  switch (what) {
    case QUERY_SIZE: {
      uint64_t size = 0;
      const bool known = GetFileSize64(stream->file, &size);
      answer->answer.size = size;
      // The result tells an empty file from one whose size could not be found.
      return known ? 1 : 0;
    }
    case QUERY_NAME:
      answer->answer.name = stream->name;
      return 1;
    case QUERY_FLAG:
      answer->answer.flag = 1;
      return 1;
    default:
      return 0;
  }
}

int32_t StreamOpenRequest(intptr_t) { return 0; }

int32_t StreamProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);

// Only the third group, the stream calls, is filled; the codec group and the one after it stay
// empty.
const PluginDescriptor kInputStreamPlugin = {
    {'i', 'n', 's', 't'}, KIND_STREAM, ATTACH_STREAM, "InputStream", nullptr,
    {{}, {}, {StreamProc, StreamOpen, StreamClose, StreamSeek, StreamRead, StreamQueryOp, StreamOpenRequest}},
    nullptr, &g_language, nullptr, nullptr,
};

// The service answers nothing but the common messages.
int32_t StreamProc(intptr_t, uint32_t message, intptr_t param1, intptr_t param2) {
  int32_t common = 0;
  return AnswerCommonMessage(kInputStreamPlugin, message, param1, param2, &common) ? common : 0;
}

}  // namespace

PluginProc InputStreamPlugin() { return StreamProc; }

}  // namespace vsa
