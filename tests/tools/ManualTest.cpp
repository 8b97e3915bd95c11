// The man page and the bash completion follow the command: every command `kestrova help` lists,
// every option and every step its help names, appear in the man page (in the command's own
// section) and among what the completion offers after that command. What to look for is read
// from the help texts, so that an option added without documenting it fails here.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "support/Child.hpp"
#include "support/Support.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kBashCompletion = "/usr/share/bash-completion/bash_completion";

std::string help(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KESTROVA_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testing_support::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> out;
  for (std::sregex_iterator i(text.begin(), text.end(), pattern), end; i != end; ++i)
    out.insert((*i)[1].str());
  return out;
}

std::set<std::string> optionsIn(const std::string& text) {
  static const std::regex option(R"((?:^|[^\w-])(--[a-z][a-z0-9-]*))");
  return matches(text, option);
}

// The steps a help text lists ("steps (default: activate): run, wait:MS, ..."), each as typed
// before its placeholder: "run", "wait:".
std::set<std::string> stepsIn(const std::string& text) {
  static const std::regex block(R"((?:^|\n)steps(?: \([^)]*\))?: ((?:[^\n]|\n  )*))");
  static const std::regex step(R"((?:^|[\s,])([a-z][a-z:]*))");
  std::set<std::string> out;
  for (const auto& list : matches(text, block))
    out.merge(matches(list, step));
  return out;
}

// The man page as text: escapes for dashes and fonts dropped.
std::string plain(std::string roff) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\-", "-"},
                                 {"\\(ti", "~"},
                                 {"\\fB", ""},
                                 {"\\fI", ""},
                                 {"\\fR", ""},
                                 {"\\fP", ""},
                                 {"\\%", ""},
                                 {"\\&", ""}})
    for (auto at = roff.find(from); at != std::string::npos; at = roff.find(from, at))
      roff.replace(at, from.size(), to);
  return roff;
}

// The lines from the one that starts with heading to the next section or subsection.
std::string section(const std::string& page, const std::string& heading) {
  std::istringstream in(page);
  std::string line, out;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.starts_with(".SH") || line.starts_with(".SS")) inside = line.starts_with(heading);
    if (inside) out += line + "\n";
  }
  return out;
}

// Whether word occurs in text on its own: not inside a longer option or name. A step that ends
// in ':' may be followed by its placeholder.
bool mentions(const std::string& text, const std::string& word) {
  auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t after = at + word.size();
    if ((at == 0 || !part(text[at - 1])) &&
        (word.ends_with(':') || after == text.size() || !part(text[after])))
      return true;
  }
  return false;
}

// What the completion offers for the command line words (the last one being completed).
std::set<std::string> offered(const std::vector<std::string>& words) {
  static const std::string script = R"(
source /usr/share/bash-completion/bash_completion || exit 3
source "$1" || exit 3
shift
compopt() { :; }  # it changes only a completion the shell is running
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
_kestrova kestrova "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";
  std::vector<std::string> argv = {
      "/bin/bash",
      "--norc",
      "--noprofile",
      "-c",
      script,
      "complete",
      std::string(KESTROVA_SOURCE_DIR) + "/packaging/kestrova.bash-completion"};
  argv.insert(argv.end(), words.begin(), words.end());
  auto r = testing_support::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

TEST(ToolManual, ManPageAndCompletionNameEveryCommandOptionAndStep) {
  if (!fs::exists(kBashCompletion))
    GTEST_SKIP() << "bash-completion is missing (scripts/setup.sh installs it)";
  const std::string page =
      plain(testing_support::readFile(fs::path(KESTROVA_SOURCE_DIR) / "docs/kestrova.1"));

  const std::string overview = help({"help"});
  static const std::regex listed(R"(\n  ([a-z]+) )");
  static const std::regex invoked(R"(kestrova ([a-z]+)\b)");
  const std::set<std::string> listedCommands = matches(overview, listed);
  ASSERT_FALSE(listedCommands.empty()) << overview;
  std::set<std::string> commands = listedCommands;
  commands.merge(matches(overview, invoked));  // "help"

  const auto first = offered({"kestrova", ""});
  for (const auto& name : commands) {
    EXPECT_NE(section(page, ".SS \"kestrova " + name + " "), "") << "man page: " << name;
    EXPECT_TRUE(first.count(name)) << "completion: " << name;
  }
  EXPECT_EQ(offered({"kestrova", "help", ""}), listedCommands);
  for (const auto& option : optionsIn(overview)) {
    EXPECT_TRUE(mentions(section(page, ".SH OPTIONS"), option)) << "man page: " << option;
    EXPECT_TRUE(first.count(option)) << "completion: " << option;
  }

  for (const auto& name : listedCommands) {
    const std::string usage = help({"help", name});
    const std::string manual = section(page, ".SS \"kestrova " + name + " ");
    const auto options = optionsIn(usage);
    const auto completed = offered({"kestrova", name, "--"});
    for (const auto& option : options) {
      EXPECT_TRUE(mentions(manual, option)) << "man page, kestrova " << name << ": " << option;
      EXPECT_TRUE(completed.count(option)) << "completion, kestrova " << name << ": " << option;
    }
    const auto steps = stepsIn(usage);
    if (steps.empty()) continue;
    const auto completedSteps = offered({"kestrova", name, ""});
    for (const auto& step : steps) {
      EXPECT_TRUE(mentions(manual, step)) << "man page, kestrova " << name << ": " << step;
      EXPECT_TRUE(completedSteps.count(step)) << "completion, kestrova " << name << ": " << step;
    }
  }
}

}  // namespace
