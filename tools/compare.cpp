// vsatool compare: aligns B to A by cross-correlation, then draws both files' average
// spectra over the aligned overlap and their difference, and writes them per bin as CSV.
// Compressed inputs are decoded to temporary WAVE files first, one for each; the WAVE
// files are then read through the file reader and the sample layouts of the analysis.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/compare.h"
#include "analysis/compare_picture.h"
#include "analysis/fft.h"
#include "analysis/png_export.h"
#include "analysis/raster.h"
#include "audio/sample_layout.h"
#include "audio/wave_reader.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "platform/output_file.h"
#include "platform/platform.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "vsa_version.h"

namespace vsa {
namespace {

// The lags searched: two seconds either way, enough for an encoder's delay and for two
// cuts of one take a second or two apart.
const double kSearchSeconds = 2.0;
// The excerpt of A the search matches: 65536 frames (1.5 s at 44.1 kHz) from where its
// signal starts, or as much as A has.
const uint32_t kExcerptFrames = 65536;
// Signal starts at the first mono sample above -70 dB re full scale: below it lie dither
// and the silence before a track.
const double kOnsetLevel = 3.1622776601683794e-4;
const int64_t kMostLag = 1 << 21;
// Below this the match is reported as weak.
const double kWeakCorrelation = 0.5;
// Frames per read while searching for the signal's start.
const uint32_t kReadFrames = 16384;
// Every channel's frames are held at once while the spectra are summed.
const uint32_t kMostChannels = 64;

struct CompareCommand {
  const char* a;
  const char* b;
  const char* output;
  const char* csv;  // null: none
  bool gapless;     // MP3: without the encoder's delay and padding
};

// One input, open for reading: the file itself or the decoded copy of a compressed one.
struct ComparedFile {
  const char* path;        // as given
  char temporary[512];     // the decoded copy; "" for none
  WaveFileReader reader;
  bool open;
  uint64_t frames;
  SampleLayout layout;
  uint8_t* bytes;          // one read
  uint32_t readFrames;     // what `bytes` holds
};

void SayDecoding(const char* path) {
  if (StderrIsTerminal()) fprintf(stderr, "vsatool compare: decoding %s\n", path);
}

// Opens one input: decoded into a temporary WAVE file of its own when it is compressed,
// then checked as the analysis checks a WAVE file. 0, or 1 after one line.
int OpenInput(const char* path, uint32_t decodeOptions, ComparedFile* f) {
  f->path = path;
  FileHandle probe = OpenFileForRead(path);
  if (probe == kInvalidFile) return FailFile("cannot open", path);
  CloseFile(probe);
  const int32_t codec = CodecFor(path);
  if (FailsForWantOfWma(path, codec)) return 1;
  const char* source = path;
  if (NeedsConversion(path)) {
    // A name of its own for each input: two decoded copies are held at once.
    if (!PrepareConversion(path, f->temporary, sizeof f->temporary))
      return FailFile("cannot create a temporary file for the decoded copy of", path);
    SayDecoding(path);
    if (!ConvertToWave(path, f->temporary, decodeOptions)) {
      f->temporary[0] = 0;  // deleted by the conversion
      if (ConversionWriteFailed()) return FailFile("cannot write the decoded copy of", path);
      if (ConversionReadFailed()) return FailFile("cannot read", path);
      return FailUndecodable(path, codec);
    }
    source = f->temporary;
  }
  if (!OpenWaveFile(&f->reader, source)) {
    const int why = LastWaveOpenError();
    if (source != path && why != WAVE_CANNOT_OPEN && why != WAVE_READ_FAILED)
      return Fail("cannot decode the input (no audio in it)", path);
    return FailWave(path, why);
  }
  f->open = true;
  if (!SampleFormatAccepted(f->reader)) return FailWave(path, WAVE_UNSUPPORTED_SAMPLES);
  f->layout = SampleLayoutOf(f->reader);
  f->frames = f->reader.dataHeld / f->reader.blockAlign;
  if (f->frames < COMPARE_FRAME) {
    char what[96];
    snprintf(what, sizeof what, "the file is shorter than one analysis frame (%llu of %d frames)",
             static_cast<unsigned long long>(f->frames), COMPARE_FRAME);
    return Fail(what, path);
  }
  if (f->reader.channels > kMostChannels) {
    char what[96];
    snprintf(what, sizeof what, "more channels than compare takes (%u, at most %u)", f->reader.channels, kMostChannels);
    return Fail(what, path);
  }
  const uint32_t align = f->reader.blockAlign;
  f->readFrames = align >= (1u << 20) ? 1 : (1u << 20) / align;
  if (f->readFrames > kReadFrames) f->readFrames = kReadFrames;
  f->bytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(f->readFrames) * align));
  if (f->bytes == nullptr) return Fail("out of memory", nullptr);
  return 0;
}

void CloseInput(ComparedFile* f) {
  if (f->open) CloseWaveFile(&f->reader);
  f->open = false;
  DeleteTempWave(f->temporary);
  free(f->bytes);
  f->bytes = nullptr;
}

bool SeekFrames(ComparedFile* f, uint64_t frame) {
  f->reader.position = frame * f->reader.blockAlign;
  return SeekFile(f->reader.file, f->reader.dataOffset + f->reader.position);
}

// One sample of the file's layout as a fraction of full scale.
double SampleAt(const uint8_t* s, SampleLayout layout) {
  switch (layout) {
    case LAYOUT_U8: return ReadU8Sample(s) / 128.0;
    case LAYOUT_S16: return ReadS16Sample(s) / 32768.0;
    case LAYOUT_S24: return ReadS24Sample(s) / 8388608.0;
    case LAYOUT_S32: return ReadS32Sample(s) / 2147483648.0;
    default: {
      // NaN is nothing; infinities must not poison the sums.
      const float v = ReadF32Sample(s);
      return !(v == v) ? 0.0 : v > 1e6f ? 1e6 : v < -1e6f ? -1e6 : v;
    }
  }
}

// `count` frames from the read position: channel c of frame j into planar[c][at + j], or,
// with planar null, the mean of the channels into mono[at + j]. False when the file held
// fewer (a failed read: the frames asked for all lie inside the file).
bool ReadFrames(ComparedFile* f, uint64_t count, double* const* planar, double* mono, size_t at) {
  const uint32_t align = f->reader.blockAlign;
  const uint32_t width = f->reader.bitsPerSample / 8;
  const int channels = f->reader.channels;
  while (count > 0) {
    const uint32_t want = count < f->readFrames ? static_cast<uint32_t>(count) : f->readFrames;
    const uint32_t bytes = want * align;
    uint32_t got = 0;
    while (got < bytes) {
      ReadWaveFile(&f->reader, f->bytes + got, bytes - got);
      if (f->reader.lastCount == 0) break;
      got += f->reader.lastCount;
    }
    if (got < bytes) return false;
    for (uint32_t j = 0; j < want; ++j) {
      const uint8_t* frame = f->bytes + static_cast<size_t>(j) * align;
      if (planar != nullptr) {
        for (int c = 0; c < channels; ++c) planar[c][at + j] = SampleAt(frame + c * width, f->layout);
      } else {
        double sum = 0;
        for (int c = 0; c < channels; ++c) sum += SampleAt(frame + c * width, f->layout);
        mono[at + j] = sum / channels;
      }
    }
    at += want;
    count -= want;
  }
  return true;
}

// The first frame of A whose mono mix rises above the onset level; 0 for a silent file.
// -1 after a failed read.
int64_t SignalStart(ComparedFile* f) {
  double* mono = static_cast<double*>(malloc(sizeof(double) * f->readFrames));
  if (mono == nullptr || !SeekFrames(f, 0)) {
    free(mono);
    return -1;
  }
  uint64_t done = 0;
  int64_t start = 0;
  bool found = false;
  while (done < f->frames && !found) {
    const uint64_t left = f->frames - done;
    const uint32_t n = left < f->readFrames ? static_cast<uint32_t>(left) : f->readFrames;
    if (!ReadFrames(f, n, nullptr, mono, 0)) {
      free(mono);
      return -1;
    }
    for (uint32_t j = 0; j < n && !found; ++j) {
      if (fabs(mono[j]) > kOnsetLevel) {
        start = static_cast<int64_t>(done + j);
        found = true;
      }
    }
    done += n;
  }
  free(mono);
  return start;
}

struct Alignment {
  CompareLag lag;
  int64_t maxLag;
  uint64_t excerptStart;
};

// The lag of B against A, from an excerpt of A where its signal starts. 0, or 1 after one
// line.
int Align(ComparedFile* a, ComparedFile* b, Alignment* out) {
  const int64_t start = SignalStart(a);
  if (start < 0) return FailFile("cannot read", a->path);
  uint64_t s = static_cast<uint64_t>(start);
  uint64_t length = a->frames - s < kExcerptFrames ? a->frames - s : kExcerptFrames;
  if (length < COMPARE_FRAME) {
    s = a->frames - COMPARE_FRAME;
    length = COMPARE_FRAME;
  }
  int64_t maxLag = static_cast<int64_t>(llround(kSearchSeconds * a->reader.sampleRate));
  // Far above any real rate (768 kHz gives 1.5 million): a header's rate of billions must
  // not size the search.
  if (maxLag > kMostLag) maxLag = kMostLag;
  const size_t window = static_cast<size_t>(length) + 2 * static_cast<size_t>(maxLag);
  double* excerpt = static_cast<double*>(malloc(sizeof(double) * length));
  double* searched = static_cast<double*>(calloc(window, sizeof(double)));
  if (excerpt == nullptr || searched == nullptr) {
    free(excerpt);
    free(searched);
    return Fail("out of memory", nullptr);
  }
  int rc = 0;
  if (!SeekFrames(a, s) || !ReadFrames(a, length, nullptr, excerpt, 0)) rc = FailFile("cannot read", a->path);
  // B from frame s - maxLag on, as far as it has frames there.
  const int64_t first = static_cast<int64_t>(s) - maxLag;
  const int64_t from = first > 0 ? first : 0;
  int64_t to = static_cast<int64_t>(s + length) + maxLag;
  if (to > static_cast<int64_t>(b->frames)) to = static_cast<int64_t>(b->frames);
  if (rc == 0 && to > from &&
      (!SeekFrames(b, static_cast<uint64_t>(from)) ||
       !ReadFrames(b, static_cast<uint64_t>(to - from), nullptr, searched, static_cast<size_t>(from - first))))
    rc = FailFile("cannot read", b->path);
  if (rc == 0 && !FindLag(excerpt, length, searched, window, maxLag, &out->lag)) rc = Fail("out of memory", nullptr);
  out->maxLag = maxLag;
  out->excerptStart = s;
  free(excerpt);
  free(searched);
  return rc;
}

struct Overlap {
  uint64_t aFirst, bFirst, frames;  // aligned: A from aFirst, B from bFirst
  uint64_t transforms;               // per channel
};

// Both files' average spectra over the aligned overlap, every channel. 0, or 1 after one line.
int AverageSpectra(ComparedFile* a, ComparedFile* b, const Overlap& o, CompareSpectra* spectra) {
  const int channels = a->reader.channels;
  double* store = static_cast<double*>(malloc(sizeof(double) * 2 * channels * COMPARE_FRAME));
  if (store == nullptr) return Fail("out of memory", nullptr);
  double* planarA[kMostChannels];
  double* planarB[kMostChannels];
  for (int c = 0; c < channels; ++c) {
    planarA[c] = store + static_cast<size_t>(2 * c) * COMPARE_FRAME;
    planarB[c] = store + static_cast<size_t>(2 * c + 1) * COMPARE_FRAME;
  }
  ResetCompareSpectra(spectra);
  int rc = 0;
  if (!SeekFrames(a, o.aFirst)) rc = FailFile("cannot read", a->path);
  if (rc == 0 && !SeekFrames(b, o.bFirst)) rc = FailFile("cannot read", b->path);
  for (uint64_t t = 0; rc == 0 && t < o.transforms; ++t) {
    // The first transform reads a whole frame, each later one the hop that follows.
    const uint32_t fresh = t == 0 ? COMPARE_FRAME : COMPARE_HOP;
    const size_t at = COMPARE_FRAME - fresh;
    if (t > 0)
      for (int c = 0; c < channels; ++c) {
        memmove(planarA[c], planarA[c] + COMPARE_HOP, sizeof(double) * COMPARE_HOP);
        memmove(planarB[c], planarB[c] + COMPARE_HOP, sizeof(double) * COMPARE_HOP);
      }
    if (!ReadFrames(a, fresh, planarA, nullptr, at)) rc = FailFile("cannot read", a->path);
    if (rc == 0 && !ReadFrames(b, fresh, planarB, nullptr, at)) rc = FailFile("cannot read", b->path);
    for (int c = 0; rc == 0 && c < channels; ++c) {
      AddCompareEnergy(spectra, planarA[c] + at, planarB[c] + at, fresh);
      if (!AddCompareFrame(spectra, planarA[c], planarB[c])) rc = Fail("out of memory", nullptr);
    }
  }
  free(store);
  return rc;
}

// ---- What is printed and written ----

// A level for the CSV: three decimals, no "-0.000", nothing for an undefined one (a
// spreadsheet leaves an empty cell out of its charts and sums).
void CsvLevel(double db, char* out, size_t size) {
  if (!(db > -HUGE_VAL && db < HUGE_VAL)) {
    out[0] = 0;
    return;
  }
  if (fabs(db) < 0.0005) db = 0;
  snprintf(out, size, "%.3f", db);
}

bool WriteCsv(const char* path, const CompareLevels& levels, uint32_t sampleRate) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = fputs("frequency_hz,a_db,b_db,difference_db\n", f) >= 0;
  char a[32], b[32], d[32];
  for (int k = 0; k < COMPARE_BINS && ok; ++k) {
    CsvLevel(levels.aDb[k], a, sizeof a);
    CsvLevel(levels.bDb[k], b, sizeof b);
    CsvLevel(levels.differenceDb[k], d, sizeof d);
    ok = fprintf(f, "%.3f,%s,%s,%s\n", static_cast<double>(sampleRate) * k / COMPARE_FRAME, a, b, d) > 0;
  }
  if (fclose(f) != 0) ok = false;
  return ok;
}

// "lag 1105 frames (25.057 ms; B starts later than A)". soundA and soundB: whether the
// overlap held any sound of each (a file may be quiet only where the search looked).
void LagLine(const Alignment& al, uint32_t rate, bool soundA, bool soundB, char* out, size_t size) {
  const CompareLag& l = al.lag;
  if (l.aSilent || l.bSilent) {
    const char* why = !soundA && !soundB ? "both files are silent"
                      : l.aSilent        ? (soundA ? "A has no signal above -70 dB re full scale" : "A is silent")
                      : soundB           ? "B has no signal within the lags searched"
                                         : "B is silent";
    snprintf(out, size, "lag 0 frames (not measured: %s)", why);
    return;
  }
  const char* how = l.lag > 0 ? "B starts later than A" : l.lag < 0 ? "B starts earlier than A" : "aligned as they are";
  snprintf(out, size, "lag %lld frames (%.3f ms; %s)", static_cast<long long>(l.lag), 1000.0 * l.lag / rate, how);
}

void GainLine(double gainDb, char* out, size_t size) {
  if (gainDb != gainDb)
    snprintf(out, size, "gain undefined (both files are silent)");
  else if (gainDb == HUGE_VAL)
    snprintf(out, size, "gain +inf dB (A is silent)");
  else if (gainDb == -HUGE_VAL)
    snprintf(out, size, "gain -inf dB (B is silent)");
  else
    snprintf(out, size, "gain %+.2f dB (B against A, RMS over the aligned overlap)", fabs(gainDb) < 0.005 ? 0.0 : gainDb);
}

void NameAsUtf8(const char* name, char* out, size_t size) {
  const PngText probe = {"Source A", out};
  if (TextToUtf8(name, out, size) && PngTextFits(probe)) return;
  CompareDrawableText(name, PathCodePage(), out, size);
}

// Puts each written file in the place of its output, all or none: an earlier output steps
// aside first and comes back when a later move fails. 0, or 1 after one line; the written
// files are gone either way.
int CommitOutputs(std::string* written, const char* const* outputs, int count) {
  std::string aside[2];
  int moved = 0, rc = 0;
  for (int i = 0; i < count && rc == 0; ++i) {
    if (FileExists(outputs[i]) &&
        (!ReserveBeside(outputs[i], &aside[i]) || !ReplaceFileWith(outputs[i], aside[i].c_str()))) {
      if (!aside[i].empty()) DeleteFileAt(aside[i].c_str());
      aside[i].clear();
      rc = FailFile("cannot replace", outputs[i]);
    } else if (!ReplaceFileWith(written[i].c_str(), outputs[i])) {
      rc = FailFile("cannot replace", outputs[i]);
      if (!aside[i].empty()) ReplaceFileWith(aside[i].c_str(), outputs[i]);
      aside[i].clear();
    } else {
      ++moved;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (rc != 0 && i < moved) {
      // Undone: the earlier output back, or no output where there was none.
      if (!aside[i].empty()) ReplaceFileWith(aside[i].c_str(), outputs[i]);
      else DeleteFileAt(outputs[i]);
    } else if (!aside[i].empty()) {
      DeleteFileAt(aside[i].c_str());
    }
    if (i >= moved) DeleteFileAt(written[i].c_str());
  }
  return rc;
}

// The picture and the CSV, each written beside its name, then moved into place together.
// 0, or 1 after one line.
int SaveOutputs(const CompareCommand& c, const CompareLevels& levels, uint32_t rate, const PngText* texts, int count) {
  std::string written[2];
  const char* const outputs[2] = {c.output, c.csv};
  const int outputCount = c.csv != nullptr ? 2 : 1;
  int rc = 0;
  if (!ReserveBeside(c.output, &written[0])) return FailFile("cannot create a file beside", c.output);
  if (!SaveRasterPngWithText(written[0].c_str(), texts, count)) rc = FailFile("cannot write", c.output);
  if (rc == 0 && c.csv != nullptr) {
    if (!ReserveBeside(c.csv, &written[1]))
      rc = FailFile("cannot create a file beside", c.csv);
    else if (!WriteCsv(written[1].c_str(), levels, rate))
      rc = FailFile("cannot write", c.csv);
  }
  if (rc != 0) {
    for (const std::string& w : written)
      if (!w.empty()) DeleteFileAt(w.c_str());
    return rc;
  }
  return CommitOutputs(written, outputs, outputCount);
}

bool EndsWithPng(const char* path) {
  const size_t n = strlen(path);
  if (n < 5) return false;
  const char* e = path + n - 4;
  return e[0] == '.' && (e[1] | 0x20) == 'p' && (e[2] | 0x20) == 'n' && (e[3] | 0x20) == 'g';
}

bool SameFile(const char* x, const char* y) { return strcmp(x, y) == 0 || IsSameFile(x, y); }

// 0 when the command should run; otherwise the exit code (--help: 0 after printing it).
int ParseArguments(int argc, char** argv, CompareCommand* c, bool* helpShown) {
  *helpShown = false;
  memset(c, 0, sizeof *c);
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      PrintCommandHelp(stdout, "compare");
      *helpShown = true;
      return 0;
    }
  }
  const char* names[3] = {nullptr, nullptr, nullptr};
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-' || a[1] != '-') {
      if (count == 3) return Fail("unexpected argument", a);
      names[count++] = a;
      continue;
    }
    const CliOption* option = FindOption("compare", a);
    if (option != nullptr && strcmp(a, "--gapless") == 0) {
      c->gapless = true;
      continue;
    }
    if (option == nullptr || option->value == nullptr) return Fail("unknown option", a);
    const char* value = i + 1 < argc ? argv[++i] : nullptr;
    if (value == nullptr) return Fail("missing value for", a);
    if (strcmp(a, "--csv") != 0) return Fail("unknown option", a);
    if (*value == 0) return Fail("--csv needs a file name", nullptr);
    c->csv = value;
  }
  if (count < 3) return FailUsage("compare");
  c->a = names[0];
  c->b = names[1];
  c->output = names[2];
  if (!EndsWithPng(c->output)) return Fail("the output name must end in .png", c->output);
  const char* outputs[2] = {c->output, c->csv};
  for (const char* out : outputs) {
    if (out == nullptr) continue;
    if (SameFile(c->a, out) || SameFile(c->b, out)) return Fail("the output would overwrite an input", out);
  }
  if (c->csv != nullptr && SameFile(c->csv, c->output))
    return Fail("two outputs would be one file", (std::string(c->output) + " and " + c->csv).c_str());
  return 0;
}

int Compare(const CompareCommand& c, ComparedFile* a, ComparedFile* b) {
  const uint32_t decode = c.gapless ? DECODE_GAPLESS : DECODE_PLAIN;
  if (OpenInput(c.a, decode, a) != 0 || OpenInput(c.b, decode, b) != 0) return 1;
  const WaveFileReader& ra = a->reader;
  const WaveFileReader& rb = b->reader;
  char what[160];
  if (ra.sampleRate != rb.sampleRate) {
    snprintf(what, sizeof what, "the sample rates differ (A %u Hz, B %u Hz)", ra.sampleRate, rb.sampleRate);
    return Fail(what, nullptr);
  }
  if (ra.channels != rb.channels) {
    snprintf(what, sizeof what, "the channel counts differ (A %u, B %u)", ra.channels, rb.channels);
    return Fail(what, nullptr);
  }
  if (!AllocFftTables()) return Fail("out of memory", nullptr);
  Alignment al;
  if (Align(a, b, &al) != 0) return 1;

  // A from aFirst and B from aFirst + lag hold the same moment.
  const int64_t lag = al.lag.lag;
  const int64_t aFirst = lag < 0 ? -lag : 0;
  int64_t aEnd = static_cast<int64_t>(a->frames);
  if (static_cast<int64_t>(b->frames) - lag < aEnd) aEnd = static_cast<int64_t>(b->frames) - lag;
  const int64_t shared = aEnd - aFirst;
  if (shared < COMPARE_FRAME) {
    snprintf(what, sizeof what, "the aligned overlap (%lld frames at a lag of %lld) is shorter than one analysis frame (%d)",
             static_cast<long long>(shared > 0 ? shared : 0), static_cast<long long>(lag), COMPARE_FRAME);
    return Fail(what, nullptr);
  }
  Overlap o;
  o.aFirst = static_cast<uint64_t>(aFirst);
  o.bFirst = static_cast<uint64_t>(aFirst + lag);
  o.frames = static_cast<uint64_t>(shared);
  o.transforms = (o.frames - COMPARE_FRAME) / COMPARE_HOP + 1;
  CompareSpectra* spectra = static_cast<CompareSpectra*>(malloc(sizeof(CompareSpectra)));
  CompareLevels* levels = static_cast<CompareLevels*>(malloc(sizeof(CompareLevels)));
  int rc = spectra == nullptr || levels == nullptr ? Fail("out of memory", nullptr) : 0;
  if (rc == 0) rc = AverageSpectra(a, b, o, spectra);
  if (rc == 0) FinishCompareSpectra(*spectra, levels);

  char lagLine[160], gainLine[160], correlationLine[200], overlapLine[200];
  const uint32_t rate = ra.sampleRate;
  if (rc == 0) {
    LagLine(al, rate, spectra->soundA, spectra->soundB, lagLine, sizeof lagLine);
    GainLine(levels->gainDb, gainLine, sizeof gainLine);
    const CompareLag& l = al.lag;
    const double seconds = static_cast<double>(al.maxLag) / rate;
    if (l.aSilent || l.bSilent)
      snprintf(correlationLine, sizeof correlationLine, "correlation undefined (silence)");
    else if (l.atEdge || fabs(l.correlation) < kWeakCorrelation)
      snprintf(correlationLine, sizeof correlationLine,
               "correlation %.4f (weak: the files may differ, or B may be shifted by more than the %.0f s searched)",
               l.correlation, seconds);
    else
      snprintf(correlationLine, sizeof correlationLine, "correlation %.4f%s", l.correlation,
               l.correlation < 0 ? " (B is inverted)" : "");
    const uint64_t covered = (o.transforms - 1) * COMPARE_HOP + COMPARE_FRAME;
    snprintf(overlapLine, sizeof overlapLine,
             "overlap %llu frames (%.3f s) from A frame %llu and B frame %llu; %llu transforms of %d per channel",
             static_cast<unsigned long long>(covered), static_cast<double>(covered) / rate,
             static_cast<unsigned long long>(o.aFirst), static_cast<unsigned long long>(o.bFirst),
             static_cast<unsigned long long>(o.transforms), COMPARE_FRAME);

    char summary[200], details[300];
    if (l.aSilent || l.bSilent)
      snprintf(summary, sizeof summary, "lag not measured, %s", gainLine);
    else
      snprintf(summary, sizeof summary, "lag %lld frames (%.2f ms), %s", static_cast<long long>(l.lag),
               1000.0 * l.lag / rate, gainLine);
    // The gain line's explanation does not fit the title.
    char* paren = strstr(summary, " (B against");
    if (paren != nullptr) *paren = 0;
    snprintf(details, sizeof details,
             "%u Hz, %u channel%s; average of %llu aligned %d-point Hann transforms per channel over %.3f s",
             rate, ra.channels, ra.channels == 1 ? "" : "s", static_cast<unsigned long long>(o.transforms),
             COMPARE_FRAME, static_cast<double>(covered) / rate);
    ComparePicture picture = {COMPARE_PICTURE_WIDTH, COMPARE_PICTURE_HEIGHT, PathFileName(c.a), PathFileName(c.b),
                              PathCodePage(), summary, details, rate};
    if (!DrawComparison(picture, *levels, nullptr)) rc = Fail("out of memory", nullptr);
    char nameA[520], nameB[520], title[1100], software[48];
    NameAsUtf8(PathFileName(c.a), nameA, sizeof nameA);
    NameAsUtf8(PathFileName(c.b), nameB, sizeof nameB);
    snprintf(title, sizeof title, "Comparison of %s and %s", nameA, nameB);
    snprintf(software, sizeof software, "vsatool %s", VSA_VERSION);
    const PngText texts[] = {{"Title", title},    {"Source A", nameA}, {"Source B", nameB},
                             {"Software", software}, {"Lag", lagLine},  {"Gain", gainLine}};
    if (rc == 0) rc = SaveOutputs(c, *levels, rate, texts, static_cast<int>(sizeof texts / sizeof texts[0]));
  }
  if (rc == 0) printf("%s\n%s\n%s\n%s\n", lagLine, correlationLine, gainLine, overlapLine);
  free(spectra);
  free(levels);
  return rc;
}

}  // namespace

int RunCompare(int argc, char** argv) {
  SetErrorPrefix("vsatool compare");
  CompareCommand command;
  bool help = false;
  if (ParseArguments(argc, argv, &command, &help) != 0) return 1;
  if (help) return 0;
  RegisterPlugins();
  ComparedFile a, b;
  for (ComparedFile* f : {&a, &b}) {
    memset(f, 0, sizeof *f);
    ResetWaveFile(&f->reader);
  }
  const int rc = Compare(command, &a, &b);
  CloseInput(&a);
  CloseInput(&b);
  UnregisterPlugins();
  DestroyRaster();
  FreeFftTables();
  return rc;
}

}  // namespace vsa
