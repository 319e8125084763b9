// vsatool's shared command-line pieces: the value parsers, the usage texts made from the
// table of commands, the table against what the commands accept, and the manual page
// against the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis/fft.h"
#include "platform/platform.h"
#include "tests/unit/test_util.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace {

// Each row runs one text through both parsers with the same bounds. The rows pin down how they
// differ: ParseWhole accepts a sign and a leading space, ParseDigits accepts digits alone. Both
// refuse trailing characters, hexadecimal, an empty text and values outside lo..hi.
TEST(CliValues, WholeNumbersWithAndWithoutASign) {
  struct Case {
    const char* text;
    long long lo, hi;
    // The two flags are separate because a row may pass one parser and fail the other: "+3" within
    // 0..5 gives 3 from ParseWhole and is refused by ParseDigits.
    bool whole;   // ParseWhole takes it
    bool digits;  // ParseDigits takes it
    long long value;
  };
  const Case cases[] = {
      {"0", 0, 10, true, true, 0},
      {"10", 0, 10, true, true, 10},
      {"007", 0, 10, true, true, 7},
      {"11", 0, 10, false, false, 0},
      {"-1", -5, 5, true, false, -1},
      {"-1", 0, 5, false, false, 0},
      {"+3", 0, 5, true, false, 3},
      {" 3", 0, 5, true, false, 3},
      {"3 ", 0, 5, false, false, 0},
      {"3x", 0, 5, false, false, 0},
      {"0x10", 0, 100, false, false, 0},
      {"", 0, 5, false, false, 0},
      {"99999999999999999999", 0, LLONG_MAX, false, false, 0},
      {"2147483647", 0, 2147483647LL, true, true, 2147483647LL},
      {"2147483648", 0, 2147483647LL, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // -99 lies outside the range of each row, so a parser that stores something before it refuses
    // the text is caught by the comparisons below.
    long long whole = -99, digits = -99;
    EXPECT_EQ(vsa::ParseWhole(c.text, c.lo, c.hi, &whole), c.whole);
    EXPECT_EQ(whole, c.whole ? c.value : -99) << "written only when taken";
    EXPECT_EQ(vsa::ParseDigits(c.text, c.lo, c.hi, &digits), c.digits);
    EXPECT_EQ(digits, c.digits ? c.value : -99);
  }
  // A null text has to be refused like any other bad text, without being read.
  long long v = 0;
  EXPECT_FALSE(vsa::ParseWhole(nullptr, 0, 5, &v));
  EXPECT_FALSE(vsa::ParseDigits(nullptr, 0, 5, &v));
}

// A log2 of 0 in a row stands for refusal. It cannot be mistaken for a result because each range
// here starts at 8. So 4096 in 8..12 gives 12, while 8192 gives 0 there and 13 once the upper
// bound is 13.
TEST(CliValues, PowersOfTwoWithinTheirRange) {
  struct Case {
    long long v;
    int minLog2, maxLog2, log2;
  };
  const Case cases[] = {{256, 8, 12, 8}, {4096, 8, 12, 12}, {1024, 8, 12, 10}, {8192, 8, 12, 0},
                        {128, 8, 12, 0}, {300, 8, 12, 0},   {0, 8, 12, 0},     {8192, 8, 13, 13}};
  for (const Case& c : cases)
    EXPECT_EQ(vsa::PowerOfTwoLog2(c.v, c.minLog2, c.maxLog2), c.log2)
        << c.v << " in " << c.minLog2 << ".." << c.maxLog2;
}

// Each --window of the table offers exactly the names the parser takes, one per window.
TEST(CliValues, WindowNamesAreTheOnesTheUsageOffers) {
  // Counts the commands that have a --window option. Without it the loop would pass without
  // checking anything if the lookup stopped finding the option.
  int windowOptions = 0;
  for (int k = 0; k < vsa::kCliCommandCount; ++k) {
    const vsa::CliOption* window = vsa::FindOption(vsa::kCliCommands[k].name, "--window");
    if (window == nullptr) continue;
    ++windowOptions;
    SCOPED_TRACE(vsa::kCliCommands[k].name);
    ASSERT_NE(window->value, nullptr);
    std::set<int> seen;
    // The added bar ends the last name like the others, so one loop handles them all: "a|b"
    // becomes "a|b|" and yields "a", then "b".
    std::string names = std::string(window->value) + "|";
    for (size_t at = 0, bar; (bar = names.find('|', at)) != std::string::npos; at = bar + 1) {
      const std::string name = names.substr(at, bar - at);
      // A refused name leaves -1 here, which then shows up in the set as well.
      int type = -1;
      EXPECT_TRUE(vsa::ParseWindowName(name.c_str(), &type)) << name;
      seen.insert(type);
    }
    EXPECT_EQ(seen, (std::set<int>{vsa::WINDOW_HANNING, vsa::WINDOW_HAMMING, vsa::WINDOW_BLACKMAN, vsa::WINDOW_RECT}));
  }
  EXPECT_EQ(windowOptions, 2);  // render and spectrogram
  // Near misses: matching is exact, with no change of case, no abbreviation and no synonym. The 77
  // must survive each refusal, so a caller's default is kept when the name is wrong.
  for (const char* wrong : {"", "Hanning", "rectangle", "kaiser", "hann"}) {
    int type = 77;
    EXPECT_FALSE(vsa::ParseWindowName(wrong, &type)) << wrong;
    EXPECT_EQ(type, 77);
  }
}

// ---- the commands against their rows ----

typedef int (*Runner)(int, char**);

// Maps a row's name to the function that runs the command. An unknown name gives nullptr, which
// the table test turns into a failure, so a new row in the table needs an entry here too.
Runner RunnerOf(const std::string& command) {
  const std::map<std::string, Runner> runners = {
      {"render", vsa::RunRender}, {"convert", vsa::RunConvert}, {"info", vsa::RunInfo},
      {"spectrogram", vsa::RunSpectrogram}, {"compare", vsa::RunCompare},
      {"report", vsa::RunReport}};
  auto found = runners.find(command);
  return found == runners.end() ? nullptr : found->second;
}

struct Outcome {
  int rc;
  std::string out, err;
};

// Runs a command in this process with a main-style argument vector and collects its exit code and
// both streams. args is taken by value because the vector holds writable pointers into the
// strings, which must stay alive and unmoved until run returns.
Outcome Call(Runner run, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  // Ends the vector with a null pointer, as main's argv does; the count passed below leaves it
  // out.
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Outcome o;
  o.rc = run(static_cast<int>(args.size()), argv.data());
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// An option of the table that its command's parser does not handle would be refused as an
// unknown option; a parser that knew an option the table lacks would take the made-up one.
// What a command printed must have arrived: a stream whose writes failed (a full device,
// a stream that takes no writes) turns a success into exit 1 with one line; an error the
// command already reported stays as it was, without a second line.
TEST(CliOutput, AFailedWriteToTheOutputFailsTheCommand) {
  // The file only has to exist, so that it can be opened with "rb". That gives a valid FILE whose
  // writes fail.
  const std::string readOnly = vsa_test::ScratchPath("cli-read-only.txt");
  ASSERT_TRUE(vsa_test::WriteBytes(readOnly, {'x'}));
  struct Case {
    const char* label;
    const char* path;  // nullptr: a fresh temporary file
    const char* mode;
    // rc is the exit code the command already had, want the one FinishOutput should return. An rc
    // of 1 comes back unchanged whether or not the stream failed.
    int rc, want;
    bool line;
  };
  const Case cases[] = {
      {"good stream", nullptr, "w+b", 0, 0, false},
      {"good stream, error already", nullptr, "w+b", 1, 1, false},
      {"stream open for reading", readOnly.c_str(), "rb", 0, 1, true},
      {"stream open for reading, error already", readOnly.c_str(), "rb", 1, 1, false},
#ifndef _WIN32
      {"the always-full device", "/dev/full", "wb", 0, 1, true},
#endif
  };
  // The prefix must be set before FinishOutput runs, since the expected line starts with "vsatool:
  // ".
  vsa::SetErrorPrefix("vsatool");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // tmpfile opens its file as "w+b" by itself, so the mode column has no effect in the rows
    // without a path.
    FILE* f = c.path ? fopen(c.path, c.mode) : tmpfile();
    ASSERT_NE(f, nullptr);
    // So short a text can sit in the stream's buffer without an error. On the full device the
    // failure may only appear once the buffer is flushed, which is why this result is not checked
    // here and FinishOutput has to notice it.
    fputs("1 999.958 -4.61\n", f);
    testing::internal::CaptureStderr();
    const int rc = vsa::FinishOutput(f, c.rc);
    const std::string err = testing::internal::GetCapturedStderr();
    fclose(f);
    EXPECT_EQ(rc, c.want);
    if (c.line) {
      // A position of 0 means the text starts with the message. What follows the colon is left
      // open, as the reason can differ between systems.
      EXPECT_EQ(err.find("vsatool: cannot write to standard output: "), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// Calls each command with each spelling of each option in its row. The input never exists, so a
// command that accepts the option still ends with exit 1 and writes no picture. What is tested is
// whether the parser knows the option, not what the option does.
TEST(CliTable, EveryCommandTakesTheOptionsOfItsRow) {
  const std::string missing = vsa_test::ScratchPath("cli-missing.wav");
  const std::string out = vsa_test::ScratchPath("cli-out.png");
  for (int k = 0; k < vsa::kCliCommandCount; ++k) {
    const vsa::CliCommand& c = vsa::kCliCommands[k];
    SCOPED_TRACE(c.name);
    Runner run = RunnerOf(c.name);
    ASSERT_NE(run, nullptr) << "a row without a command behind it";
    for (int j = 0; j < c.optionCount; ++j) {
      const vsa::CliOption& o = c.options[j];
      // Name, alias and joined form are all tried, so an option like --peaks is called as
      // "--peaks" and as "--peaks=1".
      std::vector<std::string> spellings = {o.name};
      if (o.alias != nullptr) spellings.push_back(o.alias);
      // A joined value may be left out or given after '='.
      if (vsa::TakesJoinedValue(o)) spellings.push_back(std::string(o.name) + "=1");
      for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        std::vector<std::string> args = {c.name, missing, out, spelling};
        // The "0" need not be a valid value: the checks look only for "unknown option" and the
        // exit code. An option with a joined value gets no separate one, because the "0" would
        // then be an argument of its own.
        if (o.value != nullptr && !vsa::TakesJoinedValue(o)) args.push_back("0");
        const Outcome r = Call(run, args);
        EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << r.err;
        // An option with a synopsis line of its own prints the usage to standard output and
        // succeeds, even though the input named before it is missing.
        if (o.place == vsa::SYNOPSIS_OWN_LINE) {
          EXPECT_EQ(r.rc, 0);
          EXPECT_EQ(r.out.rfind(std::string("usage: vsatool ") + c.name + " ", 0), 0u) << r.out;
        } else {
          EXPECT_EQ(r.rc, 1) << "the input is missing";
        }
      }
    }
    if (c.optionCount > 0) {
      const Outcome r = Call(run, {c.name, missing, out, "--no-such-option"});
      EXPECT_EQ(r.rc, 1);
      EXPECT_NE(r.err.find("unknown option: --no-such-option"), std::string::npos) << r.err;
    }
    // Too few names: the row's usage line, as one error line.
    const Outcome r = Call(run, {c.name});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "");
    const std::string usage = vsa::UsageLine(c);
    // Guards the subtraction in the next check. The sizes are unsigned, so a shorter error text
    // would wrap round to a huge start position.
    ASSERT_GE(r.err.size(), usage.size() + 1) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - usage.size() - 1), usage + "\n");
    // The first line feed being the last character proves that there is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // Checked once after all the calls: none of them may have created the output.
  EXPECT_FALSE(vsa::FileExists(out.c_str()));
}

// --peaks takes its value joined ("--peaks=3") or none; other options never take "=".
TEST(CliTable, JoinedValuesFollowTheNameAfterAnEqualsSign) {
  // Each argument is looked up among render's options. "--peaks=" with nothing after the sign
  // still finds the option, while "--peaksx" and "--peak" do not, so a shared beginning alone is
  // no match.
  struct Case {
    const char* arg;
    const char* option;  // what FindOption finds; nullptr for nothing
  };
  const Case cases[] = {{"--peaks", "--peaks"}, {"--peaks=3", "--peaks"}, {"--peaks=", "--peaks"},
                        {"--peaksx", nullptr},  {"--peak", nullptr},       {"--width=256", nullptr},
                        {"--width", "--width"}, {"--harmonics=2", nullptr}};
  for (const Case& c : cases) {
    const vsa::CliOption* o = vsa::FindOption("render", c.arg);
    if (c.option == nullptr) {
      EXPECT_EQ(o, nullptr) << c.arg;
    } else {
      ASSERT_NE(o, nullptr) << c.arg;
      EXPECT_STREQ(o->name, c.option);
    }
  }
  const vsa::CliOption* peaks = vsa::FindOption("render", "--peaks");
  ASSERT_NE(peaks, nullptr);
  EXPECT_TRUE(vsa::TakesJoinedValue(*peaks));
  EXPECT_FALSE(vsa::TakesJoinedValue(*vsa::FindOption("render", "--width")));
  EXPECT_EQ(vsa::OptionForm(*peaks), "--peaks[=N]");
  EXPECT_NE(vsa::UsageLine(*vsa::FindCommand("render")).find(" [--peaks[=N]] "), std::string::npos);
}

// Splits at line feeds and drops them. Empty lines are kept, which the help test needs to find the
// end of the usage block. A final line feed adds no empty line, and a last line without one is
// still returned: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

// Undoes wrapping: lines are joined by one space, runs of spaces shrink to one, and spaces at both
// ends go. "usage: x" followed by "       y" becomes "usage: x y", which can be compared with an
// unwrapped usage line.
std::string Collapsed(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& line : lines) {
    for (char ch : line) {
      if (ch != ' ' || (!s.empty() && s.back() != ' ')) s += ch;
    }
    if (!s.empty() && s.back() != ' ') s += ' ';
  }
  if (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The printers write to a FILE, so their text goes through a scratch file and is read back. Binary
// mode keeps line feeds as written. Every call reuses the same path. A file that cannot be opened
// gives an empty string, which ExpectTidyLines reports.
std::string Printed(void (*print)(FILE*, const char*), const char* command) {
  const std::string path = vsa_test::ScratchPath("cli-usage.txt");
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return std::string();
  print(f, command);
  fclose(f);
  const std::vector<uint8_t> bytes = vsa_test::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Gives PrintToolUsage the two-argument signature that Printed expects; the command name is
// ignored.
void PrintTool(FILE* to, const char*) { vsa::PrintToolUsage(to); }

// "  FORM" at the start of a line, then its description on the same line or the next.
bool Lists(const std::string& text, const std::string& form) {
  return text.find("\n  " + form + " ") != std::string::npos || text.find("\n  " + form + "\n") != std::string::npos;
}

// Has to return void because ASSERT_FALSE leaves the function with a plain return. It leaves only
// this helper, and the calling test goes on.
void ExpectTidyLines(const std::string& text) {
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  for (const std::string& line : Lines(text)) {
    EXPECT_LE(line.size(), 79u) << line;
    if (!line.empty()) {
      EXPECT_NE(line.back(), ' ') << "[" << line << "]";
    }
  }
}

// The wrapped lines still say what the table says, within 79 columns.
TEST(CliUsage, HelpTextsFitTheTerminalAndNameEveryOption) {
  const std::string tool = Printed(PrintTool, nullptr);
  ExpectTidyLines(tool);
  EXPECT_EQ(tool.rfind("usage: vsatool ", 0), 0u);
  for (int k = 0; k < vsa::kCliCommandCount; ++k) {
    const vsa::CliCommand& c = vsa::kCliCommands[k];
    SCOPED_TRACE(c.name);
    EXPECT_NE(tool.find(std::string("vsatool ") + c.name + " " + c.arguments), std::string::npos);
    EXPECT_NE(tool.find(std::string("\n") + c.name + ": "), std::string::npos);

    const std::string help = Printed(vsa::PrintCommandHelp, c.name);
    ExpectTidyLines(help);
    const std::vector<std::string> lines = Lines(help);
    // The usage block is everything up to the first empty line, so the help text must keep that
    // empty line before its descriptions.
    std::vector<std::string> usage;
    for (const std::string& line : lines) {
      if (line.empty()) break;
      usage.push_back(line);
    }
    std::string expected = vsa::UsageLine(c);
    for (int j = 0; j < c.optionCount; ++j) {
      const vsa::CliOption& o = c.options[j];
      const std::string form = vsa::OptionForm(o);
      // Listed as "  FORM  description" in both texts.
      EXPECT_TRUE(Lists(tool, form)) << form;
      EXPECT_TRUE(Lists(help, form)) << form;
      // Options with a synopsis line of their own are expected after the main usage line as
      // further calls, in table order. Once collapsed, each such line reads " vsatool NAME
      // OPTION".
      if (o.place == vsa::SYNOPSIS_OWN_LINE) expected += std::string(" vsatool ") + c.name + " " + o.name;
    }
    EXPECT_EQ(Collapsed(usage), expected);
  }
  for (int k = 0; k < vsa::kToolOptionCount; ++k) {
    // The seven spaces line the call up under the text that follows "usage: ".
    EXPECT_NE(tool.find(std::string("       vsatool ") + vsa::kToolOptions[k].name + "\n"), std::string::npos);
    EXPECT_TRUE(Lists(tool, vsa::OptionForm(vsa::kToolOptions[k])));
  }
}

// ---- the manual page ----

// The text a line of the manual page shows, for the requests the page uses: .B and .I
// join their words with spaces, .BI, .BR, .RI and the like alternate fonts and join theirs
// without; font changes vanish and \- is a hyphen. Other requests show nothing.
std::string Shown(const std::string& line) {
  std::string text = line;
  if (!line.empty() && line[0] == '.') {
    const size_t space = line.find(' ');
    const std::string request = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
    const bool spaced = request == "B" || request == "I";
    const bool alternating = request.size() == 2 && strchr("BIR", request[0]) && strchr("BIR", request[1]);
    // Requests such as .TP or .br have no text of their own. The empty result lets the synopsis
    // reader skip them.
    if (!spaced && !alternating) return std::string();
    std::vector<std::string> words;
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    for (size_t i = 0; i < rest.size();) {
      if (rest[i] == ' ') {
        ++i;
      } else if (rest[i] == '"') {
        // A quoted word keeps its inner spaces. Without a closing quote it runs to the end of the
        // line, and i moves to the end so that the loop stops.
        const size_t close = rest.find('"', i + 1);
        words.push_back(rest.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1));
        i = close == std::string::npos ? rest.size() : close + 1;
      } else {
        const size_t end = rest.find(' ', i);
        words.push_back(rest.substr(i, end == std::string::npos ? std::string::npos : end - i));
        i = end == std::string::npos ? rest.size() : end;
      }
    }
    text.clear();
    for (size_t k = 0; k < words.size(); ++k) text += (spaced && k > 0 ? " " : "") + words[k];
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
      out += '-';
      ++i;
    } else if (text[i] == '\\' && i + 2 < text.size() && text[i + 1] == 'f') {
      // Together with the loop's own step this skips three characters, as in \fB, so only font
      // names of one letter are handled.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct ManualPage {
  std::vector<std::string> synopsis;                        // "vsatool render IN OUT.bmp [options]"
  std::map<std::string, std::vector<std::string>> entries;  // section -> the tags of its .TP entries
};

// Walks the page once, remembering the current section. In SYNOPSIS the shown lines are gathered
// in pending until a .br or the end of the section; elsewhere the line after each .TP is taken as
// an entry's tag. Text that follows a tag is not kept.
ManualPage ReadManualPage(const std::string& path) {
  const std::vector<uint8_t> bytes = vsa_test::ReadBytes(path);
  const std::vector<std::string> lines = Lines(std::string(bytes.begin(), bytes.end()));
  ManualPage page;
  std::string section, pending;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind(".SH ", 0) == 0) {
      section = line.substr(4);
      // The length check keeps a lone quotation mark from counting as both the opening and the
      // closing one.
      if (section.size() >= 2 && section.front() == '"' && section.back() == '"')
        section = section.substr(1, section.size() - 2);
      continue;
    }
    if (section == "SYNOPSIS") {
      if (line == ".br") {
        if (!pending.empty()) page.synopsis.push_back(pending);
        pending.clear();
      } else {
        const std::string shown = Shown(line);
        if (!shown.empty()) pending += (pending.empty() ? "" : " ") + shown;
      }
      // The last call of the synopsis has no .br after it, so it is stored when the next line
      // opens a section or the page ends.
      if (i + 1 == lines.size() || lines[i + 1].rfind(".SH ", 0) == 0) {
        if (!pending.empty()) page.synopsis.push_back(pending);
        pending.clear();
      }
    } else if (line == ".TP" && i + 1 < lines.size()) {
      // Advances i past the tag line, so the loop does not look at it again as a line of its own.
      page.entries[section].push_back(Shown(lines[++i]));
    }
  }
  return page;
}

// Changes only ASCII letters, whatever the locale, which is enough to turn "render" into the
// heading "RENDER".
std::string Upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

// Ignores order but counts duplicates, so an entry documented twice fails the comparison, which a
// plain set would hide.
typedef std::multiset<std::string> Texts;

// Every command and option of the table is in the manual page, with the same arguments and
// value forms, and the page documents nothing the table lacks.
TEST(CliTable, ManualPageDocumentsTheTableAndNothingElse) {
  const ManualPage page = ReadManualPage(vsa_test::SourcePath("docs/vsatool.1"));

  Texts synopsis, commands;
  for (int k = 0; k < vsa::kCliCommandCount; ++k) {
    const vsa::CliCommand& c = vsa::kCliCommands[k];
    // The same text serves the synopsis, after "vsatool ", and the COMMANDS section, where it
    // stands alone. "[options]" appears only for commands that have options.
    const std::string call = std::string(c.name) + " " + c.arguments + (c.optionCount > 0 ? " [options]" : "");
    synopsis.insert("vsatool " + call);
    commands.insert(call);
  }
  for (int k = 0; k < vsa::kToolOptionCount; ++k) {
    synopsis.insert(std::string("vsatool ") + vsa::kToolOptions[k].name);
    commands.insert(vsa::OptionForm(vsa::kToolOptions[k]));
  }
  EXPECT_EQ(Texts(page.synopsis.begin(), page.synopsis.end()), synopsis);
  // Must stop the test here: at() below throws if the section is missing.
  ASSERT_EQ(page.entries.count("COMMANDS"), 1u);
  const std::vector<std::string>& documented = page.entries.at("COMMANDS");
  EXPECT_EQ(Texts(documented.begin(), documented.end()), commands);

  // "RENDER OPTIONS" and the like: one section per command that has options.
  std::set<std::string> optionSections;
  for (const auto& section : page.entries) {
    const std::string& name = section.first;
    // Eight is the length of " OPTIONS". The name has to be longer than that, so a command's name
    // must come before it.
    if (name.size() > 8 && name.compare(name.size() - 8, 8, " OPTIONS") == 0) optionSections.insert(name);
  }
  for (int k = 0; k < vsa::kCliCommandCount; ++k) {
    const vsa::CliCommand& c = vsa::kCliCommands[k];
    const std::string name = Upper(c.name) + " OPTIONS";
    SCOPED_TRACE(name);
    if (c.optionCount == 0) {
      EXPECT_EQ(optionSections.count(name), 0u);
      continue;
    }
    ASSERT_EQ(optionSections.count(name), 1u);
    // Each section is struck off once it is matched, so whatever is left after the loop belongs to
    // no command of the table.
    optionSections.erase(name);
    Texts forms;
    for (int j = 0; j < c.optionCount; ++j) forms.insert(vsa::OptionForm(c.options[j]));
    const std::vector<std::string>& tags = page.entries.at(name);
    EXPECT_EQ(Texts(tags.begin(), tags.end()), forms);
  }
  // The message is built only when the check fails, so begin() is not dereferenced on an empty
  // set.
  EXPECT_TRUE(optionSections.empty()) << "options of a command the table lacks: " << *optionSections.begin();
}

}  // namespace
