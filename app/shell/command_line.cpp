/*
 * Decides from the arguments alone whether the process should print something and end, or go on to
 * launch. One option table drives recognition, the splitting of "--name=value" and the usage text,
 * while a second table covers what Qt takes. The reading walks the arguments option by option, and
 * commandLineExit turns its result into output and an exit status. It matches the program's own
 * options by exact spelling, so the arguments must have gone through splitInlineValues first.
 * Nothing here checks what a value contains, and no state is kept between calls.
 */
#include "app/shell/command_line.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace varn::app {

namespace {

// An entry's empty value makes the option one argument long, and its empty meaning keeps it out of
// the usage while it is still accepted. Recognition is all an entry gives: "--opencode-port abc"
// passes here, since only the shape of the command line is judged.
constexpr std::array kOptions = {
    CompanionOption{"--kiv-instance-directory", "DIR",
                    "keep this companion apart from the default one: its control socket, logs, settings and the files "
                    "standing in for the keyring in DIR (an absolute path)"},
    CompanionOption{"--kiv-listener-identity-file", "FILE",
                    "pair phones with the listener identity in FILE (an absolute path) instead of the keyring's"},
    CompanionOption{"--kiv-install-listener-identity", "",
                    "as the only argument: install the listener identity read from standard input into the "
                    "keyring, then exit"},
    CompanionOption{"--kiv-relay-url", "URL", "use the relay at URL"},
    CompanionOption{"--herdr-socket", "PATH", "reach herdr at its socket PATH (an absolute path)"},
    CompanionOption{"--happy-socket", "PATH", "reach the Happy agent daemon at its socket PATH (an absolute path)"},
    CompanionOption{"--happy-token-file", "FILE", "with --happy-socket: the daemon's token in FILE"},
    CompanionOption{"--opencode-port", "PORT", "reach the opencode server on PORT of this computer"},
    CompanionOption{"--kiv-debug-logging", "", "write debug records to the log too"},
    CompanionOption{"--kiv-git-queue-capacity", "N", "git reads queued for the phones (1 to 255)"},
    CompanionOption{"--kiv-model-prefetch-capacity", "N", "model pages read ahead for the phones (1 to 255)"},
    CompanionOption{"--kiv-git-query-capacities", "IDLE:TOTAL", "git pages kept for the phones"},
    CompanionOption{"--kiv-model-query-capacities", "IDLE:TOTAL", "model pages kept for the phones"},
    CompanionOption{"-h", "", ""},
    CompanionOption{"--help", "", "show this help and exit"},
    CompanionOption{"--version", "", "show the version and exit"},
    // Read, but not for a user to type: the relay flag's older spelling and
    // the updater's flags, which change nothing where there is no updater.
    CompanionOption{"-VarnTolmMac.relayURL", "URL", ""},
    CompanionOption{"-VarnUpdateFeedURL", "URL", ""},
    CompanionOption{"--quit-after-update", "", ""},
    CompanionOption{"--demo-host", "", ""},
};

// Qt's own options, which QApplication takes off the command line.
struct QtOption {
  // Written without hyphens, because the lookup strips one or two before comparing.
  std::string_view name;
  bool value;
};
// A Qt option absent from this table is reported as unknown and ends the process before the
// launch.
constexpr std::array kQtOptions = {
    QtOption{"platform", true},   QtOption{"platformpluginpath", true}, QtOption{"platformtheme", true},
    QtOption{"plugin", true},     QtOption{"qwindowgeometry", true},    QtOption{"qwindowicon", true},
    QtOption{"qwindowtitle", true}, QtOption{"session", true},          QtOption{"display", true},
    QtOption{"geometry", true},   QtOption{"style", true},              QtOption{"stylesheet", true},
    QtOption{"name", true},       QtOption{"title", true},              QtOption{"visual", true},
    QtOption{"ncols", true},      QtOption{"qmljsdebugger", true},      QtOption{"reverse", false},
    QtOption{"widgetcount", false}, QtOption{"nograb", false},          QtOption{"dograb", false},
    QtOption{"sync", false},      QtOption{"cmap", false},
};

// Callers pass the index after an option, which may be one past the end, so the bound is tested
// first; the emptiness test must likewise come before front(), which is undefined on an empty
// string.
bool isFlagValue(const LaunchArguments& arguments, std::size_t at) {
  return at < arguments.size() && !arguments[at].empty() && arguments[at].front() != '-';
}

// How many arguments an option at `at` takes (itself and a value), none
// when it is not one the program or Qt reads.
std::optional<std::size_t> commandOptionLength(const LaunchArguments& arguments, std::size_t at) {
  // `at` must be a valid index; only the lookahead to the next argument is bounds-checked.
  const std::string_view argument = arguments[at];
  for (const CompanionOption& option : kOptions) {
    // With "--opencode-port 4096" the length is 2 and the number is skipped. With "--opencode-port
    // --version" it is 1, so the scan still meets "--version" as an option of its own.
    if (argument == option.name) return option.value.empty() || !isFlagValue(arguments, at + 1) ? 1 : 2;
  }
  // A lone "-" stops here and ends up reported as an unknown option.
  if (argument.size() < 2 || argument.front() != '-') return std::nullopt;
  std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
  // The name is cut at the first "=", so "-platform=xcb" is looked up as "platform" and counts as
  // one argument.
  const auto equals = name.find('=');
  const bool inline_value = equals != std::string_view::npos;
  if (inline_value) name = name.substr(0, equals);
  for (const QtOption& option : kQtOptions) {
    if (name != option.name) continue;
    // A Qt switch such as "-reverse" given "=1" is not recognised, so it becomes a problem.
    if (inline_value) return option.value ? std::optional<std::size_t>(1) : std::nullopt;
    return option.value && isFlagValue(arguments, at + 1) ? 2 : 1;
  }
  return std::nullopt;
}

// `text` in lines of at most 80 columns, each after `indent` spaces.
std::string wrapped(std::string_view text, std::size_t indent) {
  constexpr std::size_t kWidth = 80;
  std::string out;
  // The first line gets no indent from here: the caller has already brought the output to that
  // column, and counting starts there.
  std::size_t column = indent;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // The 1 is the space before the word: at column 70 a word of 9 ends exactly at 80 and stays,
    // one of 10 moves down. The first word on a line is never moved, so a word longer than the
    // line, such as a long path, stands whole on its own.
    if (column > indent && column + 1 + word.size() > kWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  return out;
}

std::string settingsFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative value falls back to the default. The "~" is only shown to the
  // user, never opened as a path.
  if (config && config[0] == '/') return std::string(config) + "/VarnTolm";
  return "~/.config/VarnTolm";
}

// An argument that is none of the program's: a listed option without a
// value that was given one after "=" says so, as GNU programs do.
CommandLineProblem problemOf(const std::string& argument) {
  using Kind = CommandLineProblem::Kind;
  // An empty argument lands here too, since it can be neither an option nor a flag's value.
  if (argument.empty() || argument.front() != '-') return {Kind::unexpectedArgument, argument, {}};
  const std::size_t equals = argument.find('=');
  if (argument.starts_with("--") && equals != std::string::npos) {
    const std::string_view name = std::string_view(argument).substr(0, equals);
    for (const CompanionOption& option : kOptions) {
      if (option.name == name && option.value.empty()) {
        return {Kind::valueNotTaken, std::string(name), argument.substr(equals + 1)};
      }
    }
  }
  return {Kind::unknownOption, argument, {}};
}

}  // namespace

// The span views a table with static storage, so it stays valid for the whole process.
std::span<const CompanionOption> companionOptions() { return kOptions; }

LaunchArguments splitInlineValues(const LaunchArguments& arguments) {
  LaunchArguments split;
  split.reserve(arguments.size());
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    const std::size_t equals = argument.find('=');
    // The program's own path at index 0 is copied untouched, even if it contains "=".
    if (at > 0 && argument.starts_with("--") && equals != std::string::npos) {
      const std::string_view name = std::string_view(argument).substr(0, equals);
      const bool takesValue = std::any_of(kOptions.begin(), kOptions.end(), [&](const CompanionOption& option) {
        return option.name == name && !option.value.empty() && !option.meaning.empty();
      });
      if (takesValue) {
        // "--name=" is the option without its value, as its reader takes an
        // empty one.
        split.emplace_back(name);
        // Only the first "=" separates, so "--herdr-socket=/tmp/a=b" yields the value "/tmp/a=b".
        if (equals + 1 < argument.size()) split.push_back(argument.substr(equals + 1));
        continue;
      }
    }
    split.push_back(argument);
  }
  return split;
}

CommandLineReading readCommandLine(const LaunchArguments& arguments) {
  CommandLineReading reading;
  // Starts after the program name; the step is at the end of the body because an option may span
  // two arguments.
  for (std::size_t at = 1; at < arguments.size();) {
    const std::string& argument = arguments[at];
    if (argument == "--help" || argument == "-h") {
      reading.request = CommandLineReading::Request::help;
      // Drops a problem found earlier, so "bogus --help" prints the usage and ends with 0.
      reading.problem.reset();
      return reading;
    }
    if (argument == "--version") {
      reading.request = CommandLineReading::Request::version;
      reading.problem.reset();
      return reading;
    }
    const std::optional<std::size_t> length = commandOptionLength(arguments, at);
    // The scan goes on after a problem because a later "--help" or "--version" still wins; later
    // problems are ignored, so the first is the one named.
    if (!length && !reading.problem) reading.problem = problemOf(argument);
    at += length.value_or(1);
  }
  return reading;
}

std::string usageText(const InstanceLayout& layout) {
  std::string text =
      "Usage: varn-kiv [OPTION]...\n"
      "Varn Kiv connects the coding agents on this computer to your paired phones.\n"
      "With a display it shows a tray icon and its window; without one it runs\n"
      "without windows. One companion serves a session: started again, it brings\n"
      "the running one's window forward.\n\nOptions:\n";
  for (const CompanionOption& option : kOptions) {
    if (option.meaning.empty()) continue;
    // "-h" has no meaning text and was skipped above, so both spellings share this line.
    std::string name = option.name == "--help" ? "-h, --help" : std::string(option.name);
    if (!option.value.empty()) name += " " + std::string(option.value);
    text += "  " + name;
    // Meanings start at column 32: two spaces plus a name padded to 30. "--kiv-instance-directory
    // DIR" has 28 characters and gets 2 spaces; a name of 30 or more puts its meaning on the next
    // line.
    text += name.size() < 30 ? std::string(30 - name.size(), ' ') : "\n" + std::string(32, ' ');
    text += wrapped(option.meaning, 32) + "\n";
  }
  text += "  Qt's own options (-platform, -style, -session, ...) as Qt takes them.\n\n";
  text += wrapped("An option's value is the argument after it, or follows '=' in the same argument "
                  "(--opencode-port 4096, --opencode-port=4096).",
                  0) +
          "\n\n";
  const std::string files =
      "The companion answers on its control socket, " + layout.socketPath.string() +
      ", one JSON request a connection (scripts/control in the source tree sends them). It writes its logs to " +
      layout.logDirectory.string() +
      (layout.instanceDirectory ? "; its settings and data are in " + layout.instanceDirectory->string() + "."
                                : "; its data is beside its control socket, its settings in " + settingsFolder() + ".");
  text += wrapped(files, 0) + "\n";
  return text;
}

std::optional<CommandLineExit> commandLineExit(const LaunchArguments& arguments, std::string_view version,
                                               const InstanceLayout& layout, const LineTexts& texts) {
  const CommandLineReading reading = readCommandLine(arguments);
  switch (reading.request) {
    // Help and version return before the problem is looked at, with standard error left empty.
    case CommandLineReading::Request::help: return CommandLineExit{usageText(layout), "", 0};
    case CommandLineReading::Request::version: return CommandLineExit{"varn-kiv " + std::string(version) + "\n", "", 0};
    case CommandLineReading::Request::run: break;
  }
  if (reading.problem) {
    const auto sentence = [&texts](std::string_view key, std::vector<std::string> arguments) {
      return sentenceOf(texts, key, std::move(arguments));
    };
    const CommandLineProblem& problem = *reading.problem;
    std::string line;
    switch (problem.kind) {
      case CommandLineProblem::Kind::unknownOption:
        line = sentence("companion.launch.unknown_option", {problem.argument});
        break;
      case CommandLineProblem::Kind::unexpectedArgument:
        line = sentence("companion.launch.unexpected_argument", {problem.argument});
        break;
      case CommandLineProblem::Kind::valueNotTaken:
        line = sentence("companion.launch.value_not_taken", {problem.argument, problem.value});
        break;
    }
    return CommandLineExit{"", "varn-kiv: " + line + "\n" + sentence("companion.launch.try_help", {}) + "\n", 2};
  }
  // An empty result tells the caller to carry on with the launch.
  return std::nullopt;
}

}  // namespace varn::app
