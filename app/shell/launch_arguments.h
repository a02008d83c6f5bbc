#pragma once
// The companion's launch arguments, where its files live, and the two
// process-ending modes of its entry point.
//
// A flag's value: the argument following its final occurrence; none if the
// flag comes last or what follows is empty or starts with "-". A path
// flag's value must start with "/" to count.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace varn::app {

using LaunchArguments = std::vector<std::string>;

struct KivLaunchArguments {
  static constexpr std::string_view instanceDirectoryFlag = "--kiv-instance-directory";
  // The sole argument that installs the listener identity from standard input.
  static constexpr std::string_view installIdentityFlag = "--kiv-install-listener-identity";
  static constexpr std::string_view identityFileFlag = "--kiv-listener-identity-file";

  // The value after the last occurrence of `flag`, if any (see above).
  static std::optional<std::string> value(std::string_view flag, const LaunchArguments& arguments);
  // Whether an argument equals `flag`.
  static bool contains(std::string_view flag, const LaunchArguments& arguments);
  // The value of "--kiv-instance-directory" when it begins with "/", with
  // "." and ".." resolved lexically; none otherwise.
  static std::optional<std::filesystem::path> instanceDirectory(const LaunchArguments& arguments);
  // None without the flag; the path when its value begins with "/"; throws
  // std::filesystem::filesystem_error ("invalid file name") otherwise.
  static std::optional<std::filesystem::path> pairingIdentityFile(const LaunchArguments& arguments);
  // A path flag's value when it begins with "/", else none.
  static std::optional<std::string> absolutePath(std::string_view flag, const LaunchArguments& arguments);
};

// The arguments that make a later start the same companion as this one: its
// instance directory and its listener identity file, each when named by an
// absolute path (open at login starts the program with them).
LaunchArguments sameCompanionArguments(const LaunchArguments& arguments);

// The catalogue's text of a key in the user's language, filled with its
// arguments in order; the key itself when the catalogue has none.
using LineTexts = std::function<std::string(std::string_view key, std::vector<std::string> arguments)>;

// The sentence of `key` from `texts`; without the catalogue (its bundle
// missing) the key and, after it, each argument in quotes.
std::string sentenceOf(const LineTexts& texts, std::string_view key, std::vector<std::string> arguments = {});

// Where one companion instance keeps its files.
struct InstanceLayout {
  std::optional<std::filesystem::path> instanceDirectory;
  std::filesystem::path socketPath;    // "connector.sock"
  std::filesystem::path logDirectory;  // "Logs"
  std::optional<std::filesystem::path> preferencesFile;  // "preferences.plist" (instance only)
  std::optional<std::filesystem::path> orgStateDirectory;  // "org-state" (instance only)
  // "keychain": the file stores that stand in for the keychain (instance only).
  std::optional<std::filesystem::path> isolatedDirectory;

  // With an instance directory, its files; otherwise the user's folders:
  // $XDG_DATA_HOME/VarnTolm/connector.sock and $XDG_STATE_HOME/VarnTolm.
  static InstanceLayout forInstance(std::optional<std::filesystem::path> instanceDirectory);
  static InstanceLayout fromArguments(const LaunchArguments& arguments);
};

// Makes `folder` the user's alone: each folder missing on its way is made
// 0700 (as the XDG base directory rules ask of the folders they name), and
// `folder` itself, made by an earlier version or by hand, is narrowed to
// 0700. Fails when the folder cannot be made or written to.
std::error_code makePrivateFolder(const std::filesystem::path& folder);

// One line for each XDG base directory variable the companion reads that is
// set to a relative path: such a value is ignored, as the XDG rules ask, and
// the line says what is used instead, so that a typo does not leave the user
// wondering where the files went.
// Each line in the user's language (`texts`), as are the two below.
std::vector<std::string> ignoredXdgVariableLines(const LineTexts& texts);

// The line that says the companion cannot keep its logs in `folder`.
std::string unwritableLogFolderLine(const std::filesystem::path& folder, const std::error_code& error,
                                    const LineTexts& texts);
// The line that says the instance directory cannot be made or written to,
// which ends the process with 1.
std::string unusableInstanceDirectoryLine(const std::filesystem::path& directory, const std::error_code& error,
                                          const LineTexts& texts);

// A line on standard error that a script may match: `code`, then the
// sentence of `key` after ": ", or the code alone when `texts` has no
// sentence for it (the resource bundle missing).
std::string codedLine(std::string_view code, const LineTexts& texts, std::string_view key,
                      std::vector<std::string> arguments = {});

// The entry point's decision: run the application, or end with a line on
// standard error and a status.
struct EntryExit {
  std::string standardErrorLine;  // written with a line feed after it; may be empty
  int status = 0;
  friend bool operator==(const EntryExit&, const EntryExit&) = default;
};

// The failures of the listener identity install, by their printed names.
enum class IdentityInstallResult { installed, invalidConfiguration, identityNotRegistered, identityAlreadyInstalled,
                                   identityImportFailed };

// The checks before any window, model or connector exists: an unusable
// "--kiv-instance-directory" ends with "invalidInstanceDirectory" and 1; the
// sole install flag runs `installIdentity` and ends with 0, or with its
// failure's name and 1. Each line is its code and, from `texts`, the
// sentence that says what was wrong and what to do (`codedLine`). None:
// start the application.
std::optional<EntryExit> entryExit(const LaunchArguments& arguments,
                                   const std::function<IdentityInstallResult()>& installIdentity,
                                   const LineTexts& texts);

// Whether another instance owns the control socket at `socketPath`: its
// lock file is held, or a live process accepts connections there (the
// control socket's own rule, connector/control/).
bool anotherInstanceOwns(const std::filesystem::path& socketPath);

// One companion serves a user's session, whatever its instance: the one
// that holds the session's lock, "companion.lock" in the home's
// .local/state/VarnTolm (`sessionLockFolder`, whatever the XDG variables
// say: a companion started by cron or a service has the user's home but not
// the session's variables), whose text is its control socket's path.
// `claimSession` takes that lock for the companion of `socketPath` and
// keeps it until the process ends, and answers none; when another companion
// holds it, it answers that one's control socket. Claims take turns under
// "companion.lock.claim", so the holder's socket is written before another
// reads it. A lock that cannot be had for any other reason (no home, no
// folder can be made) keeps no companion from running.
std::filesystem::path sessionLockFolder();
std::optional<std::filesystem::path> claimSession(const std::filesystem::path& socketPath);
// What a companion says on standard error when `otherSocket`'s companion
// already serves the session, and ends with status 1 (in the user's language).
std::string otherCompanionLine(const std::filesystem::path& otherSocket, const LineTexts& texts);

// A second launch asks the running companion to show its window (the control
// socket's "openWindow" of "main") and ends with status 0 and the line of
// what happened: the window was brought forward (also while the running one
// is still starting: its window is on screen then); the running one has no
// window (it runs without a display); or it did not answer within `bound`.
enum class FirstInstanceAnswer { windowShown, noWindow, noAnswer };
FirstInstanceAnswer askFirstInstanceToShowWindow(const std::filesystem::path& socketPath,
                                                 std::chrono::milliseconds bound);
std::string secondLaunchLine(FirstInstanceAnswer answer, const LineTexts& texts);

}  // namespace varn::app
