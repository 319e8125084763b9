// vsatool spectrogram: a picture of a whole file, time across and frequency up, as a PNG.
// Compressed files are converted to a temporary WAVE file first, as for render; the WAVE
// file is then read once through the analysis' sample source.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/fft.h"
#include "analysis/png_export.h"
#include "analysis/raster.h"
#include "analysis/spectrogram.h"
#include "platform/platform.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/output_file.h"

namespace vsa {
namespace {

struct SpectrogramCommand {
  const char* input;
  const char* output;
  SpectrogramOptions picture;
};

bool ParseSize(const char* text, int32_t* width, int32_t* height) {
  const char* x = strchr(text, 'x');
  if (x == nullptr) x = strchr(text, 'X');
  if (x == nullptr || x == text || x - text > 8) return false;
  char first[16];
  memcpy(first, text, static_cast<size_t>(x - text));
  first[x - text] = 0;
  long long w = 0, h = 0;
  if (!ParseDigits(first, SPECTROGRAM_MIN_WIDTH, SPECTROGRAM_MAX_SIDE, &w)) return false;
  if (!ParseDigits(x + 1, SPECTROGRAM_MIN_HEIGHT, SPECTROGRAM_MAX_SIDE, &h)) return false;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

bool EndsWithPng(const char* path) {
  const size_t n = strlen(path);
  if (n < 5) return false;
  const char* e = path + n - 4;
  return e[0] == '.' && (e[1] | 0x20) == 'p' && (e[2] | 0x20) == 'n' && (e[3] | 0x20) == 'g';
}

// 0 when the command should run; otherwise the exit code (--help: 0 after printing it).
int ParseArguments(int argc, char** argv, SpectrogramCommand* c, bool* helpShown) {
  *helpShown = false;
  c->input = c->output = nullptr;
  c->picture = DefaultSpectrogramOptions();
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      PrintCommandHelp(stdout, "spectrogram");
      *helpShown = true;
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-' || a[1] != '-') {
      if (c->input == nullptr)
        c->input = a;
      else if (c->output == nullptr)
        c->output = a;
      else
        return Fail("unexpected argument", a);
      continue;
    }
    // The table of commands says which options there are and which take a value.
    const CliOption* option = FindOption("spectrogram", a);
    if (option == nullptr) return Fail("unknown option", a);
    if (option->value == nullptr) {
      if (strcmp(a, "--linear") != 0) return Fail("unknown option", a);
      c->picture.linear = 1;
      continue;
    }
    const char* value = i + 1 < argc ? argv[++i] : nullptr;
    if (value == nullptr) return Fail("missing value for", a);
    long long v = 0;
    if (strcmp(a, "--size") == 0) {
      if (!ParseSize(value, &c->picture.width, &c->picture.height))
        return Fail("--size must be WIDTHxHEIGHT, 320x120 up to 8192x8192, not", value);
    } else if (strcmp(a, "--fft") == 0) {
      const int log2 =
          ParseDigits(value, 256, 8192, &v) ? PowerOfTwoLog2(v, SPECTROGRAM_MIN_FFT_LOG2, SPECTROGRAM_MAX_FFT_LOG2) : 0;
      if (log2 == 0) return Fail("--fft must be 256, 512, 1024, 2048, 4096 or 8192, not", value);
      c->picture.fftLog2 = log2;
    } else if (strcmp(a, "--window") == 0) {
      int window = 0;
      if (!ParseWindowName(value, &window))
        return Fail("--window must be hanning, hamming, blackman or rect, not", value);
      c->picture.window = window;
    } else if (strcmp(a, "--range") == 0) {
      if (!ParseDigits(value, SPECTROGRAM_MIN_RANGE_DB, SPECTROGRAM_MAX_RANGE_DB, &v))
        return Fail("--range must be a whole number of dB from 10 to 300, not", value);
      c->picture.rangeDb = static_cast<int32_t>(v);
    } else if (strcmp(a, "--channel") == 0) {
      if (!ParseDigits(value, 0, 65535, &v))
        return Fail("--channel must be 0 (every channel) or a channel number, not", value);
      c->picture.channel = static_cast<int32_t>(v);
    } else {
      return Fail("unknown option", a);
    }
  }
  if (c->input == nullptr || c->output == nullptr) return FailUsage("spectrogram");
  if (!EndsWithPng(c->output)) return Fail("the output name must end in .png", c->output);
  if (strcmp(c->input, c->output) == 0 || IsSameFile(c->input, c->output))
    return Fail("the output would overwrite the input", c->output);
  return 0;
}

// What the title calls the input's format: the codec its name leads to.
const char* FormatName(const char* path, bool converted) {
  const char* dot = PathExtension(path);
  switch (dot ? LookupCodec(dot + 1) : CODEC_NONE) {
    case CODEC_MPEG: return "MPEG audio";
    case CODEC_FLAC: return "FLAC";
    case CODEC_VORBIS: return "Ogg Vorbis";
    case CODEC_WMA: return "Windows Media audio";
    default: return converted ? "WAVE, decoded" : "WAVE";
  }
}

// "name.wav  -  WAVE": the title line starts with the file's name and what it holds.
void MakeTitle(const char* path, bool converted, char* out, size_t size) {
  snprintf(out, size, "%s  -  %s", PathFileName(path), FormatName(path, converted));
}

struct ProgressLine {
  int lastPercent;
};

void ShowProgress(uint32_t done, uint32_t total, void* arg) {
  ProgressLine* line = static_cast<ProgressLine*>(arg);
  const int percent = total > 0 ? static_cast<int>(static_cast<uint64_t>(done) * 100 / total) : 100;
  if (percent == line->lastPercent) return;
  line->lastPercent = percent;
  fprintf(stderr, "\rvsatool spectrogram: %3d%%", percent);
  if (percent >= 100) fputc('\n', stderr);
  fflush(stderr);
}

// The raster under a fresh name beside `output`, then moved into place, so a failure
// leaves no partial picture and an earlier one as it was.
int SavePng(const char* output) {
  std::string temp;
  if (!ReserveBeside(output, &temp)) return FailFile("cannot create a file beside", output);
  if (!SaveRasterPng(temp.c_str())) {
    FailFile("cannot write", output);
    DeleteFileAt(temp.c_str());
    return 1;
  }
  if (!MoveIntoPlace(temp, output)) return FailFile("cannot replace", output);
  return 0;
}

void SayDecoding(const char* path) { fprintf(stderr, "vsatool spectrogram: decoding %s\n", path); }

int Draw(SpectrogramCommand* c) {
  FileHandle probe = OpenFileForRead(c->input);
  if (probe == kInvalidFile) return Fail("cannot open", c->input);
  CloseFile(probe);

  const bool terminal = StderrIsTerminal();
  const ConversionNotice notice = {terminal ? SayDecoding : nullptr, nullptr};
  const int prepared = PrepareAnalysisFile(c->input, &notice);
  if (prepared == ANALYSIS_FILE_FAILED) {
    if (ConversionWriteFailed()) return FailFile("cannot write the decoded copy of", c->input);
    if (ConversionReadFailed()) return FailFile("cannot read", c->input);
    return Fail("cannot decode", c->input);
  }
  const bool converted = prepared == ANALYSIS_FILE_CONVERTED;
  const char* source = converted ? TemporaryWavePath() : c->input;

  // The drawing adds the sample format and the duration it reads from the WAVE file.
  char title[512];
  MakeTitle(c->input, converted, title, sizeof title);
  c->picture.title = title;
  ProgressLine line = {-1};
  if (terminal) {
    c->picture.progress = ShowProgress;
    c->picture.progressArg = &line;
  }
  SpectrogramPicture picture;
  const int result = DrawSpectrogram(source, c->picture, &picture);
  ReleaseAnalysisFile();
  if (line.lastPercent >= 0 && line.lastPercent < 100) fputc('\n', stderr);
  if (result == SPECTROGRAM_NO_SUCH_CHANNEL) {
    char detail[64];
    snprintf(detail, sizeof detail, "%d", c->picture.channel);
    return Fail("no such channel in the file", detail);
  }
  if (result != SPECTROGRAM_OK) return Fail(SpectrogramErrorText(result), c->input);
  return SavePng(c->output);
}

}  // namespace

int RunSpectrogram(int argc, char** argv) {
  SetErrorPrefix("vsatool spectrogram");
  SpectrogramCommand command;
  bool help = false;
  if (ParseArguments(argc, argv, &command, &help) != 0) return 1;
  if (help) return 0;
  RegisterPlugins();
  const int rc = Draw(&command);
  UnregisterPlugins();
  DestroyRaster();
  FreeFftTables();
  return rc;
}

}  // namespace vsa
