// vsatool render: one analysis picture of a file, saved as the window saves it. The file
// goes through the same conversion, settings record, SetPosition and Repaint as in the
// window, into a raster of the window's client size, so the bytes are the same.
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "analysis/display.h"
#include "analysis/bitmap_export.h"
#include "analysis/fft.h"
#include "analysis/painter.h"
#include "analysis/peaks.h"
#include "analysis/png_export.h"
#include "analysis/raster.h"
#include "analysis/analysis_state.h"
#include "platform/interrupt.h"
#include "platform/platform.h"
#include "platform/output_file.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace vsa {
namespace {

// The largest frame index an option takes: every frame of any file.
const long long kMostFrame = 0x7FFFFFFFFFFFFFFFLL;
const int kMostThreads = 256;

struct RenderOptions {
  const char* input;
  const char* output;
  long long position;
  int widthLog2;
  int window;
  bool linear;
  int channel;
  int waveScale;
  int level;
  bool enlarged;
  bool gapless;            // an MP3 without its encoder delay and padding
  bool positionGiven;
  long long every;         // one picture every N frames; 0: not a batch by steps
  int64_t* positions;      // --positions, positionCount entries; nullptr: none
  int positionCount;
  bool png;                // a PNG beside each BMP
  const char* csv;         // spectrum data file, nullptr for none
  bool peaks;              // peak lines on the report stream
  int peakCount;           // --peaks=N: the strongest N of each trace
  bool harmonics;          // harmonic and THD lines
  bool thdn;               // and a THD+N line
  double a4;               // Hz, what the notes are named from
  bool a4Given;
  FILE* report;            // where --peaks writes (stdout)
  int threads;             // workers of a batch, 1..256
};

// --peaks[=N], --a4 HZ, --harmonics, --thdn: `i` steps over a value taken. 0 when good;
// otherwise the error has been printed and 1 returned.
int ParseReportOption(int argc, char** argv, int* i, RenderOptions* o) {
  const char* a = argv[*i];
  long long v = 0;
  if (strncmp(a, "--peaks", 7) == 0) {
    if (a[7] == '=' && !ParseDigits(a + 8, 1, 1000, &v)) return Fail("--peaks=N must be a peak count 1..1000, not", a + 8);
    o->peaks = true;
    o->peakCount = a[7] == '=' ? static_cast<int>(v) : 1;
  } else if (strcmp(a, "--harmonics") == 0) {
    o->harmonics = true;
  } else if (strcmp(a, "--thdn") == 0) {
    o->thdn = true;
  } else if (strcmp(a, "--a4") == 0) {
    const char* value = *i + 1 < argc ? argv[*i + 1] : nullptr;
    if (value == nullptr) return Fail("missing value for", a);
    ++*i;
    // Plain decimals only: strtod would also take signs, blanks, exponents and hex.
    char* end = nullptr;
    const bool plain = *value != 0 && strspn(value, "0123456789.") == strlen(value);
    const double hz = plain ? strtod(value, &end) : 0.0;
    if (end == nullptr || *end != 0 || !(hz >= 100.0 && hz <= 1000.0))
      return Fail("--a4 must be a frequency 100..1000 Hz, not", value);
    o->a4 = hz;
    o->a4Given = true;
  } else {
    return Fail("unknown option", a);
  }
  return 0;
}

// The options that only make sense beside another.
int CheckReportOptions(const RenderOptions& o) {
  if (o.thdn && !o.harmonics) return Fail("--thdn goes with --harmonics", nullptr);
  if (o.a4Given && !o.peaks && !o.harmonics) return Fail("--a4 goes with --peaks or --harmonics", nullptr);
  return 0;
}

bool IsReportOption(const CliOption& option) {
  static const char* const names[] = {"--peaks", "--a4", "--harmonics", "--thdn"};
  for (const char* name : names)
    if (strcmp(option.name, name) == 0) return true;
  return false;
}

// "a,b,c": every entry a frame index; false for an empty list, an empty entry or junk.
bool ParsePositions(const char* text, RenderOptions* o) {
  int count = 1;
  for (const char* p = text; *p; ++p) count += *p == ',';
  free(o->positions);
  o->positions = static_cast<int64_t*>(calloc(static_cast<size_t>(count), sizeof(int64_t)));
  o->positionCount = 0;
  if (o->positions == nullptr) return false;
  char item[32];
  const char* p = text;
  for (int k = 0; k < count; ++k) {
    const char* end = strchr(p, ',');
    size_t length = end ? static_cast<size_t>(end - p) : strlen(p);
    long long v = 0;
    if (length == 0 || length >= sizeof item) return false;
    memcpy(item, p, length);
    item[length] = 0;
    if (!ParseWhole(item, 0, kMostFrame, &v)) return false;
    o->positions[o->positionCount++] = v;
    p = end ? end + 1 : p + length;
  }
  return true;
}

// 0 when the arguments are good; otherwise the error has been printed and 1 returned.
int ParseArguments(int argc, char** argv, RenderOptions* o) {
  o->input = o->output = nullptr;
  o->position = 0;
  o->widthLog2 = 12;
  o->window = WINDOW_BLACKMAN;
  o->linear = false;
  o->channel = 0;
  o->waveScale = 1;
  o->level = 1;
  o->enlarged = false;
  o->gapless = false;
  o->positionGiven = false;
  o->every = 0;
  o->positions = nullptr;
  o->positionCount = 0;
  o->png = false;
  o->csv = nullptr;
  o->peaks = false;
  o->peakCount = 1;
  o->harmonics = o->thdn = o->a4Given = false;
  o->a4 = 440.0;
  o->threads = ProcessorCount() < kMostThreads ? ProcessorCount() : kMostThreads;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-' || a[1] != '-') {
      if (o->input == nullptr)
        o->input = a;
      else if (o->output == nullptr)
        o->output = a;
      else
        return Fail("unexpected argument", a);
      continue;
    }
    // The table of commands says which options there are and which take a value.
    const CliOption* option = FindOption("render", a);
    if (option == nullptr) return Fail("unknown option", a);
    if (IsReportOption(*option)) {
      if (ParseReportOption(argc, argv, &i, o) != 0) return 1;
      continue;
    }
    if (option->value == nullptr) {
      if (strcmp(a, "--linear") == 0)
        o->linear = true;
      else if (strcmp(a, "--enlarged") == 0)
        o->enlarged = true;
      else if (strcmp(a, "--png") == 0)
        o->png = true;
      else if (strcmp(a, "--gapless") == 0)
        o->gapless = true;
      else
        return Fail("unknown option", a);
      continue;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr) return Fail("missing value for", a);
    ++i;
    long long v = 0;
    if (strcmp(a, "--position") == 0) {
      if (!ParseWhole(value, 0, kMostFrame, &v)) return Fail("--position must be a frame index 0 or more, not", value);
      o->position = v;
      o->positionGiven = true;
    } else if (strcmp(a, "--every") == 0) {
      if (!ParseWhole(value, 1, kMostFrame, &v)) return Fail("--every must be a frame count 1 or more, not", value);
      o->every = v;
    } else if (strcmp(a, "--positions") == 0) {
      if (!ParsePositions(value, o))
        return Fail("--positions must be frame indices (0 or more) separated by commas, not", value);
    } else if (strcmp(a, "--csv") == 0) {
      if (*value == 0) return Fail("--csv needs a file name", nullptr);
      o->csv = value;
    } else if (strcmp(a, "--width") == 0) {
      const int log2 = ParseWhole(value, 256, 4096, &v)
                           ? PowerOfTwoLog2(v, ANALYSIS_MIN_WIDTH_LOG2, ANALYSIS_MAX_WIDTH_LOG2)
                           : 0;
      if (log2 == 0) return Fail("--width must be 256, 512, 1024, 2048 or 4096, not", value);
      o->widthLog2 = log2;
    } else if (strcmp(a, "--window") == 0) {
      if (!ParseWindowName(value, &o->window))
        return Fail("--window must be hanning, hamming, blackman or rect, not", value);
    } else if (strcmp(a, "--channel") == 0) {
      if (!ParseWhole(value, 0, 65535, &v))
        return Fail("--channel must be 0 (first two channels) or a channel number, not", value);
      o->channel = static_cast<int>(v);
    } else if (strcmp(a, "--wave-scale") == 0) {
      if (!ParseWhole(value, 1, 8, &v)) return Fail("--wave-scale must be 1..8, not", value);
      o->waveScale = static_cast<int>(v);
    } else if (strcmp(a, "--level") == 0) {
      if (!ParseWhole(value, 1, 64, &v)) return Fail("--level must be 1..64, not", value);
      o->level = static_cast<int>(v);
    } else if (strcmp(a, "--threads") == 0) {
      if (!ParseWhole(value, 1, kMostThreads, &v)) return Fail("--threads must be a whole number 1..256, not", value);
      o->threads = static_cast<int>(v);
    } else {
      return Fail("unknown option", a);
    }
  }
  if (o->input == nullptr || o->output == nullptr) return FailUsage("render");
  if (CheckReportOptions(*o) != 0) return 1;
  if ((o->every != 0) + (o->positions != nullptr) + o->positionGiven > 1)
    return Fail("choose one of --position, --every and --positions", nullptr);
  // Also through another spelling of the same path: the picture is moved over OUT at the end.
  if (strcmp(o->input, o->output) == 0 || IsSameFile(o->input, o->output))
    return Fail("the output would overwrite the input", o->output);
  return 0;
}

// The analysis and canvas one picture is painted with: the window's for a single picture,
// a worker's own in a batch.
struct Painting {
  AnalysisState* analysis;
  Canvas* canvas;
  int firstSlot;  // the interrupt's slots of its files in progress: this and the next two
};

// The outputs of one picture at most: the BMP, the PNG and the CSV.
const int kOutputsPerPicture = 3;

typedef bool (*FileWriter)(const Painting& p, const char* path);

// An output written under a fresh name beside its own, waiting to be moved into place.
struct PendingOutput {
  std::string temp;
  std::string output;
};

// Writes one output beside `output`. False (with the error line in *error and nothing
// left) on failure.
bool WriteBeside(const Painting& p, const char* output, FileWriter write, const char* input,
                 std::vector<PendingOutput>* pending, std::string* error) {
  if (strcmp(input, output) == 0 || IsSameFile(input, output)) {
    *error = FailureLine("the output would overwrite the input", output);
    return false;
  }
  std::string temp;
  // Held while the file is made, named and written (the writers open it by its name
  // again): an interrupt on another worker's thread waits for this short write, so it never
  // deletes the name just before the writer makes the file anew.
  HoldInterrupts();
  if (!ReserveBeside(output, &temp)) {
    ReleaseInterrupts();
    *error = FileFailureLine("cannot create a file beside", output);
    return false;
  }
  SetUnfinishedFileIn(p.firstSlot + static_cast<int>(pending->size()), temp.c_str());
  const bool written = write(p, temp.c_str());
  if (!written) DeleteFileAt(temp.c_str());
  ReleaseInterrupts();
  if (!written) {
    *error = FileFailureLine("cannot write", output);
    return false;
  }
  pending->push_back(PendingOutput{temp, output});
  return true;
}

// Moves every written output into place once all of them were written whole, so a
// failure leaves each earlier output as it was; otherwise deletes them. Earlier outputs
// step aside first and come back if a later move fails, so the pictures of one frame are
// replaced together or not at all.
int CommitOutputs(bool written, std::vector<PendingOutput>* pending, std::string* error) {
  std::vector<std::string> aside(pending->size());  // where each earlier output went
  size_t moved = 0;
  int rc = written ? 0 : 1;
  for (size_t i = 0; rc == 0 && i < pending->size(); ++i) {
    const PendingOutput& p = (*pending)[i];
    if (FileExists(p.output.c_str()) &&
        (!ReserveBeside(p.output.c_str(), &aside[i]) || !ReplaceFileWith(p.output.c_str(), aside[i].c_str()))) {
      if (!aside[i].empty()) DeleteFileAt(aside[i].c_str());
      aside[i].clear();
      *error = FileFailureLine("cannot replace", p.output.c_str());
      rc = 1;
      break;
    }
    if (!ReplaceFileWith(p.temp.c_str(), p.output.c_str())) {
      *error = FileFailureLine("cannot replace", p.output.c_str());
      rc = 1;
      if (!aside[i].empty()) ReplaceFileWith(aside[i].c_str(), p.output.c_str());
      aside[i].clear();
      break;
    }
    ++moved;
  }
  for (size_t i = 0; i < pending->size(); ++i) {
    const PendingOutput& p = (*pending)[i];
    if (rc != 0 && i < moved) {
      // Undo: the earlier output back in place, or no output where there was none.
      if (!aside[i].empty()) ReplaceFileWith(aside[i].c_str(), p.output.c_str());
      else DeleteFileAt(p.output.c_str());
    } else if (!aside[i].empty()) {
      DeleteFileAt(aside[i].c_str());
    }
    if (i >= moved) DeleteFileAt(p.temp.c_str());
  }
  pending->clear();
  return rc;
}

// The spectrum of the analysed frame as text: one row per bin with its frequency and,
// per trace, the normalised magnitude and its level in dB.
bool WriteSpectrumCsv(const Painting& p, const char* path) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  const AnalysisSummary summary = GetSummary(p.analysis);
  const int n = 1 << GetSettings(p.analysis).widthLog2, half = n / 2;
  const int traces = PassCount(p.analysis);
  bool ok = fprintf(f, "bin,frequency_hz") > 0;
  for (int t = 1; t <= traces; ++t) ok = ok && fprintf(f, ",magnitude_%d,db_%d", t, t) > 0;
  ok = ok && fputs("\n", f) >= 0;
  for (int k = 0; k <= half && ok; ++k) {  // DC to the Nyquist bin
    ok = fprintf(f, "%d,%.6f", k, k * static_cast<double>(summary.sampleRate) / n) > 0;
    for (int t = 0; t < traces && ok; ++t) {
      const double m = SpectrumTrace(p.analysis, t)[k];
      if (m > 0.0)
        ok = fprintf(f, ",%.9g,%.3f", m, 20.0 * std::log10(m)) > 0;
      else
        ok = fprintf(f, ",%.9g,-inf", m) > 0;
    }
    ok = ok && fputs("\n", f) >= 0;
  }
  if (fclose(f) != 0) ok = false;
  return ok;
}

// "dir/name.bmp" -> "dir/name_0007.bmp" (the number as wide as the batch's last one, at
// least four digits); a name without an extension gets the number at its end.
char* NumberedName(const char* name, int number, int last) {
  // A dot that starts the file name (".bmp") begins no extension.
  const char* dot = PathExtension(name);
  if (dot == nullptr || dot == PathFileName(name)) dot = name + strlen(name);
  int digits = 4;
  for (int v = last; v >= 10000; v /= 10) ++digits;
  size_t size = strlen(name) + 24;
  char* out = static_cast<char*>(malloc(size));
  if (out != nullptr)
    snprintf(out, size, "%.*s_%0*d%s", static_cast<int>(dot - name), name, digits, number, dot);
  return out;
}

// The PNG beside a BMP: ".bmp" (any case) becomes ".png"; other names get ".png" added.
char* PngName(const char* bmp) {
  size_t length = strlen(bmp);
  char* out = static_cast<char*>(malloc(length + 5));
  if (out == nullptr) return nullptr;
  memcpy(out, bmp, length + 1);
  const char* ext = length >= 4 ? bmp + length - 4 : "";
  if (ext[0] == '.' && (ext[1] | 32) == 'b' && (ext[2] | 32) == 'm' && (ext[3] | 32) == 'p')
    memcpy(out + length - 4, ".png", 5);
  else
    memcpy(out + length, ".png", 5);
  return out;
}

// True when two output names of one run lead to one file: the same name as the system
// reads names (on Windows without regard to ASCII case and with either slash, stepping over
// Shift-JIS double-byte characters), or two spellings of one existing file.
bool OneFile(const char* a, const char* b) {
  if (IsSameFile(a, b)) return true;
#ifdef _WIN32
  for (;; ++a, ++b) {
    const unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    const bool lead = ((x >> 4) == 0x8 || (x >> 4) == 0x9 || (x >> 4) == 0xE) && a[1];
    if (lead) {
      if (x != y || a[1] != b[1]) return false;
      ++a;
      ++b;
      continue;
    }
    const unsigned char fx = x == '/' ? '\\' : x >= 'A' && x <= 'Z' ? x + 32 : x;
    const unsigned char fy = y == '/' ? '\\' : y >= 'A' && y <= 'Z' ? y + 32 : y;
    if (fx != fy) return false;
    if (x == 0) return true;
  }
#else
  return strcmp(a, b) == 0;
#endif
}

// The outputs of one picture (bmp, and png and csv when asked for: null otherwise) must be
// files of their own: the later would be written over the earlier. 0, or 1 with one line.
int CheckOutputsApart(const char* bmp, const char* png, const char* csv) {
  const char* names[3] = {bmp, png, csv};
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j)
      if (names[i] != nullptr && names[j] != nullptr && OneFile(names[i], names[j]))
        return Fail("two outputs would be one file", (std::string(names[i]) + " and " + names[j]).c_str());
  return 0;
}

// CheckOutputsApart for the picture named bmp (its PNG named from it).
int CheckPictureOutputs(const RenderOptions& o, const char* bmp, const char* csv) {
  char* png = o.png ? PngName(bmp) : nullptr;
  if (o.png && png == nullptr) return Fail("out of memory", nullptr);
  const int rc = CheckOutputsApart(bmp, png, csv);
  free(png);
  return rc;
}

// printf onto the end of a string.
void AppendFormatted(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatted(std::string* out, const char* format, ...) {
  char line[160];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) out->append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// " A4 +0", or " - -" where no note is near.
std::string NoteText(double frequencyHz, double a4) {
  NoteReading note;
  NoteOf(frequencyHz, a4, &note);
  char text[24];
  FormatNote(note, text, sizeof text);
  return std::string(" ") + text;
}

// "TRACE FREQUENCY_HZ LEVEL_DB NOTE CENTS" for each of the strongest peaks, strongest first.
void AppendPeakLines(const RenderOptions& o, const AnalysisState* a, int trace, int half, double rate,
                     std::string* out) {
  std::vector<PeakReading> peaks(static_cast<size_t>(o.peakCount));
  const int found = FindPeaks(SpectrumTrace(a, trace), half, rate, o.window, peaks.data(), o.peakCount);
  if (found == 0) AppendFormatted(out, "%d 0.000 -inf - -\n", trace + 1);
  for (int k = 0; k < found; ++k)
    AppendFormatted(out, "%d %.3f %.2f%s\n", trace + 1, peaks[k].frequencyHz, peaks[k].levelDb,
                    NoteText(peaks[k].frequencyHz, o.a4).c_str());
}

// "TRACE NAME PERCENT% DB dB", the percentage to four significant digits without an exponent.
void AppendRatioLine(std::string* out, int trace, const char* name, double ratio) {
  const double percent = 100.0 * ratio;
  int decimals = percent > 0.0 ? 3 - static_cast<int>(std::floor(std::log10(percent))) : 0;
  decimals = decimals < 0 ? 0 : decimals > 12 ? 12 : decimals;
  AppendFormatted(out, "%d %s %.*f%% %.2f dB\n", trace + 1, name, decimals, percent, 20.0 * std::log10(ratio));
}

// The fundamental, each harmonic below half the rate relative to it, THD (and THD+N). False,
// with the error line in *error, when the trace has nothing to measure.
bool AppendHarmonicLines(const RenderOptions& o, const AnalysisState* a, int trace, int half, double rate,
                         std::string* out, std::string* error) {
  HarmonicReading h;
  if (!MeasureHarmonics(SpectrumTrace(a, trace), half, rate, o.window, &h)) {
    char detail[96];
    if (h.fundamental.bin < 0) {
      snprintf(detail, sizeof detail, "trace %d is silent", trace + 1);
    } else if (h.count == 0 && h.fundamental.bin + h.fundamental.offsetBins >= 2.0 * MainLobeReachBins(o.window)) {
      snprintf(detail, sizeof detail, "the peak of trace %d (%.3f Hz) has no harmonic below half the rate", trace + 1,
               h.fundamental.frequencyHz);
    } else {
      snprintf(detail, sizeof detail, "the peak of trace %d (%.3f Hz) is too low to tell its harmonics apart",
               trace + 1, h.fundamental.frequencyHz);
    }
    *error = FailureLine("--harmonics", detail);
    return false;
  }
  AppendFormatted(out, "%d fundamental %.3f %.2f%s\n", trace + 1, h.fundamental.frequencyHz, h.fundamental.levelDb,
                  NoteText(h.fundamental.frequencyHz, o.a4).c_str());
  for (int k = 0; k < h.count; ++k) {
    const double frequency = h.harmonics[k].bin >= 0 ? h.harmonics[k].frequencyHz : (k + 2) * h.fundamental.frequencyHz;
    AppendFormatted(out, "%d H%d %.3f %.2f\n", trace + 1, k + 2, frequency, h.relativeDb[k]);
  }
  AppendRatioLine(out, trace, "THD", h.thd);
  if (o.thdn) AppendRatioLine(out, trace, "THD+N", h.thdPlusNoise);
  return true;
}

// What --peaks and --harmonics print for the frame just painted. False (with the error
// line in *error) when it cannot be measured.
bool MakeReport(const RenderOptions& o, const AnalysisState* a, std::string* out, std::string* error) {
  const AnalysisSummary summary = GetSummary(a);
  const int half = (1 << GetSettings(a).widthLog2) / 2;
  for (int t = 0; t < PassCount(a) && o.peaks; ++t) AppendPeakLines(o, a, t, half, summary.sampleRate, out);
  for (int t = 0; t < PassCount(a) && o.harmonics; ++t)
    if (!AppendHarmonicLines(o, a, t, half, summary.sampleRate, out, error)) return false;
  return true;
}

bool WriteBitmap(const Painting& p, const char* path) { return SaveRasterBitmap(p.canvas->raster, path); }

bool WritePng(const Painting& p, const char* path) { return SaveAnalysisPng(p.canvas->raster, path); }

// Paints the frame at `position` and writes what was asked for it. True when all went
// well; the lines to print (the report, with a batch picture's heading) are in *report,
// and on failure the error line is in *error.
bool RenderOne(const RenderOptions& o, const Painting& p, int64_t position, const char* bmp, const char* csv,
               bool batch, std::string* report, std::string* error) {
  const uint32_t readFailures = FileReadFailures();
  SetPosition(p.analysis, position);
  Repaint(p.analysis, p.canvas);
  // A failed read paints silence; that is not a picture of the file.
  if (FileReadFailures() != readFailures) {
    *error = FileFailureLine("cannot read", o.input);
    return false;
  }
  // Measured before anything is written, so a frame that cannot be measured leaves no output.
  std::string lines;
  if (!MakeReport(o, p.analysis, &lines, error)) return false;
  std::vector<PendingOutput> pending;
  bool written = WriteBeside(p, bmp, WriteBitmap, o.input, &pending, error);
  if (written && o.png) {
    char* png = PngName(bmp);
    if (png == nullptr) {
      written = false;
      *error = FailureLine("out of memory", nullptr);
    } else {
      written = WriteBeside(p, png, WritePng, o.input, &pending, error);
    }
    free(png);
  }
  if (written && csv != nullptr) written = WriteBeside(p, csv, WriteSpectrumCsv, o.input, &pending, error);
  const int rc = CommitOutputs(written, &pending, error);
  for (int k = 0; k < kOutputsPerPicture; ++k) SetUnfinishedFileIn(p.firstSlot + k, nullptr);
  if (rc != 0) return false;
  report->clear();
  if (o.peaks || o.harmonics) {
    if (batch)
      AppendFormatted(report, "# %s frame %llu\n", bmp, static_cast<unsigned long long>(GetPosition(p.analysis)));
    *report += lines;
  }
  return true;
}

// The frames of a batch: the given positions, or every N-th frame while a whole frame fits.
int BatchPositions(const RenderOptions& o, int64_t** out) {
  *out = nullptr;
  if (o.positions != nullptr) {
    *out = static_cast<int64_t*>(malloc(sizeof(int64_t) * static_cast<size_t>(o.positionCount)));
    if (*out == nullptr) return -1;
    memcpy(*out, o.positions, sizeof(int64_t) * static_cast<size_t>(o.positionCount));
    return o.positionCount;
  }
  const uint64_t total = GetSummary().totalFrames, n = uint64_t(1) << o.widthLog2;
  const uint64_t lastStart = total > n ? total - n : 0;
  const uint64_t count = lastStart / static_cast<uint64_t>(o.every) + 1;
  if (count > 100000000) return -1;
  *out = static_cast<int64_t*>(malloc(sizeof(int64_t) * static_cast<size_t>(count)));
  if (*out == nullptr) return -1;
  // k * every <= lastStart: no product passes the file's length.
  for (uint64_t k = 0; k < count; ++k) (*out)[k] = static_cast<int64_t>(k * static_cast<uint64_t>(o.every));
  return static_cast<int>(count);
}

// One batch, shared by its workers. Each worker takes the next picture from `next`, paints
// it with an analysis and a canvas of its own and writes its files; what is printed goes
// out in the pictures' order, whichever finishes first.
struct BatchJob {
  const RenderOptions* o;
  const char* source;            // the WAVE file each worker opens for itself
  AnalysisSettings settings;
  const int64_t* frames;
  int count;
  std::atomic<int> next;         // the next picture to take
  std::atomic<bool> stop;        // a picture failed: take no more
  bool progress;
  Lock lock;                     // guards what follows
  std::map<int, std::string> waiting;  // reports of pictures done before an earlier one
  int printed;                   // the pictures whose report is out
  int finished;                  // pictures done, for the progress line
  int firstFailure;              // the earliest picture that failed; count when none
  std::string error;             // its error line
};

void FinishPicture(BatchJob* job, int k, bool ok, std::string* report, const std::string& error) {
  AcquireLock(&job->lock);
  if (ok) {
    job->waiting[k].swap(*report);
  } else {
    if (k < job->firstFailure) {
      job->firstFailure = k;
      job->error = error;
    }
    job->stop.store(true);
  }
  // Up to the first picture still in progress (or failed): one thread prints the same.
  for (auto next = job->waiting.begin(); next != job->waiting.end() && next->first == job->printed;) {
    if (!next->second.empty()) fputs(next->second.c_str(), job->o->report);
    next = job->waiting.erase(next);
    ++job->printed;
  }
  ++job->finished;
  if (job->progress) fprintf(stderr, "\rvsatool render: picture %d of %d", job->finished, job->count);
  ReleaseLock(&job->lock);
}

// Prepares a worker's analysis and canvas as the window prepares its own: the start-up
// raster, then the client size, then the file and the settings. Empty, or the error line.
std::string StartWorker(const BatchJob& job, AnalysisState* analysis, Canvas* canvas) {
  const RenderOptions& o = *job.o;
  InitAnalysis(analysis);
  if (!CreateRaster(canvas, 636, 324, 8)) return FailureLine("out of memory", nullptr);
  SetFixedColours(canvas);
  RasterSelectPen(canvas, kDefaultPen);
  if (o.enlarged)
    ResizeRaster(canvas, ENLARGED_VIEW_WIDTH, ENLARGED_VIEW_HEIGHT);
  else
    ResizeRaster(canvas, STANDARD_VIEW_WIDTH, STANDARD_VIEW_HEIGHT);
  if (canvas->raster.bits == nullptr) return FailureLine("out of memory", nullptr);
  if (!OpenAnalysis(analysis, job.source)) return WaveFailureLine(o.input, AnalysisOpenError(analysis));
  SetSettings(analysis, job.settings);
  SetLevelGain(analysis, o.level);
  return std::string();
}

void RenderPictures(void* arg, int worker) {
  BatchJob* job = static_cast<BatchJob*>(arg);
  const RenderOptions& o = *job->o;
  AnalysisState analysis;
  Canvas canvas;
  memset(&canvas, 0, sizeof canvas);
  const std::string startError = StartWorker(*job, &analysis, &canvas);
  const Painting p = {&analysis, &canvas, 1 + worker * kOutputsPerPicture};
  std::string report, error;
  // An interrupt (seen here on Windows; POSIX ends at once) lets the pictures in progress
  // finish whole, and no other starts.
  while (!job->stop.load() && !Interrupted()) {
    const int k = job->next.fetch_add(1);
    if (k >= job->count) break;
    bool ok = false;
    error = startError;
    if (error.empty()) {
      char* bmp = NumberedName(o.output, k + 1, job->count);
      char* csv = o.csv != nullptr ? NumberedName(o.csv, k + 1, job->count) : nullptr;
      if (bmp == nullptr || (o.csv != nullptr && csv == nullptr))
        error = FailureLine("out of memory", nullptr);
      else
        ok = RenderOne(o, p, job->frames[k], bmp, csv, true, &report, &error);
      free(bmp);
      free(csv);
    }
    FinishPicture(job, k, ok, &report, error);
  }
  FreeAnalysis(&analysis);
  DestroyRaster(&canvas);
}

int RenderBatch(const RenderOptions& o, const char* source) {
  int64_t* frames = nullptr;
  const int count = BatchPositions(o, &frames);
  if (count < 0) return Fail("too many pictures for one batch", nullptr);
  int rc = 0;
  // Every picture's names first, so that a clash is refused before anything is written.
  for (int k = 0; k < count && rc == 0; ++k) {
    char* bmp = NumberedName(o.output, k + 1, count);
    char* csv = o.csv != nullptr ? NumberedName(o.csv, k + 1, count) : nullptr;
    if (bmp == nullptr || (o.csv != nullptr && csv == nullptr))
      rc = Fail("out of memory", nullptr);
    else
      rc = CheckPictureOutputs(o, bmp, csv);
    free(bmp);
    free(csv);
  }
  if (rc == 0) {
    BatchJob job;
    job.o = &o;
    job.source = source;
    job.settings = GetSettings();
    job.frames = frames;
    job.count = count;
    job.next.store(0);
    job.stop.store(false);
    job.progress = count > 1 && StderrIsTerminal();
    job.printed = 0;
    job.finished = 0;
    job.firstFailure = count;
    const int workers = o.threads < count ? o.threads : count;
    // Without the room, an interrupt could leave a worker's unfinished files behind.
    if (!ReserveUnfinishedFiles(workers * kOutputsPerPicture)) {
      free(frames);
      return Fail("out of memory", nullptr);
    }
    InitLock(&job.lock);
    RunOnWorkers(workers, RenderPictures, &job);
    DeleteLock(&job.lock);
    if (job.progress) fputc('\n', stderr);
    if (Interrupted())
      rc = kInterruptedExit;
    else if (job.firstFailure < count)
      rc = PrintFailure(job.error);
  }
  free(frames);
  return rc;
}

int Render(const RenderOptions& o) {
  // The window's order: display start-up, the raster sized to the client area, then the
  // plug-ins, then the file.
  DisplayStartup();
  if (o.enlarged)
    ResizeRaster(ENLARGED_VIEW_WIDTH, ENLARGED_VIEW_HEIGHT);
  else
    ResizeRaster(STANDARD_VIEW_WIDTH, STANDARD_VIEW_HEIGHT);
  if (GetRaster().bits == nullptr) return Fail("out of memory", nullptr);
  RegisterPlugins();
  // An interrupt deletes the files in progress (POSIX: and ends at once; Windows: the
  // pictures in progress end whole and no other starts).
  CatchInterrupts();
  if (!ReserveUnfinishedFiles(kOutputsPerPicture)) return Fail("out of memory", nullptr);

  const bool batch = o.every != 0 || o.positions != nullptr;
  if (!batch && CheckPictureOutputs(o, o.output, o.csv) != 0) return 1;
  if (!FileExists(o.input)) return Fail("cannot open", o.input);
  // Every position of the file can be asked for, however long its decoded copy.
  const int prepared =
      PrepareAnalysisFile(o.input, nullptr, CONVERSION_NO_LIMIT, o.gapless ? DECODE_GAPLESS : DECODE_PLAIN);
  if (prepared == ANALYSIS_FILE_FAILED) {
    if (ConversionWriteFailed()) return FailFile("cannot write the decoded copy of", o.input);
    if (ConversionReadFailed()) return FailFile("cannot read", o.input);
    return Fail("cannot decode", o.input);
  }
  const char* source = prepared == ANALYSIS_FILE_CONVERTED ? TemporaryWavePath() : o.input;
  int rc = 0;
  if (!OpenAnalysis(source)) {
    rc = FailWave(o.input, AnalysisOpenError());
  } else {
    AnalysisSummary summary = GetSummary();
    if (o.channel > static_cast<int>(summary.channels)) {
      char detail[64];
      snprintf(detail, sizeof detail, "%d (the file has %u)", o.channel, summary.channels);
      rc = Fail("no such channel", detail);
    } else {
      AnalysisSettings s = GetSettings();
      s.widthLog2 = o.widthLog2;
      s.window = o.window;
      s.logAxis = o.linear ? 0 : 1;
      s.channel = o.channel;
      s.waveScale = o.waveScale;
      s.enlarged = o.enlarged ? 1 : 0;
      SetSettings(s);
      SetLevelGain(o.level);
      if (batch) {
        rc = RenderBatch(o, source);
      } else {
        const Painting window = {WindowAnalysis(), WindowCanvas(), 1};
        std::string report, error;
        if (RenderOne(o, window, o.position, o.output, o.csv, false, &report, &error))
          fputs(report.c_str(), o.report);
        else
          rc = PrintFailure(error);
      }
    }
  }
  CloseAnalysis();
  ReleaseAnalysisFile();
  return rc;
}

}  // namespace

// RunRender with the peak lines going to `report` instead of stdout.
int RunRenderReporting(int argc, char** argv, FILE* report) {
  SetErrorPrefix("vsatool render");
  RenderOptions options;
  int rc = ParseArguments(argc, argv, &options);
  options.report = report;
  if (rc == 0) {
    rc = Render(options);
    DisplayShutdown();
    UnregisterPlugins();
  }
  free(options.positions);
  return rc;
}

int RunRender(int argc, char** argv) { return RunRenderReporting(argc, argv, stdout); }

}  // namespace vsa
