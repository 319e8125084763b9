/*
 * Holds the command-line tool's command and option tables and the code that parses arguments,
 * words failures and prints usage. The tables serve matching and help alike: FindCommand and
 * FindOption search them, and Synopsis and AppendOptionList render the same entries, so one new
 * entry reaches lookup, usage line and help together. Failure text goes from a function that
 * builds the line to PrintFailure, which writes it to stderr and hands back 1 as the exit status.
 * The mutable state shared here is the error prefix; errno is cleared just before the call it has
 * to explain.
 */
#include "tools/cli.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "analysis/fft.h"
#include "audio/wave_reader.h"
#include "host/registry.h"
#include "platform/platform.h"

namespace vsa {

namespace {

// Has a usable default, so a failure reported before SetErrorPrefix still carries a name.
const char* g_errorPrefix = "vsatool";

}  // namespace

// Keeps the pointer, not a copy: the string must outlive every later failure line. It must not be
// null either, since it goes straight into a std::string.
void SetErrorPrefix(const char* prefix) { g_errorPrefix = prefix; }

// A null detail drops the second colon as well. With the default prefix, "cannot open" and "a.wav"
// give "vsatool: cannot open: a.wav"; with a null detail the line ends after "cannot open".
std::string FailureLine(const char* what, const char* detail) {
  std::string line = std::string(g_errorPrefix) + ": " + what;
  if (detail != nullptr) line += std::string(": ") + detail;
  return line + "\n";
}

// The error text is fetched while the line is built, so build it before another file call can
// replace that text.
std::string FileFailureLine(const char* what, const char* file) {
  return FailureLine(what, (std::string(file) + ": " + LastFileError()).c_str());
}

std::string WaveFailureLine(const char* file, int why) {
  std::string line = std::string(g_errorPrefix) + ": cannot use as a WAVE file: " + file + ": " + WaveOpenErrorText(why);
  // The file error is added for these two codes alone; for the others the text from
  // WaveOpenErrorText stands by itself.
  if (why == WAVE_CANNOT_OPEN || why == WAVE_READ_FAILED) line += std::string(" (") + LastFileError() + ")";
  return line + "\n";
}

// The constant result lets a command report and leave in one statement, as in return Fail(...).
int PrintFailure(const std::string& line) {
  fputs(line.c_str(), stderr);
  return 1;
}

int Fail(const char* what, const char* detail) { return PrintFailure(FailureLine(what, detail)); }

int FailFile(const char* what, const char* file) { return PrintFailure(FileFailureLine(what, file)); }

// Call after the last write to out. A non-zero rc comes back unchanged and without a second
// message; an rc of 0 turns into 1 when the output did not get through.
int FinishOutput(FILE* out, int rc) {
  // fflush leaves errno alone on success, so without this an older error could be reported as the
  // reason.
  errno = 0;
  const bool flushed = fflush(out) == 0;
  const int why = errno;
  if (rc != 0 || (flushed && !ferror(out))) return rc;
  // An earlier write may have failed with nothing left to flush: no errno then.
  return Fail("cannot write to standard output", why != 0 ? strerror(why) : "write error");
}

int FailWave(const char* file, int why) { return PrintFailure(WaveFailureLine(file, why)); }

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// Accepts a decimal number that fills the whole text and lies in lo..hi, both included. strtoll
// skips leading blanks and takes a sign, so " -5" passes if the range allows it, while "12x" does
// not. *out is written on success only.
bool ParseWhole(const char* text, long long lo, long long hi, long long* out) {
  // Empty text needs its own test: strtoll would return 0 with end at the terminator, which looks
  // like a valid zero below.
  if (text == nullptr || *text == 0) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  // On overflow strtoll returns the nearest limit and sets ERANGE; the errno test rejects that
  // even when hi is the largest long long.
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Demanding a digit first shuts out the blanks and signs that ParseWhole lets through: "5" passes,
// "+5" and " 5" do not.
bool ParseDigits(const char* text, long long lo, long long hi, long long* out) {
  return text != nullptr && *text >= '0' && *text <= '9' && ParseWhole(text, lo, hi, out);
}

// 4096 with limits 8 and 13 gives 12; 5000 gives 0. As 0 means no match, minLog2 should be at
// least 1, or the value 1 could not be told from a failure. maxLog2 must stay below 63 for the
// shift to be valid.
int PowerOfTwoLog2(long long v, int minLog2, int maxLog2) {
  for (int k = minLog2; k <= maxLog2; ++k)
    if (v == (1LL << k)) return k;
  return 0;
}

// The two arrays run in parallel: a new window needs an entry at the same index in both and a
// higher loop bound. Matching is exact, case included, and *window is left alone when nothing
// matches.
bool ParseWindowName(const char* text, int* window) {
  static const char* const names[] = {"hanning", "hamming", "blackman", "rect"};
  static const int types[] = {WINDOW_HANNING, WINDOW_HAMMING, WINDOW_BLACKMAN, WINDOW_RECT};
  for (int k = 0; k < 4; ++k) {
    if (strcmp(text, names[k]) == 0) {
      *window = types[k];
      return true;
    }
  }
  return false;
}

// A missing or unknown extension falls back to WAVE, so the result is never CODEC_NONE.
// FailUndecodable relies on this: such files are tried as WAVE there to find a reason.
int32_t CodecFor(const char* path) {
  const char* dot = PathExtension(path);
  int32_t id = dot ? LookupCodec(dot + 1) : CODEC_NONE;
  return id == CODEC_NONE ? CODEC_WAVE : id;
}

// True means the message has already been printed and the caller only has to stop; false prints
// nothing. An empty open entry in the plug-in table is the sign that no decoder is there.
bool FailsForWantOfWma(const char* path, int32_t codec) {
  if (codec != CODEC_WMA || GetPluginTable(SLOT_WMA)->decoder.open) return false;
#ifdef _WIN32
  Fail("Windows Media files need the Windows Media runtime (wmvcore.dll), which is not available", path);
#else
  Fail("Windows Media files are not supported in this build (only the Windows build reads them)", path);
#endif
  return true;
}

// For the WAVE codec the file is opened once more purely to learn why it fails. If it opens after
// all, or the codec is another one, the general message is used.
int FailUndecodable(const char* path, int32_t codec) {
  if (codec == CODEC_WAVE) {
    WaveFileReader reader;
    const bool opened = OpenWaveFile(&reader, path);
    // Read before the close, so that closing cannot disturb the recorded reason.
    const int why = LastWaveOpenError();
    CloseWaveFile(&reader);
    if (!opened) return FailWave(path, why);
  }
  return Fail("cannot decode the input (unsupported format or no decoder for it)", path);
}

// ---- the table ----

namespace {

// Every command that decodes a file for its analysis takes it (PrepareAnalysisFile with
// DECODE_GAPLESS).
constexpr CliOption kGaplessOption = {
    "--gapless", nullptr, nullptr,
    "MP3: leave out the Info frame and the encoder delay and padding its LAME header records, so the decoded "
    "length and timing are the encoder's input's; other files decode as without it",
    SYNOPSIS_BRACKETED};

// Order matters here: SYNOPSIS_OR_PREVIOUS puts an option into the bracket of the one before it,
// so --every and --positions must directly follow --position. Together they print as "[--position
// N | --every N | --positions A,B,...]".
const CliOption kRenderOptions[] = {
    {"--position", nullptr, "N", "first frame of the analysed frame (default 0)", SYNOPSIS_BRACKETED},
    {"--every", nullptr, "N",
     "a picture every N frames through the file, named OUT_0001.bmp, OUT_0002.bmp, ...",
     SYNOPSIS_OR_PREVIOUS},
    {"--positions", nullptr, "A,B,...", "a picture at each of these frames, numbered the same way",
     SYNOPSIS_OR_PREVIOUS},
    {"--width", nullptr, "256..4096", "analysis width in samples, a power of two (default 4096)",
     SYNOPSIS_BRACKETED},
    {"--window", nullptr, "hanning|hamming|blackman|rect", "the window function (default blackman)",
     SYNOPSIS_BRACKETED},
    {"--linear", nullptr, nullptr, "linear frequency axis (default logarithmic)", SYNOPSIS_BRACKETED},
    {"--channel", nullptr, "K", "0: the first two channels (default); K: channel K alone", SYNOPSIS_BRACKETED},
    {"--wave-scale", nullptr, "1..8", "waveform magnification (default 1)", SYNOPSIS_BRACKETED},
    {"--level", nullptr, "1..64", "sample gain (default 1)", SYNOPSIS_BRACKETED},
    {"--enlarged", nullptr, nullptr, "the enlarged layout", SYNOPSIS_BRACKETED},
    {"--png", nullptr, nullptr, "also a PNG of the same pixels beside each BMP (OUT.png)", SYNOPSIS_BRACKETED},
    {"--csv", nullptr, "FILE",
     "the frame's spectrum as text, DC to the Nyquist bin: bin, frequency in Hz, and per trace the "
     "normalised magnitude and its level in dB (numbered in a batch)",
     SYNOPSIS_BRACKETED},
    {"--peaks", nullptr, "[=N]",
     "print the N strongest peaks of each trace (default 1), refined between bins and a main lobe apart, "
     "as TRACE FREQUENCY_HZ LEVEL_DB NOTE CENTS (in a batch after a line \"# NAME frame N\" for each "
     "picture)",
     SYNOPSIS_BRACKETED},
    {"--a4", nullptr, "HZ", "the pitch of A4 the notes are named from, 100..1000 Hz (default 440)",
     SYNOPSIS_BRACKETED},
    {"--harmonics", nullptr, nullptr,
     "print harmonics 2 to 10 of each trace's strongest peak below half the rate, in dB relative to it, "
     "and the THD in % and dB",
     SYNOPSIS_BRACKETED},
    {"--thdn", nullptr, nullptr,
     "with --harmonics, also THD+N: everything but the fundamental's main lobe and DC, against that lobe",
     SYNOPSIS_BRACKETED},
    kGaplessOption,
    {"--threads", nullptr, "N", "worker threads (1..256; default: the number of processors)", SYNOPSIS_BRACKETED},
};

const CliOption kConvertOptions[] = {
    kGaplessOption,
};

// Options marked SYNOPSIS_OWN_LINE, such as --help, stay out of the bracketed synopsis;
// PrintCommandHelp gives them a usage line of their own.
const CliOption kSpectrogramOptions[] = {
    {"--size", nullptr, "WxH",
     "picture size in pixels, 320x120 up to 8192x8192 (default 1000x500); the panels share the height",
     SYNOPSIS_BRACKETED},
    {"--fft", nullptr, "256..8192",
     "transform length, a power of two (default 2048); longer gives finer frequency and coarser time detail",
     SYNOPSIS_BRACKETED},
    {"--window", nullptr, "hanning|hamming|blackman|rect", "the window function (default hanning)",
     SYNOPSIS_BRACKETED},
    {"--linear", nullptr, nullptr, "linear frequency axis (default logarithmic from 20 Hz)", SYNOPSIS_BRACKETED},
    {"--range", nullptr, "DB", "dB from the darkest colour to the lightest, 10..300 (default 120)",
     SYNOPSIS_BRACKETED},
    {"--floor", nullptr, "DB",
     "dB re full scale of the darkest colour, -300..0; the lightest is --range above it (default: minus the "
     "range, so the lightest is 0 dBFS)",
     SYNOPSIS_BRACKETED},
    {"--from", nullptr, "T", "start of the part shown: seconds or m:ss, decimals allowed (default 0)",
     SYNOPSIS_BRACKETED},
    {"--to", nullptr, "T", "end of the part shown, the same way (default and latest: the end of the file)",
     SYNOPSIS_BRACKETED},
    {"--fmin", nullptr, "HZ", "bottom of the frequency axis (default 20 Hz, with --linear 0 Hz)",
     SYNOPSIS_BRACKETED},
    {"--fmax", nullptr, "HZ", "top of the frequency axis, at most half the sample rate (default)",
     SYNOPSIS_BRACKETED},
    {"--channel", nullptr, "K", "only channel K (1 = first); 0 or absent: every channel", SYNOPSIS_BRACKETED},
    kGaplessOption,
    {"--threads", nullptr, "N", "worker threads (1..256; default: the number of processors)", SYNOPSIS_BRACKETED},
    {"--out-dir", nullptr, "DIR",
     "several inputs in place of IN OUT.png (IN... --out-dir DIR): each picture is DIR/NAME.png, NAME the "
     "input's name without its extension; a NAME two inputs share is refused before anything is written",
     SYNOPSIS_BRACKETED},
    {"--help", "-h", nullptr, "this command's usage and options", SYNOPSIS_OWN_LINE},
};

const CliOption kCompareOptions[] = {
    {"--csv", nullptr, "FILE",
     "both average spectra and their difference as text, one line per bin: frequency_hz, a_db, b_db, "
     "difference_db (an empty field where a level is undefined: a bin without power)",
     SYNOPSIS_BRACKETED},
    kGaplessOption,
    {"--help", "-h", nullptr, "this command's usage and options", SYNOPSIS_OWN_LINE},
};

const CliOption kReportOptions[] = {
    {"--json", nullptr, nullptr,
     "the same figures as one JSON object (null where a figure is undefined) instead of the text",
     SYNOPSIS_BRACKETED},
    kGaplessOption,
    {"--help", "-h", nullptr, "this command's usage and options", SYNOPSIS_OWN_LINE},
};

// Takes the array by reference, so passing a pointer fails to compile instead of yielding a wrong
// count.
template <typename T, int N>
constexpr int CountOf(const T (&)[N]) {
  return N;
}

// Keeps the option lists within a terminal's 80 columns.
const size_t kWidth = 79;
// Where an option's description starts.
const size_t kHelpColumn = 24;

// The words of text: split at spaces, but never inside a [bracketed] part.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // Counts nesting rather than using a flag: in "[--peaks[=N]]" the inner bracket must not end the
  // outer part. "IN [--position N | --every N]" thus splits into two words.
  int depth = 0;
  for (char c : text) {
    if (c == '[') ++depth;
    // The depth test keeps a stray ']' from driving the count negative, after which no space would
    // split again.
    if (c == ']' && depth > 0) --depth;
    if (c == ' ' && depth == 0) {
      // Runs of spaces and leading ones leave word empty here and add nothing.
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// text from `column` on, broken into lines of at most kWidth columns; the lines after the
// first start at `indent`. A word longer than a line stands on a line of its own.
void AppendWrapped(std::string* out, const std::string& text, size_t column, size_t indent) {
  bool started = false;
  for (const std::string& w : Words(text)) {
    // The 1 is the space before the word. At column 75 a word of three letters ends at 79 and
    // fits; one of four would reach 80 and moves to the next line. The first word on a line is
    // never moved, so an overlong one cannot cause endless breaks.
    if (started && column + 1 + w.size() > kWidth) {
      *out += '\n';
      out->append(indent, ' ');
      column = indent;
      // Makes the moved word start right at the indent, without a separating space.
      started = false;
    }
    if (started) {
      *out += ' ';
      ++column;
    }
    *out += w;
    column += w.size();
    started = true;
  }
  *out += '\n';
}

void AppendOptionList(std::string* out, const CliOption* options, int count) {
  for (int k = 0; k < count; ++k) {
    const std::string form = OptionForm(options[k]);
    *out += "  " + form;
    // Two columns of margin, the form and a gap of at least two must fit before the help column.
    // "--positions A,B,..." has 19 characters, 23 in all, and is padded with 3 spaces; a form over
    // 20 characters puts its help on the next line. The test also keeps the unsigned subtraction
    // below from wrapping.
    if (2 + form.size() + 2 > kHelpColumn) {
      *out += '\n';
      out->append(kHelpColumn, ' ');
    } else {
      out->append(kHelpColumn - 2 - form.size(), ' ');
    }
    AppendWrapped(out, options[k].help, kHelpColumn, kHelpColumn);
  }
}

// "render: what it does" and its options.
void AppendCommandSection(std::string* out, const CliCommand& c) {
  AppendWrapped(out, std::string(c.name) + ": " + c.summary, 0, 2);
  AppendOptionList(out, c.options, c.optionCount);
}

// What every command's help ends with.
void AppendClosingNote(std::string* out) {
  AppendWrapped(out,
                "IN is any file the analyser opens (WAVE, MP3/MP2/MP1, FLAC, Ogg Vorbis, ...); compressed files "
                "are decoded first. An existing output is replaced only once the new file is complete; IN is "
                "never written. Long runs show their progress on stderr when it is a terminal.",
                0, 0);
}

// "IN OUT.bmp [--position N | --every N] [--width 256..4096] ...": what follows the
// command's name on its usage line.
std::string Synopsis(const CliCommand& c) {
  std::string s = c.arguments;
  for (int k = 0; k < c.optionCount; ++k) {
    const CliOption& o = c.options[k];
    if (o.place == SYNOPSIS_OWN_LINE) continue;
    // Needs a closed bracket to reopen; otherwise the option gets its own, so it is never merged
    // into the plain arguments.
    const bool joined = o.place == SYNOPSIS_OR_PREVIOUS && k > 0 && s.back() == ']';
    if (joined) {
      // Removes the closing bracket so the alternative lands inside: "[--position N]" becomes
      // "[--position N | --every N]".
      s.pop_back();
      s += " | ";
    } else {
      s += " [";
    }
    s += o.name;
    if (o.value != nullptr) s += std::string(TakesJoinedValue(o) ? "" : " ") + o.value;
    s += ']';
  }
  return s;
}

// The result of fputs is not looked at; a failed write stays in the stream's error flag, which
// FinishOutput tests.
void Print(FILE* to, const std::string& text) { fputs(text.c_str(), to); }

}  // namespace

// Usage and help list the commands in this order. info has no options: its null pointer is paired
// with a count of 0, so the loops over options never touch it.
const CliCommand kCliCommands[] = {
    {"render", "IN OUT.bmp", "one frame's analysis picture, as the window saves it (8-bit BMP).",
     kRenderOptions, CountOf(kRenderOptions)},
    {"convert", "IN OUT.wav", "decodes IN into a WAVE file through the built-in plug-ins.", kConvertOptions,
     CountOf(kConvertOptions)},
    {"info", "IN", "prints IN's format, length and tags.", nullptr, 0},
    {"spectrogram", "IN OUT.png",
     "the whole file as a PNG picture, time across and frequency up.",
     kSpectrogramOptions, CountOf(kSpectrogramOptions)},
    {"compare", "A B OUT.png",
     "aligns B to A by cross-correlation (lags up to 2 s either way), prints the lag in frames (positive: B "
     "starts later, B[t + lag] = A[t]) and the gain of B against A, and draws both average spectra over the "
     "aligned overlap and their difference B - A as a PNG; A and B must share rate and channel count.",
     kCompareOptions, CountOf(kCompareOptions)},
    {"report", "IN",
     "one pass through the whole file: sample and true peak, RMS, DC offset and clipping per channel, "
     "loudness by BS.1770 and EBU R 128, the effective bandwidth and whether it looks like a lossy "
     "source's (exit status 3 when it does).",
     kReportOptions, CountOf(kReportOptions)},
};
const int kCliCommandCount = CountOf(kCliCommands);

// Used in place of a command. FindOption does not search this table, as it looks only at a
// command's own options.
const CliOption kToolOptions[] = {
    {"--help", "-h", nullptr, "this text; vsatool help prints it too", SYNOPSIS_OWN_LINE},
    {"--version", nullptr, nullptr, "the version of vsatool", SYNOPSIS_OWN_LINE},
};
const int kToolOptionCount = CountOf(kToolOptions);

// Exact, case-sensitive match; name must not be null. The result points into the static table and
// is not to be freed.
const CliCommand* FindCommand(const char* name) {
  for (int k = 0; k < kCliCommandCount; ++k)
    if (strcmp(kCliCommands[k].name, name) == 0) return &kCliCommands[k];
  return nullptr;
}

// Finds the entry for an argument by name, by alias, or as name=value where the value may be
// joined. "--peaks" and "--peaks=5" both find --peaks, but "--window=rect" finds nothing, since
// that value is a separate argument. An unknown command gives null like an unknown option.
const CliOption* FindOption(const char* command, const char* arg) {
  const CliCommand* c = FindCommand(command);
  for (int k = 0; c != nullptr && k < c->optionCount; ++k) {
    const CliOption& o = c->options[k];
    if (strcmp(o.name, arg) == 0 || (o.alias != nullptr && strcmp(o.alias, arg) == 0)) return &o;
    const size_t length = strlen(o.name);
    // The prefix comparison has to come first: only once it matches is arg known to be long enough
    // to read arg[length]. The '=' then rules out longer names that merely begin the same way.
    if (TakesJoinedValue(o) && strncmp(o.name, arg, length) == 0 && arg[length] == '=') return &o;
  }
  return nullptr;
}

// The opening bracket in the table's value text is the marker: "[=N]" is joined and optional, "N"
// is a separate argument. Changing that text therefore changes parsing as well as help.
bool TakesJoinedValue(const CliOption& option) { return option.value != nullptr && option.value[0] == '['; }

// Yields forms such as "--help, -h", "--width 256..4096" and "--peaks[=N]"; the joined value gets
// no space, just as it is typed.
std::string OptionForm(const CliOption& option) {
  std::string form = option.name;
  if (option.alias != nullptr) form += std::string(", ") + option.alias;
  if (option.value != nullptr) form += std::string(TakesJoinedValue(option) ? "" : " ") + option.value;
  return form;
}

std::string UsageLine(const CliCommand& command) {
  return std::string("usage: vsatool ") + command.name + " " + Synopsis(command);
}

// The string from UsageLine is a temporary that lives until the end of the return statement, so
// its c_str() stays valid throughout Fail. Storing that pointer first would leave it dangling.
int FailUsage(const char* command) {
  const CliCommand* c = FindCommand(command);
  return Fail(c != nullptr ? UsageLine(*c).c_str() : "usage: vsatool --help", nullptr);
}

void PrintToolUsage(FILE* to) {
  std::string text;
  for (int k = 0; k < kCliCommandCount; ++k) {
    const CliCommand& c = kCliCommands[k];
    // Seven spaces, the width of "usage: ", line the later commands up under the first.
    text += k == 0 ? "usage: " : "       ";
    text += std::string("vsatool ") + c.name + " " + c.arguments;
    if (c.optionCount > 0) text += " [options]";
    text += '\n';
  }
  for (int k = 0; k < kToolOptionCount; ++k) text += std::string("       vsatool ") + kToolOptions[k].name + "\n";
  for (int k = 0; k < kCliCommandCount; ++k) {
    text += '\n';
    AppendCommandSection(&text, kCliCommands[k]);
  }
  text += "\ninstead of a command:\n";
  AppendOptionList(&text, kToolOptions, kToolOptionCount);
  text += '\n';
  AppendClosingNote(&text);
  Print(to, text);
}

// Prints nothing for an unknown command, so a caller that wants a message must check the name
// itself.
void PrintCommandHelp(FILE* to, const char* command) {
  const CliCommand* c = FindCommand(command);
  if (c == nullptr) return;
  const std::string lead = std::string("usage: vsatool ") + c->name + " ";
  std::string text = lead;
  // The lead is already in text, so its length is both the starting column and the indent. For
  // render that is 22, and wrapped lines continue under IN.
  AppendWrapped(&text, Synopsis(*c), lead.size(), lead.size());
  for (int k = 0; k < c->optionCount; ++k)
    if (c->options[k].place == SYNOPSIS_OWN_LINE)
      text += std::string("       vsatool ") + c->name + " " + c->options[k].name + "\n";
  text += '\n';
  AppendCommandSection(&text, *c);
  text += '\n';
  AppendClosingNote(&text);
  Print(to, text);
}

}  // namespace vsa
