#pragma once
// What varn-kiv makes of its command line before anything else: "--help"
// and "--version" answer on standard output and end the process with 0; an
// option the program does not read, or an argument that is no option's
// value, is named on standard error with a pointer to "--help" and ends it
// with 2. Nothing is started, locked or written first, so a user trying the
// command over ssh has no companion running behind their back.
//
// The options are the program's own (the table below, which the usage
// lists) and Qt's, which QApplication takes ("-platform xcb", "-session ID",
// each also with two hyphens or as "-name=value"). A flag's value follows
// the rule of launch_arguments.h: the next argument, unless it is empty or
// begins with "-"; a flag left without its value is no error here (its
// reader falls back, or the instance directory's check ends the process).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/launch_arguments.h"

namespace varn::app {

struct CompanionOption {
  std::string_view name;
  std::string_view value;    // what the value is ("DIR"), empty for a flag without one
  std::string_view meaning;  // the usage's line; empty: read but not listed (an alias, a no-op kept for old launchers)
};

// The options the program reads, in the order the usage lists them.
std::span<const CompanionOption> companionOptions();

// The arguments with each listed option written as "--name=value" taken
// apart into the option and its value ("--name=" into the option alone), as
// GNU programs take them; every other argument as it stands. What the
// program reads is this.
LaunchArguments splitInlineValues(const LaunchArguments& arguments);

// The first argument the program does not take: an option it does not
// read, an argument that is no option's value, or a value written after
// "=" to an option that takes none ("--kiv-debug-logging=yes": `argument`
// is the option, `value` what followed "=").
struct CommandLineProblem {
  enum class Kind { unknownOption, unexpectedArgument, valueNotTaken };
  Kind kind = Kind::unknownOption;
  std::string argument;
  std::string value;
  friend bool operator==(const CommandLineProblem&, const CommandLineProblem&) = default;
};

// What the command line asks for, the first "--help"/"-h" or "--version"
// winning over the rest; `problem` is the first argument that is none of
// the program's (then the request is `run` and the caller ends with 2).
struct CommandLineReading {
  enum class Request { run, help, version };
  Request request = Request::run;
  std::optional<CommandLineProblem> problem;
};
CommandLineReading readCommandLine(const LaunchArguments& arguments);

// The usage: the options, where the companion of `layout` keeps its
// control socket, logs and data, and how to ask it.
std::string usageText(const InstanceLayout& layout);

// The entry point's answer to the command line, before entryExit: the usage
// or the version on standard output with 0, a problem and the pointer to
// "--help" on standard error with 2, both sentences from `texts`; none to
// go on.
struct CommandLineExit {
  std::string standardOutput;
  std::string standardError;
  int status = 0;
  friend bool operator==(const CommandLineExit&, const CommandLineExit&) = default;
};
std::optional<CommandLineExit> commandLineExit(const LaunchArguments& arguments, std::string_view version,
                                               const InstanceLayout& layout, const LineTexts& texts);

}  // namespace varn::app
