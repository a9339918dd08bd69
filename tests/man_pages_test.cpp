// The manual pages of man/ against the programs' --help, and rendered by
// groff (and man, when installed) without a warning.
//
// The convention that makes a page and --help one source of truth:
//   - every entry of --help's argument list (a line "  NAME  what it is")
//     is the tag of an OPTIONS entry (.TP) of the page, word for word, and
//     every OPTIONS tag that holds no option is such an entry;
//   - the options (words starting with - or /) of --help's usage lines and
//     entries are exactly those of the page's SYNOPSIS and OPTIONS tags
//     (--help and --version, which every program answers, may be in the
//     page alone);
//   - the variables of --help's "Environment:" list are exactly the tags of
//     the page's ENVIRONMENT section;
//   - when --help gives exit codes ("Exit code..."), the numbers there are
//     exactly the numbers of the EXIT STATUS tags.
// A difference that --help is yet to take over is listed in kKnownGaps; each
// such entry must still be a difference, so the list only shrinks.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/case_name.h"
#include "support/host_tools.h"
#include "support/run_program.h"

namespace {

using platform::testing::PrintTo;
using testsupport::FindOnPath;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::SourceDir;

using Words = std::set<std::string>;

enum class Kind { kOption, kEnvironment, kExitCode };

struct PageCase {
  const char* name;  // the page's name, as in NAME and .TH
  int section;
  bool has_help;  // a program of build/bin that answers --help
};

const PageCase kPages[] = {
    {"mxrpost", 1, true},
    {"mxrpull", 1, true},
    {"mxrmark", 1, true},
    {"mxrptrs", 1, true},
    {"mxrtop", 1, true},
    {"mxrconf", 1, true},
    {"mxrsync", 1, true},
    {"mxrdrop", 1, true},
    {"mxrident", 1, true},
    {"isamtool", 1, true},
    {"mkboard", 1, true},
    {"mkmail", 1, true},
    {"corvale-interchange", 5, false},
};

struct KnownGap {
  const char* page;
  Kind kind;
  const char* word;  // in the page, not yet in --help
};

const std::vector<KnownGap> kKnownGaps = {};

// Options every program answers; a page may list them although --help does not.
const Words kCommonOptions = {"--help", "--version"};

std::string PagePath(const PageCase& page) {
  return SourceDir() + "/man/" + page.name + "." + std::to_string(page.section);
}

std::string Trim(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return std::string(text.substr(first, last - first));
}

// Every run of blanks made one.
std::string Squeeze(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return Trim(out);
}

// ---- roff ------------------------------------------------------------------

// The text a roff line shows, without font changes: "\-" is "-", "\e" a
// backslash, the quote and dash glyphs plain characters.
std::string PlainEscapes(std::string_view text) {
  static const std::map<std::string, std::string> kGlyphs = {
      {"lq", "\""}, {"rq", "\""}, {"aq", "'"}, {"en", "-"}, {"em", "-"}, {"bu", ""}};
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    if (c == 'f') {  // \fB, \f(CW, \f[...]
      if (i + 1 < text.size() && text[i + 1] == '(') {
        i += 3;
      } else if (i + 1 < text.size() && text[i + 1] == '[') {
        i = text.find(']', i);
        if (i == std::string_view::npos) break;
      } else {
        ++i;
      }
    } else if (c == '(' && i + 2 < text.size()) {
      const auto glyph = kGlyphs.find(std::string(text.substr(i + 1, 2)));
      out += glyph != kGlyphs.end() ? glyph->second : "?";
      i += 2;
    } else if (c == '-') {
      out.push_back('-');
    } else if (c == 'e' || c == '\\') {
      out.push_back('\\');
    } else if (c == ' ' || c == '~') {
      out.push_back(' ');
    } else if (c == '&' || c == 'c' || c == '/' || c == ',') {
      // zero-width
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A macro's arguments, split as roff splits them (quotes group blanks).
std::vector<std::string> MacroArguments(std::string_view rest) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    if (i == rest.size()) break;
    std::string arg;
    if (rest[i] == '"') {
      for (++i; i < rest.size(); ++i) {
        if (rest[i] == '"') {
          if (i + 1 < rest.size() && rest[i + 1] == '"') {
            arg.push_back('"');
            ++i;
            continue;
          }
          ++i;
          break;
        }
        arg.push_back(rest[i]);
      }
    } else {
      while (i < rest.size() && rest[i] != ' ') arg.push_back(rest[i++]);
    }
    args.push_back(arg);
  }
  return args;
}

// What a text line or a font macro line shows.
std::string ShownText(std::string_view line) {
  if (line.empty() || line[0] != '.') return Squeeze(PlainEscapes(line));
  const size_t blank = line.find(' ');
  const std::string macro(line.substr(1, blank == std::string_view::npos ? line.npos : blank - 1));
  const std::vector<std::string> args =
      MacroArguments(blank == std::string_view::npos ? "" : line.substr(blank + 1));
  // .B and .I join their arguments with blanks, the alternating forms without.
  const bool alternating = macro.size() == 2 && macro != "SH" && macro != "SS" && macro != "TP";
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty() && !alternating) text.push_back(' ');
    text += arg;
  }
  return Squeeze(PlainEscapes(text));
}

struct Page {
  std::string title;  // .TH's first argument
  std::string section_number;
  std::vector<std::string> sections;                      // in order
  std::map<std::string, std::vector<std::string>> lines;  // shown text per section
  std::map<std::string, std::vector<std::string>> tags;   // .TP tags per section
  std::string raw;
};

Page ParsePage(const std::string& path) {
  Page page;
  page.raw = testsupport::ReadFile(path);
  std::istringstream in(page.raw);
  std::string line;
  std::string section;
  bool tag_next = false;
  while (std::getline(in, line)) {
    if (line.starts_with(".TH ")) {
      const std::vector<std::string> args = MacroArguments(line.substr(4));
      if (args.size() >= 2) {
        page.title = PlainEscapes(args[0]);
        page.section_number = args[1];
      }
    } else if (line.starts_with(".SH ")) {
      std::string name;
      for (const std::string& arg : MacroArguments(line.substr(4))) {
        name += (name.empty() ? "" : " ") + arg;
      }
      section = name;
      page.sections.push_back(section);
    } else if (line == ".TP" || line.starts_with(".TP ")) {
      tag_next = true;
    } else if (!section.empty()) {
      const std::string shown = ShownText(line);
      if (tag_next) page.tags[section].push_back(shown);
      tag_next = false;
      if (!shown.empty() && !line.starts_with(".PP") && !line.starts_with(".br")) {
        page.lines[section].push_back(shown);
      }
    }
  }
  return page;
}

// ---- --help ----------------------------------------------------------------

struct Help {
  std::vector<std::string> usage;  // the lines before the first entry
  Words usage_words;               // their words, without [ ] | and "..."
  Words entries;                   // names of the argument entries
  Words environment;
  Words exit_codes;
  bool gives_exit_codes = false;
};

// "  NAME    what it is": two blanks, the name, two or more blanks, the text.
bool EntryName(const std::string& line, std::string* name) {
  static const std::regex kEntry("^  (\\S(?:.*?\\S)?)  +\\S.*$");
  std::smatch m;
  if (!std::regex_match(line, m, kEntry)) return false;
  *name = m[1];
  return true;
}

// The texts of group of every match of pattern in text.
Words Matches(std::string_view text, const std::regex& pattern, int group) {
  Words found;
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), pattern); it != std::sregex_iterator();
       ++it) {
    found.insert((*it)[group].str());
  }
  return found;
}

Words Numbers(std::string_view text) {
  static const std::regex kNumber("\\d+");
  return Matches(text, kNumber, 0);
}

Help ParseHelp(const std::string& text) {
  Help help;
  std::istringstream in(text);
  std::string line;
  enum class Block { kUsage, kEntries, kEnvironment, kExitCodes } block = Block::kUsage;
  while (std::getline(in, line)) {
    if (line == "Arguments:") {
      block = Block::kEntries;
      continue;
    }
    if (line == "Environment:") {
      block = Block::kEnvironment;
      continue;
    }
    if (line.starts_with("Exit code")) {
      block = Block::kExitCodes;
      help.gives_exit_codes = true;
    }
    std::string name;
    switch (block) {
      case Block::kUsage:
        if (EntryName(line, &name)) {
          block = Block::kEntries;
          help.entries.insert(name);
        } else {
          help.usage.push_back(line);
        }
        break;
      case Block::kEntries:
        if (EntryName(line, &name)) help.entries.insert(name);
        break;
      case Block::kEnvironment:
        if (EntryName(line, &name)) help.environment.insert(name);
        break;
      case Block::kExitCodes: {
        const Words numbers = Numbers(line);
        help.exit_codes.insert(numbers.begin(), numbers.end());
        break;
      }
    }
  }
  // "(none)" stands for a program without arguments.
  help.entries.erase("(none)");
  for (const std::string& usage : help.usage) {
    std::istringstream words(usage);
    std::string word;
    while (words >> word) {
      std::erase_if(word, [](char c) { return c == '[' || c == ']' || c == '|'; });
      while (word.ends_with(".")) word.pop_back();
      if (!word.empty()) help.usage_words.insert(word);
    }
  }
  return help;
}

// The options of a text: words starting with "-" or "/" and a letter.
Words Options(std::string_view text) {
  static const std::regex kOption("(?:^|[\\s\\[|(])((?:--?|/)[A-Za-z][A-Za-z0-9-]*)");
  return Matches(text, kOption, 1);
}

std::string Join(const Words& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
  return text.empty() ? "(none)" : text;
}

Words Minus(const Words& a, const Words& b) {
  Words out;
  for (const std::string& w : a) {
    if (!b.contains(w)) out.insert(w);
  }
  return out;
}

Words Gaps(const PageCase& page, Kind kind) {
  Words gaps;
  for (const KnownGap& gap : kKnownGaps) {
    if (page.name == std::string_view(gap.page) && gap.kind == kind) gaps.insert(gap.word);
  }
  return gaps;
}

// ---- the tests -------------------------------------------------------------

class ManPageTest : public ::testing::TestWithParam<PageCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::PathExists(PagePath(GetParam()))) << PagePath(GetParam());
    page_ = ParsePage(PagePath(GetParam()));
    if (GetParam().has_help) {
      const RunResult r = testsupport::Run(GetParam().name, {"--help"});
      ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
      help_ = ParseHelp(r.stdout_text);
    }
  }

  bool HasSection(const std::string& name) const {
    for (const std::string& s : page_.sections) {
      if (s == name) return true;
    }
    return false;
  }

  const std::vector<std::string>& Tags(const std::string& section) const {
    static const std::vector<std::string> kNone;
    const auto it = page_.tags.find(section);
    return it == page_.tags.end() ? kNone : it->second;
  }

  // A difference of a known gap is no failure; a gap that is no longer a
  // difference is.
  void ExpectSame(Kind kind, const Words& in_help, const Words& in_page, const char* what) {
    const Words gaps = Gaps(GetParam(), kind);
    const Words page_only = Minus(Minus(in_page, in_help), gaps);
    const Words help_only = Minus(in_help, in_page);
    EXPECT_TRUE(page_only.empty()) << what << " in the page but not in --help: " << Join(page_only);
    EXPECT_TRUE(help_only.empty()) << what << " in --help but not in the page: " << Join(help_only);
    for (const std::string& gap : gaps) {
      EXPECT_TRUE(in_page.contains(gap) && !in_help.contains(gap))
          << "known gap \"" << gap << "\" of " << what
          << " is no longer a difference: remove it from kKnownGaps";
    }
  }

  Page page_;
  Help help_;
};

TEST_P(ManPageTest, HasTheSectionsOfAManualPage) {
  const PageCase& c = GetParam();
  std::string upper(c.name);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(page_.title, upper);
  EXPECT_EQ(page_.section_number, std::to_string(c.section));
  ASSERT_FALSE(page_.sections.empty());
  EXPECT_EQ(page_.sections.front(), "NAME");
  ASSERT_FALSE(page_.lines["NAME"].empty());
  EXPECT_TRUE(page_.lines["NAME"].front().starts_with(std::string(c.name) + " - "))
      << page_.lines["NAME"].front();
  std::vector<std::string> required = {"DESCRIPTION", "SEE ALSO"};
  if (c.section == 1) required.insert(required.end(), {"SYNOPSIS", "OPTIONS", "EXIT STATUS"});
  for (const std::string& s : required) EXPECT_TRUE(HasSection(s)) << "no section " << s;
  if (c.section == 1) {
    Words codes;
    for (const std::string& tag : Tags("EXIT STATUS")) {
      const Words n = Numbers(tag);
      codes.insert(n.begin(), n.end());
    }
    EXPECT_TRUE(codes.contains("0")) << "EXIT STATUS lists no 0";
  }
}

TEST_P(ManPageTest, SeeAlsoNamesPagesOfTheSuite) {
  static const std::regex kReference("[a-z-]+\\(\\d\\)");
  Words known;
  for (const PageCase& p : kPages) {
    known.insert(std::string(p.name) + "(" + std::to_string(p.section) + ")");
  }
  std::string text;
  for (const std::string& line : page_.lines["SEE ALSO"]) text += line + " ";
  const Words references = Matches(text, kReference, 0);
  EXPECT_FALSE(references.empty());
  const Words unknown = Minus(references, known);
  EXPECT_TRUE(unknown.empty()) << "not pages of man/: " << Join(unknown);
}

TEST_P(ManPageTest, OptionsAreThoseOfHelp) {
  if (!GetParam().has_help) GTEST_SKIP() << "no program";
  Words tags;
  Words page_options;
  for (const std::string& tag : Tags("OPTIONS")) {
    tags.insert(tag);
    const Words o = Options(tag);
    page_options.insert(o.begin(), o.end());
    // A tag without an option is an argument of --help: an entry of its
    // list, or a word of its usage lines.
    if (o.empty()) {
      EXPECT_TRUE(help_.entries.contains(tag) || help_.usage_words.contains(tag))
          << "OPTIONS tag \"" << tag << "\" is no argument of --help";
    }
  }
  for (const std::string& line : page_.lines["SYNOPSIS"]) {
    const Words o = Options(line);
    page_options.insert(o.begin(), o.end());
  }
  const Words missing = Minus(help_.entries, tags);
  EXPECT_TRUE(missing.empty()) << "arguments of --help without an OPTIONS entry: " << Join(missing);

  Words help_options;
  for (const std::string& line : help_.usage) {
    const Words o = Options(line);
    help_options.insert(o.begin(), o.end());
  }
  for (const std::string& entry : help_.entries) {
    const Words o = Options(entry);
    help_options.insert(o.begin(), o.end());
  }
  ExpectSame(Kind::kOption, help_options, Minus(page_options, Minus(kCommonOptions, help_options)),
             "options");
}

TEST_P(ManPageTest, EnvironmentIsThatOfHelp) {
  if (!GetParam().has_help) GTEST_SKIP() << "no program";
  const std::vector<std::string>& tags = Tags("ENVIRONMENT");
  ExpectSame(Kind::kEnvironment, help_.environment, Words(tags.begin(), tags.end()),
             "environment variables");
}

TEST_P(ManPageTest, ExitStatusIsThatOfHelp) {
  if (!GetParam().has_help) GTEST_SKIP() << "no program";
  if (!help_.gives_exit_codes) GTEST_SKIP() << "--help gives no exit codes";
  Words codes;
  for (const std::string& tag : Tags("EXIT STATUS")) {
    const Words n = Numbers(tag);
    codes.insert(n.begin(), n.end());
  }
  ExpectSame(Kind::kExitCode, help_.exit_codes, codes, "exit codes");
}

TEST_P(ManPageTest, RendersWithoutWarnings) {
  const std::string groff = FindOnPath("groff");
  if (groff.empty()) GTEST_SKIP() << "no groff (bash tools/deps.sh --man installs it)";
  RunOptions options;
  options.set_env = {{"LC_ALL", "C.UTF-8"}};
  const RunResult r = testsupport::Run(
      groff, {"-ww", "-rCHECKSTYLE=3", "-man", "-Tutf8", "-z", PagePath(GetParam())}, options);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_EQ(r.stdout_text, "");

  // As a reader sees it: man -l, with groff's warnings on.
  const std::string man = FindOnPath("man");
  if (man.empty()) return;
  options.set_env.push_back({"MANWIDTH", "80"});
  const RunResult shown =
      testsupport::Run(man, {"--warnings", "-l", PagePath(GetParam())}, options);
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.stderr_text, "");
  EXPECT_NE(shown.stdout_text.find("NAME"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPageTest, ::testing::ValuesIn(kPages), [](const auto& info) {
  std::string name = info.param.name;
  std::erase(name, '-');
  return name;
});

TEST(ManPages, EveryPageOfManIsChecked) {
  std::set<std::string> listed;
  for (const PageCase& p : kPages)
    listed.insert(std::string(p.name) + "." + std::to_string(p.section));
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(SourceDir() + "/man")) {
    found.insert(entry.path().filename().string());
  }
  EXPECT_EQ(found, listed);
}

}  // namespace
