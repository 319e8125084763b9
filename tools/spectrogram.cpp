// vsatool spectrogram: a picture of a whole file (or a part of it), time across and
// frequency up, as a PNG that says in text chunks how it was made; with --out-dir, one
// for each of several inputs. Compressed files are converted to a temporary WAVE file
// first, as for render; the WAVE file is then read once through the analysis' sample source.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/fft.h"
#include "analysis/png_export.h"
#include "analysis/raster.h"
#include "analysis/spectrogram.h"
#include "audio/wave_reader.h"
#include "platform/interrupt.h"
#include "platform/platform.h"
#include "platform/output_file.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "vsa_version.h"

namespace vsa {
namespace {

struct SpectrogramCommand {
  const char* input;   // the one being drawn
  const char* output;
  SpectrogramOptions picture;
  std::vector<const char*> names;     // as given: IN OUT.png, or the inputs with --out-dir
  const char* outDir;                 // null: IN OUT.png
  std::vector<std::string> outputs;   // with --out-dir, one per input
  const char* fromText;               // the values as given, for the messages
  const char* toText;
  const char* fminText;
  const char* fmaxText;
  bool gapless;                       // MP3s without their encoder delay and padding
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

// Digits, and a point and more digits where `fraction` allows, from begin to end.
bool ParseDecimal(const char* begin, const char* end, bool fraction, double* out) {
  const char* p = begin;
  long long whole = 0;
  int digits = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) {
    if (digits == 12) return false;
    whole = whole * 10 + (*p - '0');
  }
  if (digits == 0) return false;
  double value = static_cast<double>(whole);
  if (p < end && *p == '.' && fraction) {
    ++p;
    long long part = 0, scale = 1;
    int decimals = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p, ++decimals) {
      if (decimals == 9) return false;
      part = part * 10 + (*p - '0');
      scale *= 10;
    }
    if (decimals == 0) return false;
    value += static_cast<double>(part) / scale;
  }
  if (p != end) return false;
  *out = value;
  return true;
}

// Seconds ("75", "75.5") or minutes and two-digit seconds ("1:15", "01:15.5").
bool ParseMoment(const char* text, double* seconds) {
  const char* end = text + strlen(text);
  const char* colon = strchr(text, ':');
  if (colon == nullptr) return ParseDecimal(text, end, true, seconds);
  double minutes = 0, rest = 0;
  const char* point = strchr(colon, '.');
  const char* wholeEnd = point != nullptr ? point : end;
  if (!ParseDecimal(text, colon, false, &minutes) || wholeEnd - colon != 3) return false;
  if (!ParseDecimal(colon + 1, end, true, &rest) || rest >= 60) return false;
  *seconds = minutes * 60 + rest;
  return true;
}

// The checks between options, once all are read.
int CheckPart(const SpectrogramCommand& c) {
  const SpectrogramOptions& o = c.picture;
  if (c.fromText != nullptr && c.toText != nullptr && o.toSeconds <= o.fromSeconds) {
    const std::string both = std::string(c.fromText) + " is not before " + c.toText;
    return Fail("--from must come before --to", both.c_str());
  }
  if (c.fminText != nullptr && c.fmaxText != nullptr && o.lowHz >= o.highHz) {
    const std::string both = std::string(c.fminText) + " is not below " + c.fmaxText;
    return Fail("--fmin must be below --fmax", both.c_str());
  }
  if (!o.linear && c.fminText != nullptr && o.lowHz <= 0)
    return Fail("--fmin must be above 0 Hz on the logarithmic axis (0 Hz needs --linear), not", c.fminText);
  if (!o.linear && c.fminText == nullptr && c.fmaxText != nullptr && o.highHz <= 20)
    return Fail("--fmax must be above 20 Hz, where the logarithmic axis starts, not", c.fmaxText);
  return 0;
}

// "DIR/NAME.png" for the input "ANY/FOLDER/NAME.EXT".
std::string PictureIn(const char* dir, const char* input) {
  std::string out = dir;
  const size_t n = out.size();
  const bool ends = n > 0 && (out[n - 1] == '/' || (kPathSeparator == '\\' && FindLastChar(dir, '\\') == dir + n - 1));
  if (!ends) out += kPathSeparator;
  const char* base = PathFileName(input);
  // '.' is never the second byte of a Shift-JIS or a UTF-8 character.
  const char* dot = strrchr(base, '.');
  out.append(base, dot != nullptr && dot != base ? static_cast<size_t>(dot - base) : strlen(base));
  return out + ".png";
}

// Whether two pictures would be one file: Windows' names ignore the case of ASCII letters
// (never of a Shift-JIS character's second byte), Linux's names do not.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (kPathSeparator == '\\' && ((x >= 0x81 && x <= 0x9F) || (x >= 0xE0 && x <= 0xFC))) {
      if (x != y || i + 1 == a.size() || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    const bool fold = kPathSeparator == '\\';
    if ((fold ? tolower(x) : x) != (fold ? tolower(y) : y)) return false;
  }
  return true;
}

// With --out-dir: the folder must be there, and no two inputs may make one picture.
int PlanOutputs(SpectrogramCommand* c) {
  if (!FileExists(c->outDir)) return Fail("--out-dir names no folder", c->outDir);
  if (!IsFolder(c->outDir)) return Fail("--out-dir is not a folder", c->outDir);
  for (size_t k = 0; k < c->names.size(); ++k) {
    c->outputs.push_back(PictureIn(c->outDir, c->names[k]));
    for (size_t j = 0; j < k; ++j) {
      if (SameName(c->outputs[j], c->outputs[k])) {
        const std::string both = c->outputs[k] + " (from " + c->names[j] + " and " + c->names[k] + ")";
        return Fail("two inputs would make the same picture", both.c_str());
      }
    }
  }
  return 0;
}

// 0 when the command should run; otherwise the exit code (--help: 0 after printing it).
int ParseArguments(int argc, char** argv, SpectrogramCommand* c, bool* helpShown) {
  *helpShown = false;
  c->input = c->output = nullptr;
  c->outDir = c->fromText = c->toText = c->fminText = c->fmaxText = nullptr;
  c->gapless = false;
  c->picture = DefaultSpectrogramOptions();
  bool floorGiven = false;
  long long floorDb = 0;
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
      c->names.push_back(a);
      continue;
    }
    // The table of commands says which options there are and which take a value.
    const CliOption* option = FindOption("spectrogram", a);
    if (option == nullptr) return Fail("unknown option", a);
    if (option->value == nullptr) {
      if (strcmp(a, "--linear") == 0)
        c->picture.linear = 1;
      else if (strcmp(a, "--gapless") == 0)
        c->gapless = true;
      else
        return Fail("unknown option", a);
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
    } else if (strcmp(a, "--floor") == 0) {
      const bool shaped = value[0] == '-' ? value[1] >= '0' && value[1] <= '9' : value[0] >= '0' && value[0] <= '9';
      if (!shaped || !ParseWhole(value, SPECTROGRAM_MIN_FLOOR_DB, SPECTROGRAM_MAX_FLOOR_DB, &floorDb))
        return Fail("--floor must be a whole number of dB from -300 to 0, not", value);
      floorGiven = true;
    } else if (strcmp(a, "--from") == 0 || strcmp(a, "--to") == 0) {
      const bool from = strcmp(a, "--from") == 0;
      double seconds = 0;
      if (!ParseMoment(value, &seconds))
        return Fail(from ? "--from must be seconds or m:ss (decimals allowed), not"
                         : "--to must be seconds or m:ss (decimals allowed), not",
                    value);
      if (from) {
        c->picture.fromSeconds = seconds;
        c->fromText = value;
      } else {
        if (seconds <= 0) return Fail("--to must be later than the start of the file, not", value);
        c->picture.toSeconds = seconds;
        c->toText = value;
      }
    } else if (strcmp(a, "--fmin") == 0 || strcmp(a, "--fmax") == 0) {
      const bool low = strcmp(a, "--fmin") == 0;
      double hz = 0;
      if (!ParseDecimal(value, value + strlen(value), true, &hz) || hz > 1e6 || (!low && hz <= 0))
        return Fail(low ? "--fmin must be a frequency in Hz (decimals allowed), not"
                        : "--fmax must be a frequency in Hz above 0 (decimals allowed), not",
                    value);
      (low ? c->picture.lowHz : c->picture.highHz) = hz;
      (low ? c->fminText : c->fmaxText) = value;
    } else if (strcmp(a, "--out-dir") == 0) {
      c->outDir = value;
    } else if (strcmp(a, "--threads") == 0) {
      if (!ParseDigits(value, 1, SPECTROGRAM_MAX_THREADS, &v))
        return Fail("--threads must be a whole number from 1 to 256, not", value);
      c->picture.threads = static_cast<int32_t>(v);
    } else if (strcmp(a, "--channel") == 0) {
      if (!ParseDigits(value, 0, 65535, &v))
        return Fail("--channel must be 0 (every channel) or a channel number, not", value);
      c->picture.channel = static_cast<int32_t>(v);
    } else {
      return Fail("unknown option", a);
    }
  }
  // The darkest colour at --floor, the lightest --range above it; without --floor the
  // lightest is full scale, as it always was.
  if (floorGiven) c->picture.topDb = static_cast<int32_t>(floorDb + c->picture.rangeDb);
  if (CheckPart(*c) != 0) return 1;
  // Moments past 1e9 s lie beyond the end of any file: the end, or past it.
  SpectrogramOptions& o = c->picture;
  if (o.toSeconds > 1e9) o.toSeconds = 0;
  if (o.fromSeconds > 1e9) {
    o.fromSeconds = 1e9;
    o.toSeconds = 0;
  }
  if (c->outDir != nullptr) {
    if (c->names.empty()) return FailUsage("spectrogram");
    if (PlanOutputs(c) != 0) return 1;
    for (size_t k = 0; k < c->names.size(); ++k)
      if (IsSameFile(c->names[k], c->outputs[k].c_str()))
        return Fail("the output would overwrite the input", c->outputs[k].c_str());
    return 0;
  }
  if (c->names.size() > 2) return Fail("unexpected argument", c->names[2]);
  if (c->names.size() < 2) return FailUsage("spectrogram");
  c->input = c->names[0];
  c->output = c->names[1];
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

void ShowProgress(uint64_t done, uint64_t total, void* arg) {
  ProgressLine* line = static_cast<ProgressLine*>(arg);
  const int percent = total > 0 ? static_cast<int>(done / total * 100 + done % total * 100 / total) : 100;
  if (percent == line->lastPercent) return;
  line->lastPercent = percent;
  fprintf(stderr, "\rvsatool spectrogram: %3d%%", percent);
  if (percent >= 100) fputc('\n', stderr);
  fflush(stderr);
}

// The raster under a fresh name beside `output`, then moved into place, so a failure
// leaves no partial picture and an earlier one as it was.
// The rows are deflated on as many threads as the columns were drawn on.
int SavePng(const char* output, const PngText* texts, int textCount, int threads) {
  std::string temp;
  HoldInterrupts();
  const bool reserved = ReserveBeside(output, &temp);
  if (reserved) SetUnfinishedFile(temp.c_str());
  ReleaseInterrupts();
  if (!reserved) return FailFile("cannot create a file beside", output);
  const bool written = SaveRasterPngOnThreads(temp.c_str(), texts, textCount, threads > 0 ? threads : ProcessorCount());
  if (!written || Interrupted()) {
    if (!Interrupted()) FailFile("cannot write", output);
    DeleteFileAt(temp.c_str());
    SetUnfinishedFile(nullptr);
    return Interrupted() ? kInterruptedExit : 1;
  }
  const bool moved = MoveIntoPlace(temp, output);
  SetUnfinishedFile(nullptr);
  if (!moved) return FailFile("cannot replace", output);
  return 0;
}

// What the picture's text chunks say, so that a picture found later tells how it was made.
// No time of making: the same command gives the same file.
struct PictureTexts {
  char title[560], source[520], software[48], format[160], duration[64], part[80], fft[16], window[16], axis[96],
      range[24], floor[24], channels[32];
  PngText list[12];
  int count;
};

void AddText(PictureTexts* t, const char* keyword, const char* text) {
  const PngText entry = {keyword, text};
  t->list[t->count++] = entry;
}

// The name as UTF-8 for a text chunk; whatever does not convert shows as '?'.
void NameAsUtf8(const char* name, char* out, size_t size) {
  const PngText probe = {"Source", out};
  if (TextToUtf8(name, out, size) && PngTextFits(probe)) return;
  size_t n = 0;
  for (; name[n] != 0 && n + 1 < size; ++n) out[n] = name[n] >= 32 && name[n] < 127 ? name[n] : '?';
  out[n] = 0;
}

// The option's own spelling of the window, from the table's parser.
const char* WindowName(int window) {
  static const char* const names[] = {"hanning", "hamming", "blackman", "rect"};
  for (const char* name : names) {
    int type = -1;
    if (ParseWindowName(name, &type) && type == window) return name;
  }
  return "?";
}

void DescribePicture(const SpectrogramCommand& c, const SpectrogramPicture& pic, const char* format,
                     PictureTexts* t) {
  t->count = 0;
  NameAsUtf8(PathFileName(c.input), t->source, sizeof t->source);
  snprintf(t->title, sizeof t->title, "Spectrogram of %s", t->source);
  snprintf(t->software, sizeof t->software, "vsatool %s", VSA_VERSION);
  snprintf(t->format, sizeof t->format, "%s, %u Hz, %u bit, %u channel%s", format, pic.sampleRate, pic.bitsPerSample,
           pic.channels, pic.channels == 1 ? "" : "s");
  snprintf(t->duration, sizeof t->duration, "%.3f s, %llu frames", pic.seconds, static_cast<unsigned long long>(pic.totalFrames));
  snprintf(t->part, sizeof t->part, "%.3f s to %.3f s", static_cast<double>(pic.firstFrame) / pic.sampleRate,
           static_cast<double>(pic.endFrame) / pic.sampleRate);
  snprintf(t->fft, sizeof t->fft, "%d", 1 << c.picture.fftLog2);
  snprintf(t->axis, sizeof t->axis, "%s, %.10g Hz to %.10g Hz", pic.axis.linear ? "linear" : "logarithmic",
           pic.axis.lowHz, pic.axis.highHz);
  snprintf(t->range, sizeof t->range, "%d dB", pic.rangeDb);
  snprintf(t->floor, sizeof t->floor, "%d dBFS", pic.topDb - pic.rangeDb);
  if (pic.panelCount == 1)
    snprintf(t->channels, sizeof t->channels, "%d of %u", pic.panels[0].channel, pic.channels);
  else
    snprintf(t->channels, sizeof t->channels, "all %u", pic.channels);
  AddText(t, "Title", t->title);
  AddText(t, "Source", t->source);
  AddText(t, "Software", t->software);
  AddText(t, "Format", t->format);
  AddText(t, "Duration", t->duration);
  AddText(t, "Time span", t->part);
  AddText(t, "FFT size", t->fft);
  AddText(t, "Window", WindowName(c.picture.window));
  AddText(t, "Frequency axis", t->axis);
  AddText(t, "Range", t->range);
  AddText(t, "Floor", t->floor);
  AddText(t, "Channels shown", t->channels);
}

// The part or the axis the options ask for does not fit the file: say how it does not.
int FailPart(const SpectrogramCommand& c, int result, const SpectrogramPicture& pic) {
  char what[160];
  const double half = pic.sampleRate / 2.0;
  if (result == SPECTROGRAM_PAST_THE_END)
    snprintf(what, sizeof what, "--from %s is past the end of the file (%.3f s)", c.fromText ? c.fromText : "",
             pic.seconds);
  else if (c.fmaxText != nullptr && c.picture.highHz > half)
    snprintf(what, sizeof what, "--fmax %s Hz is above half the sample rate (%.10g Hz)", c.fmaxText, half);
  else
    snprintf(what, sizeof what, "--fmin %s Hz is not below half the sample rate (%.10g Hz)",
             c.fminText ? c.fminText : "", half);
  return Fail(what, c.input);
}

void SayDecoding(const char* path) { fprintf(stderr, "vsatool spectrogram: decoding %s\n", path); }

int Draw(SpectrogramCommand* c) {
  FileHandle probe = OpenFileForRead(c->input);
  if (probe == kInvalidFile) return Fail("cannot open", c->input);
  CloseFile(probe);

  const bool terminal = StderrIsTerminal();
  const ConversionNotice notice = {terminal ? SayDecoding : nullptr, nullptr};
  // The picture is of the whole file, however long its decoded copy.
  const int prepared =
      PrepareAnalysisFile(c->input, &notice, CONVERSION_NO_LIMIT, c->gapless ? DECODE_GAPLESS : DECODE_PLAIN);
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
  // An interrupt while the columns are drawn takes the decoded copy with it.
  if (converted) SetUnfinishedFile(source);
  SpectrogramPicture picture;
  const int result = DrawSpectrogram(source, c->picture, &picture);
  ReleaseAnalysisFile();
  SetUnfinishedFile(nullptr);
  if (line.lastPercent >= 0 && line.lastPercent < 100) fputc('\n', stderr);
  if (result == SPECTROGRAM_INTERRUPTED) return kInterruptedExit;
  if (result == SPECTROGRAM_NO_SUCH_CHANNEL) {
    char detail[64];
    snprintf(detail, sizeof detail, "%d", c->picture.channel);
    return Fail("no such channel in the file", detail);
  }
  if (result == SPECTROGRAM_PAST_THE_END || result == SPECTROGRAM_ABOVE_HALF_RATE) return FailPart(*c, result, picture);
  if (result == SPECTROGRAM_NOT_READABLE) return FailWave(c->input, LastWaveOpenError());
  if (result == SPECTROGRAM_UNSUPPORTED) return FailWave(c->input, WAVE_UNSUPPORTED_SAMPLES);
  if (result != SPECTROGRAM_OK) return Fail(SpectrogramErrorText(result), c->input);
  PictureTexts texts;
  DescribePicture(*c, picture, FormatName(c->input, converted), &texts);
  return SavePng(c->output, texts.list, texts.count, c->picture.threads);
}

// Several inputs, one after another. Every input must open before the first picture is
// drawn; after that the first failure ends the run, and the pictures made stay.
int DrawEach(SpectrogramCommand* c) {
  for (const char* name : c->names) {
    FileHandle probe = OpenFileForRead(name);
    if (probe == kInvalidFile) return Fail("cannot open", name);
    CloseFile(probe);
  }
  for (size_t k = 0; k < c->names.size(); ++k) {
    c->input = c->names[k];
    c->output = c->outputs[k].c_str();
    const int rc = Draw(c);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int RunSpectrogram(int argc, char** argv) {
  SetErrorPrefix("vsatool spectrogram");
  SpectrogramCommand command;
  bool help = false;
  if (ParseArguments(argc, argv, &command, &help) != 0) return 1;
  if (help) return 0;
  // Windows' console handler runs beside the drawing, which stops at its next column;
  // POSIX ends at once, with the unfinished file deleted.
  CatchInterrupts();
  RegisterPlugins();
  const int rc = command.outDir != nullptr ? DrawEach(&command) : Draw(&command);
  UnregisterPlugins();
  DestroyRaster();
  FreeFftTables();
  return rc;
}

}  // namespace vsa
