// vsatool spectrogram: a picture of a whole file, time across and frequency up, as a PNG.
// Compressed files are converted to a temporary WAVE file first, as for render; the WAVE
// file is then read once through the analysis' sample source.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "analysis/fft.h"
#include "analysis/png_export.h"
#include "analysis/raster.h"
#include "analysis/spectrogram.h"
#include "platform/platform.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "tools/commands.h"
#include "tools/output_file.h"

namespace vsa {
namespace {

const char kUsage[] =
    "usage: vsatool spectrogram IN OUT.png [--size WxH] [--fft 256..8192] "
    "[--window hanning|hamming|blackman|rect] [--linear] [--range DB] [--channel K]";

const char kHelp[] =
    "\n"
    "Draws the whole file as a spectrogram: time across, frequency up, one panel per\n"
    "channel, the level in dB relative to full scale as colour (dark = quiet).\n"
    "IN is any file the analyser opens (WAVE, MP3/MP2/MP1, FLAC, Ogg Vorbis, ...);\n"
    "compressed files are decoded to a temporary WAVE file first.\n"
    "\n"
    "  --size WxH       picture size in pixels, 320x120 up to 8192x8192 (default 1000x500);\n"
    "                   the panels share the height\n"
    "  --fft N          transform length, a power of two from 256 to 8192 (default 2048);\n"
    "                   longer gives finer frequency and coarser time detail\n"
    "  --window NAME    hanning (default), hamming, blackman or rect\n"
    "  --linear         linear frequency axis (default: logarithmic from 20 Hz)\n"
    "  --range DB       dB below full scale shown by the darkest colour, 10..300 (default 120)\n"
    "  --channel K      only channel K (1 = first); 0 or absent: every channel\n"
    "  --help           this text\n"
    "\n"
    "OUT is written beside its final name and moved into place when complete, so a\n"
    "failed run leaves no partial picture. Progress is shown when stderr is a terminal.\n";

struct SpectrogramCommand {
  const char* input;
  const char* output;
  SpectrogramOptions picture;
};

int Fail(const char* what, const char* detail) {
  if (detail != nullptr)
    fprintf(stderr, "vsatool spectrogram: %s: %s\n", what, detail);
  else
    fprintf(stderr, "vsatool spectrogram: %s\n", what);
  return 1;
}

// A file that failed, with the system's reason.
int FailFile(const char* what, const char* file) {
  fprintf(stderr, "vsatool spectrogram: %s: %s: %s\n", what, file, LastFileError());
  return 1;
}

bool ParseWhole(const char* text, long lo, long hi, long* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseSize(const char* text, int32_t* width, int32_t* height) {
  const char* x = strchr(text, 'x');
  if (x == nullptr) x = strchr(text, 'X');
  if (x == nullptr || x == text || x - text > 8) return false;
  char first[16];
  memcpy(first, text, static_cast<size_t>(x - text));
  first[x - text] = 0;
  long w = 0, h = 0;
  if (!ParseWhole(first, SPECTROGRAM_MIN_WIDTH, SPECTROGRAM_MAX_SIDE, &w)) return false;
  if (!ParseWhole(x + 1, SPECTROGRAM_MIN_HEIGHT, SPECTROGRAM_MAX_SIDE, &h)) return false;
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
      printf("%s\n%s", kUsage, kHelp);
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
    if (strcmp(a, "--linear") == 0) {
      c->picture.linear = 1;
      continue;
    }
    const bool known = strcmp(a, "--size") == 0 || strcmp(a, "--fft") == 0 || strcmp(a, "--window") == 0 ||
                       strcmp(a, "--range") == 0 || strcmp(a, "--channel") == 0;
    if (!known) return Fail("unknown option", a);
    const char* value = i + 1 < argc ? argv[++i] : nullptr;
    if (value == nullptr) return Fail("missing value for", a);
    long v = 0;
    if (strcmp(a, "--size") == 0) {
      if (!ParseSize(value, &c->picture.width, &c->picture.height))
        return Fail("--size must be WIDTHxHEIGHT, 320x120 up to 8192x8192, not", value);
    } else if (strcmp(a, "--fft") == 0) {
      int log2 = 0;
      if (ParseWhole(value, 256, 8192, &v))
        for (int k = SPECTROGRAM_MIN_FFT_LOG2; k <= SPECTROGRAM_MAX_FFT_LOG2; ++k)
          if (v == (1L << k)) log2 = k;
      if (log2 == 0) return Fail("--fft must be 256, 512, 1024, 2048, 4096 or 8192, not", value);
      c->picture.fftLog2 = log2;
    } else if (strcmp(a, "--window") == 0) {
      static const char* const names[] = {"hanning", "hamming", "blackman", "rect"};
      static const int types[] = {WINDOW_HANNING, WINDOW_HAMMING, WINDOW_BLACKMAN, WINDOW_RECT};
      int found = -1;
      for (int k = 0; k < 4; ++k)
        if (strcmp(value, names[k]) == 0) found = types[k];
      if (found < 0) return Fail("--window must be hanning, hamming, blackman or rect, not", value);
      c->picture.window = found;
    } else if (strcmp(a, "--range") == 0) {
      if (!ParseWhole(value, SPECTROGRAM_MIN_RANGE_DB, SPECTROGRAM_MAX_RANGE_DB, &v))
        return Fail("--range must be a whole number of dB from 10 to 300, not", value);
      c->picture.rangeDb = static_cast<int32_t>(v);
    } else {
      if (!ParseWhole(value, 0, 65535, &v))
        return Fail("--channel must be 0 (every channel) or a channel number, not", value);
      c->picture.channel = static_cast<int32_t>(v);
    }
  }
  if (c->input == nullptr || c->output == nullptr) return Fail(kUsage, nullptr);
  if (!EndsWithPng(c->output)) return Fail("the output name must end in .png", c->output);
  if (strcmp(c->input, c->output) == 0 || IsSameFile(c->input, c->output))
    return Fail("the output would overwrite the input", c->output);
  return 0;
}

// What the title calls the input's format: the codec its name leads to.
const char* FormatName(const char* path, bool converted) {
  const char* dot = FindLastChar(path, '.');
  switch (dot ? LookupCodec(dot + 1) : CODEC_NONE) {
    case CODEC_MPEG: return "MPEG audio";
    case CODEC_FLAC: return "FLAC";
    case CODEC_VORBIS: return "Ogg Vorbis";
    case CODEC_WMA: return "Windows Media audio";
    default: return converted ? "WAVE, decoded" : "WAVE";
  }
}

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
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

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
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
  snprintf(title, sizeof title, "%s  -  %s", BaseName(c->input), FormatName(c->input, converted));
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
