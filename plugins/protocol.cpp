// Answers and tag copying shared by the plug-ins.
#include "plugins/protocol.h"

#include <cstring>

namespace vsa {

int32_t AnswerIdentity(intptr_t param1, const char* fourcc, uint32_t kind) {
  PluginIdentity* id = reinterpret_cast<PluginIdentity*>(param1);
  if (!id) return 0;
  id->signature = PLUGIN_SIGNATURE;
  memcpy(id->fourcc, fourcc, sizeof id->fourcc);
  id->kind = kind;
  return 1;
}

int32_t AnswerText(intptr_t param1, const char* text) {
  if (!param1) return 0;
  SetTextValue(reinterpret_cast<TextValue*>(param1), text, TEXT_MBCS);
  return 1;
}

void CopyTagText(TagText* slot, const void* text, uint32_t type) {
  slot->type = type;
  memset(slot->text, 0, sizeof slot->text);
  if (!text) return;
  if ((type & TEXT_ENCODING_MASK) == (TEXT_UTF16 & TEXT_ENCODING_MASK)) {
    // Units are copied bytewise: the source need not be 16-bit aligned.
    const uint8_t* src = static_cast<const uint8_t*>(text);
    const uint32_t maxUnits = TAG_TEXT_BYTES / 2 - 1;
    for (uint32_t i = 0; i < maxUnits; ++i) {
      if (src[2 * i] == 0 && src[2 * i + 1] == 0) break;
      slot->text[2 * i] = static_cast<char>(src[2 * i]);
      slot->text[2 * i + 1] = static_cast<char>(src[2 * i + 1]);
    }
    return;
  }
  const char* src = static_cast<const char*>(text);
  for (uint32_t i = 0; i < TAG_TEXT_BYTES - 1 && src[i]; ++i) slot->text[i] = src[i];
}

void FillTagRequest(TagRequest* request, const TagSource& title, const TagSource& artist,
                    const TagSource& album, const TagSource& comment) {
  if (request->flags & TAG_TITLE) CopyTagText(&request->title, title.text, title.type);
  if (request->flags & TAG_ARTIST) CopyTagText(&request->artist, artist.text, artist.type);
  if (request->flags & TAG_ALBUM) CopyTagText(&request->album, album.text, album.type);
  if (request->flags & TAG_COMMENT) CopyTagText(&request->comment, comment.text, comment.type);
}

}  // namespace vsa
