// vsatool convert and info: the window's decoder registry and conversion, from a shell.
#include <cstdio>
#include <cstring>
#include <filesystem>
#ifndef _WIN32
#include <iconv.h>
#endif
#include <string>
#include <system_error>

#include "host/conversion.h"
#include "host/registry.h"
#include "tools/commands.h"
#include "tools/output_file.h"

namespace vsa {

namespace {

int Fail(const char* what, const char* name) {
  fprintf(stderr, "vsatool: %s%s%s\n", what, name ? ": " : "", name ? name : "");
  return 1;
}

// A file that failed, with the system's reason: "vsatool: cannot write: OUT: no space left on the disk".
int FailFile(const char* what, const char* name) {
  fprintf(stderr, "vsatool: %s: %s: %s\n", what, name, LastFileError());
  return 1;
}

bool EndsWithWav(const char* path) {
  const char* dot = FindLastChar(path, '.');
  return dot && LookupCodec(dot + 1) == CODEC_WAVE;
}

std::string Normalised(const char* path) {
  std::string s(path);
#ifdef _WIN32
  // Windows names ignore case and take either slash.
  for (char& c : s) {
    if (c == '/') c = '\\';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return s;
}

// True when both names lead to one file (as far as this system can tell).
bool SameFile(const char* a, const char* b) {
  if (Normalised(a) == Normalised(b)) return true;
  std::error_code ec;
  bool same = std::filesystem::equivalent(std::filesystem::path(a), std::filesystem::path(b), ec);
  return !ec && same;
}

// The codec a file is taken for: by its extension, and as a WAVE file when the extension
// says nothing (the window opens such files directly as WAVE files).
int32_t CodecFor(const char* path) {
  const char* dot = FindLastChar(path, '.');
  int32_t id = dot ? LookupCodec(dot + 1) : CODEC_NONE;
  return id == CODEC_NONE ? CODEC_WAVE : id;
}

// UTF-16 text (at most maxBytes) as UTF-8.
std::string Utf16AsUtf8(const char* text, size_t maxBytes) {
  std::string out;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(text);
  const size_t units = maxBytes / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = b[2 * i] | b[2 * i + 1] << 8;
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      uint32_t low = b[2 * i + 2] | b[2 * i + 3] << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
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
  if ((type & TEXT_ENCODING_MASK) == (TEXT_UTF16 & TEXT_ENCODING_MASK)) return Utf16AsUtf8(text, maxBytes);
  std::string bytes(text, strnlen(text, maxBytes));
#ifndef _WIN32
  if ((type & TEXT_ENCODING_MASK) == (TEXT_MBCS & TEXT_ENCODING_MASK)) {
    bool ascii = true;
    for (unsigned char c : bytes) ascii = ascii && c < 0x80;
    iconv_t cd = ascii ? reinterpret_cast<iconv_t>(-1) : iconv_open("UTF-8", "CP932");
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      std::string out(bytes.size() * 3 + 1, '\0');
      char* in = &bytes[0];
      size_t inLeft = bytes.size();
      char* to = &out[0];
      size_t outLeft = out.size();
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
  std::string out;
  for (const char* p = label; *p; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else if (p[0] == '%' && p[1] == 's') {
      if (entry.isText) out += TextForTerminal(TextOf(entry.value), entry.value.type, TAG_TEXT_BYTES);
      ++p;
    } else if (p[0] == '%' && p[1] == 'd') {
      out += std::to_string(entry.isText ? 0 : static_cast<int32_t>(static_cast<uint32_t>(entry.value.text)));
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

// A Windows Media file when the WMA plug-in is not attached: the reason in one line.
// Call with the plug-ins registered.
bool FailsForWantOfWma(const char* path, int32_t codec) {
  if (codec != CODEC_WMA || GetPluginTable(SLOT_WMA)->decoder.open) return false;
#ifdef _WIN32
  Fail("Windows Media files need the Windows Media runtime (wmvcore.dll), which is not available", path);
#else
  Fail("Windows Media files are not supported in this build (only the Windows build reads them)", path);
#endif
  return true;
}

}  // namespace

int RunConvert(int argc, char** argv) {
  if (argc != 3) return Fail("usage: vsatool convert IN OUT.wav", nullptr);
  const char* in = argv[1];
  const char* out = argv[2];
  if (!EndsWithWav(out)) return Fail("the output name must end in .wav", out);
  if (SameFile(in, out)) return Fail("the output would replace the input", out);
  FileHandle probe = OpenFileForRead(in);
  if (probe == kInvalidFile) return Fail("cannot open the input", in);
  CloseFile(probe);

  // Written beside OUT and moved into place only when whole (a full disk, say, leaves any
  // earlier OUT as it was and no partial file).
  std::string temp;
  if (!ReserveBeside(out, &temp)) return FailFile("cannot create a file beside", out);
  RegisterPlugins();
  int ok;
  if (NeedsConversion(in)) {
    ok = ConvertToWave(in, temp.c_str());
  } else {
    // What the window would analyse directly is re-written through the container and
    // the linear PCM codec.
    ok = ConvertToWaveAs(in, temp.c_str(), CODEC_WAVE);
  }
  const bool writeFailed = ConversionWriteFailed();
  const bool readFailed = ConversionReadFailed();
  const bool noWma = !ok && FailsForWantOfWma(in, CodecFor(in));
  UnregisterPlugins();
  if (!ok) {
    DeleteFileAt(temp.c_str());
    if (noWma) return 1;
    if (writeFailed) return FailFile("cannot write", out);
    if (readFailed) return FailFile("cannot read", in);
    return Fail("cannot decode the input (unsupported format or no decoder for it)", in);
  }
  if (!MoveIntoPlace(temp, out)) return FailFile("cannot replace", out);
  return 0;
}

int RunInfo(int argc, char** argv) {
  if (argc != 2) return Fail("usage: vsatool info IN", nullptr);
  const char* in = argv[1];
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
    return Fail("cannot decode the input (unsupported format or no decoder for it)", in);
  }
  SetLanguage(1);

  TextValue name = {0, 0, 0};
  handle->proc(0, PM_GETNAME, reinterpret_cast<intptr_t>(&name), 0);
  printf("file: %s\n", in);
  printf("decoder: %s\n", name.text ? TextOf(name) : "?");

  StreamFormat f;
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
    const uint32_t count = sheet.entryCount < INFO_ENTRY_COUNT ? sheet.entryCount : INFO_ENTRY_COUNT;
    for (uint32_t i = 0; i < count; ++i)
      if (sheet.entries[i].label.text) PrintLabel(TextOf(sheet.entries[i].label), sheet.entries[i]);
  }

  TagRequest tags;
  memset(&tags, 0, sizeof tags);
  tags.flags = TAG_TITLE | TAG_ARTIST | TAG_ALBUM | TAG_COMMENT;
  if (handle->proc(handle->instance, PM_GETTAGS, 0, reinterpret_cast<intptr_t>(&tags))) {
    printf("tags:\n");
    printf("  title = %s\n", TagAsText(tags.title).c_str());
    printf("  artist = %s\n", TagAsText(tags.artist).c_str());
    printf("  album = %s\n", TagAsText(tags.album).c_str());
    printf("  comment = %s\n", TagAsText(tags.comment).c_str());
  } else {
    printf("tags: none\n");
  }

  SetLanguage(0);
  CloseDecoder(handle);
  UnregisterPlugins();
  return 0;
}

}  // namespace vsa
