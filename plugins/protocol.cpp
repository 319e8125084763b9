// Answers and tag copying shared by the plug-ins.
#include "plugins/protocol.h"

#include <cstring>

namespace vsa {

// A null param1 yields 0, yet AnswerCommonMessage still reports the message as handled.
int32_t AnswerIdentity(intptr_t param1, const char* fourcc, uint32_t kind) {
  PluginIdentity* id = reinterpret_cast<PluginIdentity*>(param1);
  if (!id) return 0;
  id->signature = PLUGIN_SIGNATURE;
  // The size comes from the destination array: fourcc is a plain pointer here, so its own sizeof
  // would be the pointer's size.
  memcpy(id->fourcc, fourcc, sizeof id->fourcc);
  id->kind = kind;
  return 1;
}

// Only the pointer is stored, so text must outlive the caller's use of the answer.
int32_t AnswerText(intptr_t param1, const char* text) {
  if (!param1) return 0;
  SetTextValue(reinterpret_cast<TextValue*>(param1), text, TEXT_MBCS);
  return 1;
}

namespace {

int32_t Attach(const PluginDescriptor& d, intptr_t param1, intptr_t param2) {
  PluginTable* table = reinterpret_cast<PluginTable*>(param1);
  if (!table) return ATTACH_FAILED;
  const HostServices* host = reinterpret_cast<const HostServices*>(param2);
  // The hook runs before anything is stored, so a refusal leaves both the table and the kept host
  // group as they were.
  if (d.attach && !d.attach(host)) return ATTACH_FAILED;
  // A group without a proc leaves its table entry alone; the WAVE plug-in, for one, sets writer
  // and stream but not decoder.
  if (d.groups.decoder.proc) table->decoder = d.groups.decoder;
  if (d.groups.writer.proc) table->writer = d.groups.writer;
  if (d.groups.stream.proc) table->stream = d.groups.stream;
  if (d.hostStream) {
    // Without a host there is no stream service: nothing stale from an earlier attach.
    if (host)
      *d.hostStream = host->stream;
    else
      memset(d.hostStream, 0, sizeof *d.hostStream);
  }
  return d.attachResult;
}

}  // namespace

// The return value says whether the message was handled, not whether it succeeded: a failed
// PM_INIT gives true with ATTACH_FAILED in *result.
bool AnswerCommonMessage(const PluginDescriptor& d, uint32_t message, intptr_t param1, intptr_t param2,
                         int32_t* result) {
  switch (message) {
    case PM_QUERY:
      *result = AnswerIdentity(param1, d.fourcc, d.kind);
      return true;
    case PM_INIT:
      *result = Attach(d, param1, param2);
      return true;
    case PM_EXIT:
      if (d.detach) d.detach();
      *result = 1;
      return true;
    case PM_SETLANG:
      if (d.language) *d.language = static_cast<uint32_t>(param1);
      *result = 1;
      return true;
    case PM_GETEXT:
      // False leaves *result unwritten and passes the message on to the plug-in's own switch.
      if (!d.extensions) return false;
      *result = AnswerText(param1, d.extensions);
      return true;
    case PM_GETNAME:
      *result = AnswerText(param1, d.name);
      return true;
    default:
      return false;
  }
}

void CopyTextUnits(char* destination, uint32_t capacityBytes, const void* source) {
  if (capacityBytes < 2) return;
  // 512 bytes give 255 units plus the zero unit; an odd 7 gives 2 units, with the terminator in
  // bytes 4 and 5.
  const uint32_t maxUnits = capacityBytes / 2 - 1;
  const uint8_t* src = static_cast<const uint8_t*>(source);
  uint32_t i = 0;
  // Both bytes must be zero to end the text, since a unit such as 'A' (41 00) contains one zero
  // byte.
  for (; src && i < maxUnits && (src[2 * i] || src[2 * i + 1]); ++i) {
    destination[2 * i] = static_cast<char>(src[2 * i]);
    destination[2 * i + 1] = static_cast<char>(src[2 * i + 1]);
  }
  destination[2 * i] = 0;
  destination[2 * i + 1] = 0;
}

void CopyTextBytes(char* destination, uint32_t capacityBytes, const void* source) {
  // With a capacity of 0, the unsigned capacityBytes - 1 below would wrap and lift the bound.
  if (capacityBytes < 1) return;
  const char* src = static_cast<const char*>(source);
  uint32_t i = 0;
  for (; src && i < capacityBytes - 1 && src[i]; ++i) destination[i] = src[i];
  destination[i] = 0;
}

void CopyTypedTagText(TagText* slot, const void* text, uint32_t type) {
  slot->type = type;
  // Clears the whole slot, so no tail of a longer earlier text remains behind the terminator.
  memset(slot->text, 0, sizeof slot->text);
  // Only the low four bits decide: 0x12 gives 2 and is copied as units, while 0x11 and 0x13 go
  // bytewise.
  if ((type & TEXT_ENCODING_MASK) == (TEXT_UTF16 & TEXT_ENCODING_MASK))
    CopyTextUnits(slot->text, sizeof slot->text, text);
  else
    CopyTextBytes(slot->text, sizeof slot->text, text);
}

void FillTagRequest(TagRequest* request, const TagSource& title, const TagSource& artist,
                    const TagSource& album, const TagSource& comment) {
  // A set flag with a null text still empties the slot and stores the type.
  if (request->flags & TAG_TITLE) CopyTypedTagText(&request->title, title.text, title.type);
  if (request->flags & TAG_ARTIST) CopyTypedTagText(&request->artist, artist.text, artist.type);
  if (request->flags & TAG_ALBUM) CopyTypedTagText(&request->album, album.text, album.type);
  if (request->flags & TAG_COMMENT) CopyTypedTagText(&request->comment, comment.text, comment.type);
}

}  // namespace vsa
