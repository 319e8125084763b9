// vsatool convert: the window's decoder registry and conversion, from a shell.
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/conversion.h"
#include "host/registry.h"
#include "platform/interrupt.h"
#include "platform/output_file.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace vsa {

namespace {

bool EndsWithWav(const char* path) {
  const char* dot = PathExtension(path);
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

// Windows runs its console handler beside the conversion: the conversion stops at the
// next block once it has been interrupted.
int GoOnUnlessInterrupted() { return Interrupted() ? 0 : 1; }

}  // namespace

int RunConvert(int argc, char** argv) {
  SetErrorPrefix("vsatool");
  const char* names[2] = {nullptr, nullptr};
  int nameCount = 0;
  uint32_t options = DECODE_PLAIN;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] == '-' && a[1] == '-') {
      const CliOption* option = FindOption("convert", a);
      if (option == nullptr || strcmp(option->name, "--gapless") != 0) return Fail("unknown option", a);
      options |= DECODE_GAPLESS;
    } else if (nameCount < 2) {
      names[nameCount++] = a;
    } else {
      return FailUsage("convert");
    }
  }
  if (nameCount != 2) return FailUsage("convert");
  const char* in = names[0];
  const char* out = names[1];
  if (!EndsWithWav(out)) return Fail("the output name must end in .wav", out);
  if (SameFile(in, out)) return Fail("the output would replace the input", out);
  FileHandle probe = OpenFileForRead(in);
  if (probe == kInvalidFile) return Fail("cannot open the input", in);
  CloseFile(probe);

  // Written beside OUT and moved into place only when whole (a full disk, say, leaves any
  // earlier OUT as it was and no partial file); an interrupt deletes it too.
  CatchInterrupts();
  std::string temp;
  HoldInterrupts();
  const bool reserved = ReserveBeside(out, &temp);
  if (reserved) SetUnfinishedFile(temp.c_str());
  ReleaseInterrupts();
  if (!reserved) return FailFile("cannot create a file beside", out);
  RegisterPlugins();
  SetConversionPump(GoOnUnlessInterrupted);
  int ok;
  if (NeedsConversion(in)) {
    ok = ConvertToWaveAs(in, temp.c_str(), CodecOfPath(in), options);
  } else {
    // What the window would analyse directly is re-written through the container and
    // the linear PCM codec (which has no delay to leave out).
    ok = ConvertToWaveAs(in, temp.c_str(), CODEC_WAVE, options);
  }
  SetConversionPump(nullptr);
  const bool writeFailed = ConversionWriteFailed();
  const bool readFailed = ConversionReadFailed();
  const bool noWma = !ok && FailsForWantOfWma(in, CodecFor(in));
  UnregisterPlugins();
  if (!ok || Interrupted()) {
    DeleteFileAt(temp.c_str());
    SetUnfinishedFile(nullptr);
    if (Interrupted()) return kInterruptedExit;
    if (noWma) return 1;
    if (writeFailed) return FailFile("cannot write", out);
    if (readFailed) return FailFile("cannot read", in);
    return FailUndecodable(in, CodecFor(in));
  }
  const bool moved = MoveIntoPlace(temp, out);
  SetUnfinishedFile(nullptr);
  if (!moved) return FailFile("cannot replace", out);
  return 0;
}

}  // namespace vsa
