// The command line before anything starts: what it asks for, what it
// refuses, the streams and statuses of its answers; and the platforms Qt is
// to try for the windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/shell/command_line.h"
#include "app/shell/display_choice.h"

namespace command_line_test {

using namespace varn::app;
namespace fs = std::filesystem;
using Request = CommandLineReading::Request;
using Problem = CommandLineProblem;
using Kind = CommandLineProblem::Kind;

// Each row is read by readCommandLine(), and both parts of the reading are compared. They have to
// be looked at together: a refused launch still reads as Request::run, with the problem set beside
// it, while the help and version rows carry no problem.
TEST(CommandLine, WhatItAsksForAndWhatItRefuses) {
  struct Case {
    LaunchArguments arguments;
    Request request;
    std::optional<Problem> problem;
  };
  // A plain word is accepted where the option before it takes a value: "4096" after
  // "--opencode-port" passes, but "on" after "--kiv-debug-logging" is an unexpected argument.
  // "--help" after "--kiv-instance-directory" is still read as help, not swallowed as the
  // directory. A lone "-" counts as an option. Of Qt's options, "-style=Fusion" passes with its
  // inline value, while "-reverse" takes none and "-reverse=1" is unknown.
  const std::vector<Case> cases = {
      {{"kiv"}, Request::run, std::nullopt},
      {{"kiv", "--help"}, Request::help, std::nullopt},
      {{"kiv", "-h"}, Request::help, std::nullopt},
      {{"kiv", "--version"}, Request::version, std::nullopt},
      {{"kiv", "--bogus", "--help"}, Request::help, std::nullopt},  // help wins over what it would refuse
      {{"kiv", "--kiv-instance-directory", "--help"}, Request::help, std::nullopt},
      {{"kiv", "--bogus"}, Request::run, Problem{Kind::unknownOption, "--bogus", {}}},
      {{"kiv", "-"}, Request::run, Problem{Kind::unknownOption, "-", {}}},
      {{"kiv", "--kiv-install-listener-identity", "--extra"}, Request::run, Problem{Kind::unknownOption, "--extra", {}}},
      {{"kiv", "stray"}, Request::run, Problem{Kind::unexpectedArgument, "stray", {}}},
      {{"kiv", "--kiv-instance-directory", "/a", "--kiv-debug-logging"}, Request::run, std::nullopt},
      // A flag left without its value is its reader's matter (it falls back
      // to the next source or its default; the instance directory's check
      // ends the process), not the command line's.
      {{"kiv", "--kiv-instance-directory"}, Request::run, std::nullopt},
      {{"kiv", "--kiv-relay-url", "--kiv-debug-logging"}, Request::run, std::nullopt},
      {{"kiv", "--opencode-port"}, Request::run, std::nullopt},
      {{"kiv", "--kiv-relay-url", "wss://x", "--opencode-port", "4096"}, Request::run, std::nullopt},
      {{"kiv", "-VarnTolmMac.relayURL"}, Request::run, std::nullopt},
      {{"kiv", "--kiv-relay-url", "wss://x", "extra"}, Request::run,
       Problem{Kind::unexpectedArgument, "extra", {}}},
      {{"kiv", "--kiv-debug-logging", "on"}, Request::run,
       Problem{Kind::unexpectedArgument, "on", {}}},
      {{"kiv", "--bogus", "--other"}, Request::run, Problem{Kind::unknownOption, "--bogus", {}}},  // the first is named
      // Qt's options, as QApplication takes them.
      {{"kiv", "-platform", "offscreen"}, Request::run, std::nullopt},
      {{"kiv", "--platform", "xcb", "-reverse"}, Request::run, std::nullopt},
      {{"kiv", "-style=Fusion", "-session", "1234abcd"}, Request::run, std::nullopt},
      {{"kiv", "-qmljsdebugger=port:3768"}, Request::run, std::nullopt},
      {{"kiv", "-reverse=1"}, Request::run, Problem{Kind::unknownOption, "-reverse=1", {}}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& argument : c.arguments) shown += argument + " ";
    const CommandLineReading reading = readCommandLine(c.arguments);
    EXPECT_EQ(reading.request, c.request) << shown;
    EXPECT_EQ(reading.problem, c.problem) << shown;
  }
}

// "--name=value" of a listed option that takes a value is the option and
// its value; anything else stands as it was written.
TEST(CommandLine, AnInlineValueIsTakenApart) {
  // The split is at the first "=", so the value "/srv/a=b" keeps its own. An empty value leaves no
  // word behind: "--opencode-port=" becomes the bare option, not the option and an empty string.
  // The first word stays whole even when it looks like a listed option.
  const struct {
    LaunchArguments written;
    LaunchArguments read;
  } cases[] = {
      {{"kiv", "--opencode-port=4096"}, {"kiv", "--opencode-port", "4096"}},
      {{"kiv", "--kiv-instance-directory=/srv/a=b"}, {"kiv", "--kiv-instance-directory", "/srv/a=b"}},
      {{"kiv", "--opencode-port="}, {"kiv", "--opencode-port"}},
      {{"kiv", "--kiv-debug-logging=1"}, {"kiv", "--kiv-debug-logging=1"}},  // a flag without a value
      {{"kiv", "--bogus=1", "-style=Fusion"}, {"kiv", "--bogus=1", "-style=Fusion"}},
      {{"--opencode-port=1"}, {"--opencode-port=1"}},  // the program's path
  };
  for (const auto& c : cases) EXPECT_EQ(splitInlineValues(c.written), c.read) << c.written.back();
  // Both steps together: the split leaves the bare "--opencode-port", and a missing value is no
  // problem to the command line.
  EXPECT_FALSE(readCommandLine(splitInlineValues({"kiv", "--opencode-port="})).problem);
  // A value given to an option that takes none is said as that.
  const struct {
    std::string written;
    // The split leaves these words whole, so readCommandLine() itself has to take name and value
    // apart for the problem. An empty value after "=" is still a value not taken. "-h=1" is an
    // unknown option, named in full, although "-h" alone asks for help.
    Problem problem;
  } refused[] = {
      {"--kiv-debug-logging=1", {Kind::valueNotTaken, "--kiv-debug-logging", "1"}},
      {"--kiv-debug-logging=", {Kind::valueNotTaken, "--kiv-debug-logging", ""}},
      {"--help=yes", {Kind::valueNotTaken, "--help", "yes"}},
      {"--quit-after-update=no", {Kind::valueNotTaken, "--quit-after-update", "no"}},
      {"--bogus=1", {Kind::unknownOption, "--bogus=1", {}}},
      {"-h=1", {Kind::unknownOption, "-h=1", {}}},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(readCommandLine(splitInlineValues({"kiv", c.written})).problem, c.problem) << c.written;
  }
  EXPECT_FALSE(readCommandLine(splitInlineValues({"kiv", "--kiv-relay-url=wss://relay"})).problem);
}

TEST(CommandLine, AnswersOnTheirStreamsWithTheirStatus) {
  const InstanceLayout layout = InstanceLayout::forInstance(fs::path("/srv/kiv"));
  // Stands in for the message catalogue by joining the key and its arguments with "|". The
  // expected errors below thus show which key was asked for and with which arguments, in order,
  // without depending on any wording.
  const auto texts = [](std::string_view key, std::vector<std::string> arguments) {
    std::string text(key);
    for (const std::string& argument : arguments) text += "|" + argument;
    return text;
  };
  const auto help = commandLineExit({"kiv", "--help"}, "1.2.3", layout, texts);
  ASSERT_TRUE(help);
  EXPECT_EQ(help->status, 0);
  EXPECT_TRUE(help->standardError.empty());
  EXPECT_TRUE(help->standardOutput.starts_with("Usage: varn-kiv [OPTION]...\n")) << help->standardOutput;
  EXPECT_NE(help->standardOutput.find("/srv/kiv/connector.sock"), std::string::npos) << help->standardOutput;
  EXPECT_NE(help->standardOutput.find("/srv/kiv/Logs"), std::string::npos) << help->standardOutput;
  // An option with an empty meaning need not appear in the help. One added to the table with a
  // meaning is checked here without a change to this test.
  for (const CompanionOption& option : companionOptions()) {
    if (!option.meaning.empty()) {
      EXPECT_NE(help->standardOutput.find(option.name), std::string::npos) << option.name;
    }
  }
  // The help is to fit 80 columns. size() counts bytes, so in UTF-8 a non-ASCII character counts
  // more than once.
  std::istringstream lines(help->standardOutput);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;

  // The fields are standard output, standard error and status: the version goes to the first with
  // 0, the refusals below to the second with 2.
  EXPECT_EQ(commandLineExit({"kiv", "--version"}, "1.2.3", layout, texts), (CommandLineExit{"varn-kiv 1.2.3\n", "", 0}));
  const struct {
    LaunchArguments arguments;
    std::string error;
  } refused[] = {
      {{"kiv", "--x"}, "varn-kiv: companion.launch.unknown_option|--x\ncompanion.launch.try_help\n"},
      {{"kiv", "x"}, "varn-kiv: companion.launch.unexpected_argument|x\ncompanion.launch.try_help\n"},
      {{"kiv", "--kiv-debug-logging=yes"},
       "varn-kiv: companion.launch.value_not_taken|--kiv-debug-logging|yes\ncompanion.launch.try_help\n"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(commandLineExit(c.arguments, "1.2.3", layout, texts), (CommandLineExit{"", c.error, 2}));
  }
  // Without the catalogue (its bundle missing) each key names what it is about.
  const auto keyAlone = [](std::string_view key, std::vector<std::string>) { return std::string(key); };
  EXPECT_EQ(commandLineExit({"kiv", "--x"}, "1.2.3", layout, keyAlone)->standardError,
            "varn-kiv: companion.launch.unknown_option '--x'\ncompanion.launch.try_help\n");
  // An accepted launch gives no exit at all, which is different from an exit with status 0.
  EXPECT_FALSE(commandLineExit({"kiv", "--kiv-debug-logging"}, "1.2.3", layout, texts));
}

// Every flag the program reads is one its command line takes: a flag read
// somewhere but missing from the table would make its users' launches fail.
TEST(CommandLine, TakesEveryFlagTheProgramReads) {
  const char* source = std::getenv("VARN_SOURCE_DIR");
  ASSERT_TRUE(source);
  // Two spellings are found: a literal passed straight to value, contains or absolutePath (group
  // 1), and a literal assigned to a name ending in Flag or Argument (group 2), so `portFlag =
  // "-x"` yields "-x". A new flag has to be written in one of these ways to be covered here.
  const std::regex read(
      R"re(KivLaunchArguments::(?:value|contains|absolutePath)\("(-[^"]+)"|(?:Flag|Argument)\s*=\s*"(-[^"]+)")re");
  std::set<std::string> found;
  for (const char* folder : {"app", "connector", "observability", "peer-listener"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(source) / folder)) {
      const std::string path = entry.path().string();
      if (!entry.is_regular_file() || path.find("/tests/") != std::string::npos) continue;
      if (!path.ends_with(".cpp") && !path.ends_with(".h")) continue;
      std::ifstream in(entry.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A plain text search passes over most files before the slower regex. For a constant it
      // expects one space on each side of "=", where the regex takes any spacing.
      if (text.find("KivLaunchArguments::") == std::string::npos && text.find("Flag = \"-") == std::string::npos &&
          text.find("Argument = \"-") == std::string::npos) {
        continue;
      }
      for (std::sregex_iterator it(text.begin(), text.end(), read), end; it != end; ++it) {
        found.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
      }
    }
  }
  EXPECT_GT(found.size(), 10u);  // the scan finds the flags at all
  for (const std::string& flag : found) {
    // The flag stands alone even if it takes a value: a missing value is no problem, so a failure
    // here means the flag itself was refused.
    const CommandLineReading reading = readCommandLine({"kiv", flag});
    // gtest evaluates the message when the expectation fails, and the problem is then set, so the
    // dereference holds.
    EXPECT_FALSE(reading.problem) << flag << " is read but refused: " << reading.problem->argument;
  }
}

// An empty platforms means the user's own setting stands as it is: "wayland;offscreen" already
// ends in the fallback, and "offscreen" needs none. "xcb" alone gets ";offscreen" added.
TEST(DisplayChoice, WhichPlatformsQtTriesAndWhetherThereAreWindows) {
  struct Case {
    DisplayEnvironment environment;
    std::optional<std::string> platforms;
    // This is not whether a display exists: with DISPLAY=:0 and "offscreen" named by the user it
    // is false, yet the display is still named.
    bool windows;
    std::string name;
  };
  // The order of platforms is the order of trying. With both displays set, KDE gives
  // "wayland;xcb;offscreen" and "ubuntu:GNOME" gives "xcb;wayland;offscreen", so GNOME is
  // recognised within a colon-separated list. The display name puts Wayland first in both rows.
  const std::vector<Case> cases = {
      {{}, "offscreen", false, ""},
      {{.x11Display = ":0"}, "xcb;offscreen", true, "DISPLAY=:0"},
      {{.waylandDisplay = "wayland-0", .sessionType = "wayland", .currentDesktop = "KDE"},
       "wayland;offscreen", true, "WAYLAND_DISPLAY=wayland-0"},
      {{.x11Display = ":1", .waylandDisplay = "wayland-0", .sessionType = "wayland", .currentDesktop = "KDE"},
       "wayland;xcb;offscreen", true, "WAYLAND_DISPLAY=wayland-0, DISPLAY=:1"},
      // Qt keeps GNOME's Wayland sessions on X11 (Xwayland).
      {{.x11Display = ":1", .waylandDisplay = "wayland-0", .sessionType = "wayland", .currentDesktop = "ubuntu:GNOME"},
       "xcb;wayland;offscreen", true, "WAYLAND_DISPLAY=wayland-0, DISPLAY=:1"},
      // What the user names keeps its place, the offscreen platform after it.
      {{.qpaPlatform = "xcb", .x11Display = ":5"}, "xcb;offscreen", true, "DISPLAY=:5"},
      {{.qpaPlatform = "wayland;offscreen"}, std::nullopt, true, "QT_QPA_PLATFORM=wayland;offscreen"},
      {{.qpaPlatform = "offscreen", .x11Display = ":0"}, std::nullopt, false, "DISPLAY=:0"},
      {{.qpaPlatform = "minimal:enable_fonts"}, std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    const DisplayChoice choice = chooseDisplay(c.environment);
    EXPECT_EQ(choice.platforms, c.platforms) << c.name;
    EXPECT_EQ(choice.windows, c.windows) << c.name;
    EXPECT_EQ(choice.displayName, c.name);
  }
}

}  // namespace command_line_test
