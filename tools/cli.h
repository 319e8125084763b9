// What every vsatool command shares: its error lines, the parsers of its option values,
// and the one table of commands and options that every usage text is made from.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace vsa {

// ---- error lines: one English line on stderr, exit code 1 ----

// render and spectrogram name themselves ("vsatool render"), convert and info say just
// "vsatool". Each command sets its prefix before anything can fail.
void SetErrorPrefix(const char* prefix);
// "PREFIX: WHAT: DETAIL", or "PREFIX: WHAT" without a detail. Returns 1.
int Fail(const char* what, const char* detail);
// A file that failed, with the system's reason: "vsatool: cannot write: OUT: no space left
// on the disk". Returns 1.
int FailFile(const char* what, const char* file);
bool StderrIsTerminal();
// The end of a command that printed to out: a write that failed there (a full disk, a
// closed descriptor) fails the command too. rc when out is fine or rc is already an
// error; otherwise 1 after one line.
int FinishOutput(FILE* out, int rc);

// The lines above as text, for work on another thread that is printed when its turn comes.
std::string FailureLine(const char* what, const char* detail);
std::string FileFailureLine(const char* what, const char* file);
std::string WaveFailureLine(const char* file, int why);
// Prints one of those lines. Returns 1.
int PrintFailure(const std::string& line);

// A WAVE file that cannot be used, with why (a WaveOpenError, the system's reason added
// where the system refused): "PREFIX: cannot use as a WAVE file: IN: no data chunk".
// Returns 1.
int FailWave(const char* file, int why);

// ---- option values ----

// A whole decimal number in lo..hi with nothing after it. Blanks and a sign before the
// digits pass, as strtoll takes them (render has always allowed them).
bool ParseWhole(const char* text, long long lo, long long hi, long long* out);
// The same, but the first character must be a digit (spectrogram's rule).
bool ParseDigits(const char* text, long long lo, long long hi, long long* out);
// k when v is 2^k with minLog2 <= k <= maxLog2; otherwise 0.
int PowerOfTwoLog2(long long v, int minLog2, int maxLog2);
// hanning, hamming, blackman or rect as its WINDOW_ constant.
bool ParseWindowName(const char* text, int* window);

// ---- the files convert and info read ----

// The codec a file is taken for: by its extension, and as a WAVE file when the extension
// says nothing (the window opens such files directly as WAVE files).
int32_t CodecFor(const char* path);
// A Windows Media file when the WMA plug-in is not attached: prints the reason and returns
// true. Call with the plug-ins registered.
bool FailsForWantOfWma(const char* path, int32_t codec);
// No decoder took the file: for a file taken as WAVE that the file reader refuses, its
// reason (FailWave); otherwise the line that no decoder reads it. Returns 1.
int FailUndecodable(const char* path, int32_t codec);

// ---- the table of commands ----

// Where an option stands in its command's synopsis.
enum SynopsisPlace {
  SYNOPSIS_BRACKETED = 0,    // [--width 256..4096]
  SYNOPSIS_OR_PREVIOUS = 1,  // a choice with the option before it: [--position N | --every N]
  SYNOPSIS_OWN_LINE = 2,     // taken alone (--help): a usage line of its own
};

struct CliOption {
  const char* name;   // "--width"
  const char* alias;  // another spelling ("-h"), or nullptr
  const char* value;  // the form of its value ("256..4096"); nullptr for a switch; "[=N]" for
                      // a value that may follow the name after '=' (--peaks, --peaks=3)
  const char* help;   // what it does, one sentence for the option lists
  int place;          // SynopsisPlace
};

struct CliCommand {
  const char* name;       // "render"
  const char* arguments;  // "IN OUT.bmp"
  const char* summary;    // what it does, one sentence
  const CliOption* options;
  int optionCount;
};

extern const CliCommand kCliCommands[];
extern const int kCliCommandCount;
// vsatool's own options, given in place of a command (--help, --version).
extern const CliOption kToolOptions[];
extern const int kToolOptionCount;

const CliCommand* FindCommand(const char* name);
// The option of that command that arg spells ("--peaks=3" spells --peaks too); nullptr when
// it has none.
const CliOption* FindOption(const char* command, const char* arg);
// A value given as "--name=VALUE" or left out ("[=N]").
bool TakesJoinedValue(const CliOption& option);

// "--width 256..4096", "--help, -h", "--peaks[=N]".
std::string OptionForm(const CliOption& option);
// "usage: vsatool render IN OUT.bmp [--position N | --every N | ...] [--width 256..4096] ..."
// on one line: what a command prints after a wrong call.
std::string UsageLine(const CliCommand& command);
// The usage error of a command, "PREFIX: usage: ...". Returns 1.
int FailUsage(const char* command);
// What vsatool --help prints: every command with its options.
void PrintToolUsage(FILE* to);
// What COMMAND --help prints: its usage lines and its options.
void PrintCommandHelp(FILE* to, const char* command);

}  // namespace vsa
