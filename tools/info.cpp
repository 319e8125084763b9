// vsatool info: what the window's decoder says about a file, in English on the terminal.
#include <cstdio>
#include <cstring>
#ifndef _WIN32
#include <iconv.h>
#endif
#include <string>

#include "host/registry.h"
#include "platform/platform.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace vsa {

namespace {

// UTF-16 text (at most maxBytes) as UTF-8.
std::string Utf16AsUtf8(const char* text, size_t maxBytes) {
  // Each unit is put together from two unsigned bytes, low byte first, so neither the buffer's
  // alignment nor the machine's byte order matters. Reading ends at a zero unit or at maxBytes,
  // and an odd last byte is ignored.
  std::string out;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(text);
  const size_t units = maxBytes / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = b[2 * i] | b[2 * i + 1] << 8;
    if (c == 0) break;
    // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. The check on i + 1 keeps the look-ahead inside the buffer.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      uint32_t low = b[2 * i + 2] | b[2 * i + 3] << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // Joined pairs are already 0x10000 or more, so only a surrogate without its partner lands here
    // and becomes the replacement character.
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    // The lead byte carries the length and the top bits, and each later byte six more bits: 0x3042
    // becomes E3 81 82.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Text of a TextValue type for the terminal. UTF-16 becomes UTF-8; on Linux the program's
// code page text (Shift-JIS) does too, while bytes that are not Shift-JIS pass unchanged.
std::string TextForTerminal(const char* text, uint32_t type, size_t maxBytes) {
  if (!text) return std::string();
  // Only the encoding bits of the type are compared. UTF-16 has to leave before strnlen below,
  // which would stop at the zero high byte of the first ASCII character.
  if ((type & TEXT_ENCODING_MASK) == (TEXT_UTF16 & TEXT_ENCODING_MASK)) return Utf16AsUtf8(text, maxBytes);
  std::string bytes(text, strnlen(text, maxBytes));
#ifndef _WIN32
  if ((type & TEXT_ENCODING_MASK) == (TEXT_MBCS & TEXT_ENCODING_MASK)) {
    bool ascii = true;
    for (unsigned char c : bytes) ascii = ascii && c < 0x80;
    // ASCII needs no conversion, so it takes the same value iconv_open returns on failure, and
    // both cases fall through to the unchanged bytes. Empty text counts as ASCII too.
    iconv_t cd = ascii ? reinterpret_cast<iconv_t>(-1) : iconv_open("UTF-8", "CP932");
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      // Three bytes for each input byte is enough: a one-byte half-width katakana grows to three
      // bytes in UTF-8, and a two-byte kanji also takes three.
      std::string out(bytes.size() * 3 + 1, '\0');
      char* in = &bytes[0];
      size_t inLeft = bytes.size();
      char* to = &out[0];
      size_t outLeft = out.size();
      // An invalid or cut-off sequence makes the whole conversion count as failed, so the caller
      // gets the original bytes and not a half-converted string.
      const bool whole = iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
      iconv_close(cd);
      if (whole) {
        out.resize(out.size() - outLeft);
        return out;
      }
    }
  }
#endif
  return bytes;
}

// Prints a plug-in's label template with its one value, never as a format string.
void PrintLabel(const char* label, const InfoEntry& entry) {
  // The template is scanned by hand: "%d%%" with the value 75 prints "75%". Any other use of % is
  // copied as it stands, and a % at the very end only looks at the terminator.
  std::string out;
  for (const char* p = label; *p; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else if (p[0] == '%' && p[1] == 's') {
      // A %s on a number entry prints nothing, just as a %d on a text entry prints 0.
      if (entry.isText) out += TextForTerminal(TextOf(entry.value), entry.value.type, TAG_TEXT_BYTES);
      ++p;
    } else if (p[0] == '%' && p[1] == 'd') {
      // A number entry is a size or a count: one word, never negative.
      out += std::to_string(entry.isText ? 0u : static_cast<uint32_t>(entry.value.text));
      ++p;
    } else {
      out += *p;
    }
  }
  printf("  %s\n", out.c_str());
}

std::string TagAsText(const TagText& tag) { return TextForTerminal(tag.text, tag.type, sizeof tag.text); }

// Every attached plug-in's language, through whichever group it filled.
void SetLanguage(uint32_t flag) {
  for (int slot = 0; slot < SLOT_COUNT; ++slot) {
    const PluginTable* t = GetPluginTable(slot);
    // The first procedure found serves for the whole slot, so a plug-in that filled several groups
    // of it is called once; an empty slot is skipped.
    PluginProc proc = t->decoder.proc ? t->decoder.proc : t->stream.proc ? t->stream.proc : t->writer.proc;
    if (proc) proc(0, PM_SETLANG, flag, 0);
  }
}

const char* SampleTypeName(uint32_t type) {
  switch (type) {
    case SAMPLE_PLAIN: return "integer PCM";
    case SAMPLE_INT: return "integer PCM (extensible)";
    case SAMPLE_FLOAT: return "32-bit float";
    default: return "other";
  }
}

}  // namespace

int RunInfo(int argc, char** argv) {
  SetErrorPrefix("vsatool");
  if (argc != 2) return FailUsage("info");
  const char* in = argv[1];
  // Opened only to tell a file that cannot be read from one that no decoder takes, before any
  // plug-in is registered.
  FileHandle probe = OpenFileForRead(in);
  if (probe == kInvalidFile) return Fail("cannot open the input", in);
  CloseFile(probe);

  RegisterPlugins();
  DecoderHandle* handle = nullptr;
  DecodedFormat decoded;
  if (!OpenDecoderAs(&handle, in, CodecFor(in), &decoded)) {
    const bool noWma = FailsForWantOfWma(in, CodecFor(in));
    UnregisterPlugins();
    if (noWma) return 1;
    return FailUndecodable(in, CodecFor(in));
  }
  // Set before the name, info and tag queries, so that their answers come in the chosen language.
  SetLanguage(1);

  // Zeroed first, so a plug-in that leaves it alone shows as "?". The name is asked for with
  // instance 0, while the queries about the file pass the open instance.
  TextValue name = {0, 0, 0};
  handle->proc(0, PM_GETNAME, reinterpret_cast<intptr_t>(&name), 0);
  printf("file: %s\n", in);
  printf("decoder: %s\n", name.text ? TextOf(name) : "?");

  StreamFormat f;
  // Fields the plug-in does not fill print as 0; if it returns 0, the whole section is left out.
  memset(&f, 0, sizeof f);
  if (handle->proc(handle->instance, PM_GETFORMAT, reinterpret_cast<intptr_t>(&f), 0)) {
    printf("format:\n");
    printf("  sample rate = %u Hz\n", f.sampleRate);
    printf("  bits per sample = %u\n", f.bitsPerSample);
    printf("  channels = %u\n", f.channels);
    printf("  bit rate = %u bit/s\n", f.bitRate);
    printf("  length = %u s\n", f.lengthSeconds);
    printf("  total frames = %llu\n", static_cast<unsigned long long>(f.totalFrames));
    printf("  block bytes = %u\n", f.blockBytes);
    printf("  sample type = %s\n", SampleTypeName(f.sampleType));
    printf("  channel mask = 0x%X\n", f.channelMask);
  }

  InfoSheet sheet;
  memset(&sheet, 0, sizeof sheet);
  if (handle->proc(handle->instance, PM_GETINFO, reinterpret_cast<intptr_t>(&sheet), 0)) {
    printf("info:\n");
    printf("  format name = %s\n", sheet.formatName.text ? TextOf(sheet.formatName) : "");
    printf("  sample rate = %u Hz, bits = %u, channels = %u, bit rate = %u bit/s\n", sheet.sampleRate,
           sheet.bitsPerSample, sheet.channels, sheet.bitRate);
    // The count comes from the plug-in, so it is capped at the size of the entries array.
    const uint32_t count = sheet.entryCount < INFO_ENTRY_COUNT ? sheet.entryCount : INFO_ENTRY_COUNT;
    for (uint32_t i = 0; i < count; ++i)
      if (sheet.entries[i].label.text) PrintLabel(TextOf(sheet.entries[i].label), sheet.entries[i]);
  }

  TagRequest tags;
  memset(&tags, 0, sizeof tags);
  tags.flags = TAG_TITLE | TAG_ARTIST | TAG_ALBUM | TAG_COMMENT;
  // Here the structure travels in the last argument, not in the third as for the format and info
  // queries. The flags set above name the four fields wanted.
  if (handle->proc(handle->instance, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&tags))) {
    printf("tags:\n");
    printf("  title = %s\n", TagAsText(tags.title).c_str());
    printf("  artist = %s\n", TagAsText(tags.artist).c_str());
    printf("  album = %s\n", TagAsText(tags.album).c_str());
    printf("  comment = %s\n", TagAsText(tags.comment).c_str());
  } else {
    printf("tags: none\n");
  }

  // The language goes back to 0 while the plug-ins are still attached, and the decoder is closed
  // before they are unregistered.
  SetLanguage(0);
  CloseDecoder(handle);
  UnregisterPlugins();
  return 0;
}

}  // namespace vsa
