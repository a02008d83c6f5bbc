/*
 * Decides at launch whether and where the companion runs. Flags are parsed first, and entryExit
 * turns an unusable instance directory or an identity install into an exit line and status.
 * InstanceLayout then derives the socket, log and state paths from the instance directory or the
 * XDG folders. claimSession takes a lock for the life of the process and names the holder if there
 * is one, while askFirstInstanceToShowWindow speaks to a running companion over its control
 * socket. User-facing lines take their wording from LineTexts and fall back to keys or codes.
 */
#include "app/shell/launch_arguments.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <system_error>

#include "connector/control/control_payloads.h"
#include "connector/control/control_protocol.h"
#include "connector/control/control_socket_server.h"
#include "support/json_codec.h"
#include "support/path.h"
#include "support/scope_exit.h"

namespace varn::app {

// The last occurrence decides, even when it has no value: for "--f /a --f" the answer is none, not
// "/a".
std::optional<std::string> KivLaunchArguments::value(std::string_view flag, const LaunchArguments& arguments) {
  for (std::size_t i = arguments.size(); i-- > 0;) {
    if (arguments[i] != flag) continue;
    if (i + 1 >= arguments.size()) return std::nullopt;
    const std::string& next = arguments[i + 1];
    // An argument that starts with '-' is read as the next option, so a value can never begin with
    // a dash.
    if (next.empty() || next.front() == '-') return std::nullopt;
    return next;
  }
  return std::nullopt;
}

bool KivLaunchArguments::contains(std::string_view flag, const LaunchArguments& arguments) {
  for (const auto& argument : arguments) {
    if (argument == flag) return true;
  }
  return false;
}

std::optional<std::string> KivLaunchArguments::absolutePath(std::string_view flag, const LaunchArguments& arguments) {
  auto found = value(flag, arguments);
  // front() is allowed here because value never returns an empty string.
  if (!found || found->front() != '/') return std::nullopt;
  return found;
}

std::optional<std::filesystem::path> KivLaunchArguments::instanceDirectory(const LaunchArguments& arguments) {
  auto found = absolutePath(instanceDirectoryFlag, arguments);
  if (!found) return std::nullopt;
  // Done on the text alone, without touching the disk: "/a/./b/../c/" becomes "/a/c/", and the
  // step below drops the last slash, giving "/a/c". Different spellings of one directory so lead
  // to one path; symbolic links are not resolved.
  std::filesystem::path normal = std::filesystem::path(*found).lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(text);
}

// Three outcomes: no flag gives none, an absolute path is returned, and a flag with a missing or
// relative path throws, so that a mistyped option is not taken for an absent one.
std::optional<std::filesystem::path> KivLaunchArguments::pairingIdentityFile(const LaunchArguments& arguments) {
  if (!contains(identityFileFlag, arguments)) return std::nullopt;
  auto found = value(identityFileFlag, arguments);
  if (!found || found->front() != '/') {
    throw std::filesystem::filesystem_error("invalid file name", std::make_error_code(std::errc::invalid_argument));
  }
  return std::filesystem::path(*found);
}

// Keeps only the two options that tell one companion from another; the program name and the rest
// are dropped. The directory comes out normalised, the identity file as it was typed.
LaunchArguments sameCompanionArguments(const LaunchArguments& arguments) {
  LaunchArguments same;
  if (auto directory = KivLaunchArguments::instanceDirectory(arguments)) {
    same.insert(same.end(), {std::string(KivLaunchArguments::instanceDirectoryFlag), directory->string()});
  }
  // Uses absolutePath and not pairingIdentityFile, so an unusable value is left out here instead
  // of throwing.
  if (auto file = KivLaunchArguments::absolutePath(KivLaunchArguments::identityFileFlag, arguments)) {
    same.insert(same.end(), {std::string(KivLaunchArguments::identityFileFlag), *file});
  }
  return same;
}

namespace {

std::filesystem::path xdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative value counts as unset: "data" in XDG_DATA_HOME leads to the fallback under the home
  // directory. ignoredXdgVariableLines tells the user about it.
  if (value && value[0] == '/') return std::filesystem::path(value);
  return std::filesystem::path(support::homeDirectory()) / fallback;
}

}  // namespace

// Returns an empty error code when the folder exists, is closed to group and others, and can be
// written and entered by this process.
std::error_code makePrivateFolder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path on;
  for (const fs::path& part : folder) {
    on /= part;
    // Walks down from the root, so missing parents are made with mode 0700 too. Parents that exist
    // give EEXIST and keep their mode.
    if (::mkdir(on.c_str(), 0700) != 0 && errno != EEXIST) return std::error_code(errno, std::generic_category());
  }
  const fs::file_status status = fs::status(folder, error);
  if (error) return error;
  // EEXIST above is also what a plain file of that name gives, hence this test.
  if (!fs::is_directory(status)) return std::make_error_code(std::errc::not_a_directory);
  // A folder with mode 0755 is set to 0700. One with 0500 has no group or other bits and is left
  // alone, and the access test below then reports it to an ordinary user.
  if ((status.permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) return error;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

std::string sentenceOf(const LineTexts& texts, std::string_view key, std::vector<std::string> arguments) {
  std::string text = texts ? texts(key, arguments) : std::string();
  // An answer equal to the key means the table has no such text, as does an empty one.
  if (!text.empty() && text != key) return text;
  text = key;
  // Keeps the details readable without a translation: key "k" with arguments "/a" and "busy" gives
  // "k '/a' 'busy'".
  for (const std::string& argument : arguments) text += " '" + argument + "'";
  return text;
}

std::vector<std::string> ignoredXdgVariableLines(const LineTexts& texts) {
  static constexpr struct {
    const char* variable;
    const char* instead;  // a folder, or the key of what is used instead
  } kVariables[] = {
      {"XDG_CONFIG_HOME", "~/.config"},
      {"XDG_DATA_HOME", "~/.local/share"},
      {"XDG_STATE_HOME", "~/.local/state"},
      {"XDG_CACHE_HOME", "~/.cache"},
      {"XDG_RUNTIME_DIR", "companion.launch.xdg_runtime_instead"},
  };
  std::vector<std::string> lines;
  for (const auto& known : kVariables) {
    const char* value = std::getenv(known.variable);
    // Only a relative value is worth a line: unset and empty mean the default anyway, and an
    // absolute one is used.
    if (!value || !*value || value[0] == '/') continue;
    // A leading '~' marks a folder to print as it is; anything else is a text key to look up
    // first.
    const std::string instead = known.instead[0] == '~' ? known.instead : sentenceOf(texts, known.instead);
    lines.push_back("varn-kiv: " + sentenceOf(texts, "companion.launch.xdg_ignored", {known.variable, value, instead}));
  }
  return lines;
}

std::string unwritableLogFolderLine(const std::filesystem::path& folder, const std::error_code& error,
                                    const LineTexts& texts) {
  return "varn-kiv: " + sentenceOf(texts, "companion.launch.log_folder_unwritable", {folder.string(), error.message()});
}

std::string unusableInstanceDirectoryLine(const std::filesystem::path& directory, const std::error_code& error,
                                          const LineTexts& texts) {
  return "varn-kiv: " +
         sentenceOf(texts, "companion.launch.instance_directory_unusable", {directory.string(), error.message()});
}

// With a directory, everything lies inside it, so two instances share no path: "/tmp/a" gives
// "/tmp/a/connector.sock". Without one, only the socket and log paths are set here, and the other
// fields keep their initial values.
InstanceLayout InstanceLayout::forInstance(std::optional<std::filesystem::path> instanceDirectory) {
  InstanceLayout layout;
  layout.instanceDirectory = instanceDirectory;
  if (instanceDirectory) {
    layout.socketPath = *instanceDirectory / "connector.sock";
    layout.logDirectory = *instanceDirectory / "Logs";
    layout.preferencesFile = *instanceDirectory / "preferences.plist";
    layout.orgStateDirectory = *instanceDirectory / "org-state";
    layout.isolatedDirectory = *instanceDirectory / "keychain";
  } else {
    layout.socketPath = xdgFolder("XDG_DATA_HOME", ".local/share") / "VarnTolm" / "connector.sock";
    layout.logDirectory = xdgFolder("XDG_STATE_HOME", ".local/state") / "VarnTolm";
  }
  return layout;
}

InstanceLayout InstanceLayout::fromArguments(const LaunchArguments& arguments) {
  return forInstance(KivLaunchArguments::instanceDirectory(arguments));
}

// The code opens the line in both cases, and stands alone when there is no sentence. Unlike
// sentenceOf, the fallback drops the arguments.
std::string codedLine(std::string_view code, const LineTexts& texts, std::string_view key,
                      std::vector<std::string> arguments) {
  std::string sentence = texts ? texts(key, std::move(arguments)) : std::string();
  if (sentence.empty() || sentence == key) return std::string(code);
  return std::string(code) + ": " + sentence;
}

namespace {

// Why "--kiv-instance-directory" names no directory: the argument after its
// last occurrence is missing, an option, or a relative path.
std::string unusableInstanceDirectory(const LaunchArguments& arguments, const LineTexts& texts) {
  constexpr std::string_view code = "invalidInstanceDirectory";
  const std::string flag(KivLaunchArguments::instanceDirectoryFlag);
  const auto last = std::find(arguments.rbegin(), arguments.rend(), flag);
  // Turns the reverse position into an index: for three arguments with the flag in the middle, 3 -
  // 1 - 1 = 1. The flag must occur, or the subtraction wraps around; entryExit checks that before
  // it calls.
  const std::size_t at = arguments.size() - 1 - static_cast<std::size_t>(last - arguments.rbegin());
  // Has to match the test in value, so that the message names the reason for which that function
  // refused the argument.
  const bool given = at + 1 < arguments.size() && !arguments[at + 1].empty() && arguments[at + 1].front() != '-';
  if (!given) return codedLine(code, texts, "companion.launch.instance_directory_missing", {flag});
  const std::string& relative = arguments[at + 1];
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  // Suggests the path the user probably meant: "../x" typed in "/home/u" gives "/home/x". If the
  // working directory cannot be read, the text "$PWD/" stands in for it.
  const std::string absolute = error ? "$PWD/" + relative : (here / relative).lexically_normal().string();
  return codedLine(code, texts, "companion.launch.instance_directory_relative", {flag, relative, absolute});
}

}  // namespace

// A value means the program ends with this line and status; none means the launch goes on.
std::optional<EntryExit> entryExit(const LaunchArguments& arguments,
                                   const std::function<IdentityInstallResult()>& installIdentity,
                                   const LineTexts& texts) {
  // Comes before the install, so a bad directory ends the launch instead of falling back to the
  // default paths.
  if (KivLaunchArguments::contains(KivLaunchArguments::instanceDirectoryFlag, arguments) &&
      !KivLaunchArguments::instanceDirectory(arguments)) {
    return EntryExit{unusableInstanceDirectory(arguments, texts), 1};
  }
  if (arguments.size() == 2 && arguments[1] == KivLaunchArguments::installIdentityFlag) {
    const std::string flag(KivLaunchArguments::installIdentityFlag);
    const auto failed = [&](std::string_view code, std::string_view key) {
      return EntryExit{codedLine(code, texts, key, {flag}), 1};
    };
    // Without an install callback the result is an import failure, not a silent success.
    switch (installIdentity ? installIdentity() : IdentityInstallResult::identityImportFailed) {
      case IdentityInstallResult::installed: return EntryExit{"", 0};
      case IdentityInstallResult::invalidConfiguration:
        return failed("invalidConfiguration", "companion.launch.identity_invalid");
      case IdentityInstallResult::identityNotRegistered:
        return failed("identityNotRegistered", "companion.launch.identity_not_registered");
      case IdentityInstallResult::identityAlreadyInstalled:
        return failed("identityAlreadyInstalled", "companion.launch.identity_already_installed");
      case IdentityInstallResult::identityImportFailed:
        return failed("identityImportFailed", "companion.launch.identity_import_failed");
    }
  }
  return std::nullopt;
}

// Takes no account of XDG_STATE_HOME, unlike the log folder: launches with different environments
// but one home directory must meet at the same lock.
std::filesystem::path sessionLockFolder() {
  const std::string home = support::homeDirectory();
  if (home.empty() || home.front() != '/') return {};
  return std::filesystem::path(home) / ".local" / "state" / "VarnTolm";
}

// A returned path means that another process holds the session; it is empty when the holder's
// socket is not known. None means either that the claim succeeded or that the lock could not be
// tried, so it is no proof of holding it.
std::optional<std::filesystem::path> claimSession(const std::filesystem::path& socketPath) {
  const std::filesystem::path folder = sessionLockFolder();
  if (folder.empty()) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::nullopt;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, error);
  // Claims take turns under a second lock, held only while one claims: the
  // holder's socket is written before another claimer reads it.
  const int turn = ::open((folder / "companion.lock.claim").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (turn < 0) return std::nullopt;
  const support::ScopeExit endTurn([turn] { ::close(turn); });
  // Waits for its turn without a time limit; a signal only restarts the wait.
  while (::flock(turn, LOCK_EX) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  const std::filesystem::path lock = folder / "companion.lock";
  // Not opened with O_TRUNC, because a claimer that loses would wipe the holder's path before
  // reading it. O_CLOEXEC matters as well: an flock lasts while any copy of the descriptor is
  // open, so a program started from here could otherwise keep the session claimed.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, since the read and close below may change errno. Any other error says nothing
    // about a holder.
    const bool held = errno == EWOULDBLOCK;
    std::string other;
    char buffer[4096];
    ssize_t n = 0;
    while (held && (n = ::read(fd, buffer, sizeof(buffer))) > 0 && other.size() < 4096) {
      other.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!held) return std::nullopt;
    // Takes the first line. With no newline, find gives npos and the whole text is used; an empty
    // file gives an empty path, which otherCompanionLine words as unknown.
    return std::filesystem::path(other.substr(0, other.find('\n')));
  }
  // Held until the process ends: the descriptor stays open.
  const std::string text = socketPath.string() + "\n";
  // Runs only with the lock held, and removes the path a former holder left. A failed write does
  // not undo the claim; later claimers just cannot name this socket.
  if (::ftruncate(fd, 0) == 0) {
    const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
    (void)written;
  }
  return std::nullopt;
}

std::string otherCompanionLine(const std::filesystem::path& otherSocket, const LineTexts& texts) {
  if (otherSocket.empty()) return sentenceOf(texts, "companion.launch.other_companion_unknown");
  return sentenceOf(texts, "companion.launch.other_companion", {otherSocket.string()});
}

bool anotherInstanceOwns(const std::filesystem::path& socketPath) {
  return connector::ControlSocketServer::anotherInstanceOwns(socketPath);
}

namespace {

// One request line to the control socket and its answer line, each step
// within what is left of `deadline`; none when any step fails.
std::optional<std::string> exchangeLine(const std::filesystem::path& socketPath, std::string_view line,
                                        std::chrono::steady_clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  // The terminating zero has to fit too: with Linux's 108-byte sun_path, 107 characters pass and
  // 108 are refused instead of cut short. The zero itself comes from the initialised address.
  if (path.size() + 1 > sizeof(address.sun_path)) return std::nullopt;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  const support::ScopeExit closeFd([fd] { ::close(fd); });
  const auto wait = [&](short events) {
    while (true) {
      // Worked out anew in each round, so interrupting signals cannot stretch the deadline. The
      // cast drops fractions, so less than 1 ms left counts as none.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd poller{fd, events, 0};
      const int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
      // Also true for an error or hang-up; the call that follows then reports it.
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return std::nullopt;
    if (!wait(POLLOUT)) return std::nullopt;
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return std::nullopt;
  }
  std::size_t sent = 0;
  while (sent < line.size()) {
    // May take only part of the line, hence the loop and the offset. MSG_NOSIGNAL turns a closed
    // peer into an error return; a SIGPIPE would by default end this process.
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait(POLLOUT)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // An answer is one line; anything longer than a window's answer is not one.
  constexpr std::size_t kAnswerLimit = 64 * 1024;
  std::string answer;
  char buffer[4096];
  while (answer.find('\n') == std::string::npos) {
    if (!wait(POLLIN)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    // The peer closed before a newline came, so what has arrived is not a whole answer.
    if (n == 0) return std::nullopt;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::nullopt;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
    // Tested after the append, so the text can pass the limit by at most one buffer: 65536 bytes
    // are accepted, 65537 refused, even if a newline is among them.
    if (answer.size() > kAnswerLimit) return std::nullopt;
  }
  return answer.substr(0, answer.find('\n'));
}

}  // namespace

// One deadline covers connecting, sending and reading: with a bound of 2000 ms, a connect that
// takes 500 leaves 1500 for the rest. Whatever goes wrong on the way becomes noAnswer.
FirstInstanceAnswer askFirstInstanceToShowWindow(const std::filesystem::path& socketPath,
                                                 std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const std::optional<std::string> line =
      exchangeLine(socketPath, R"({"v":1,"action":"openWindow","window":"main"})" "\n", deadline);
  if (!line) return FirstInstanceAnswer::noAnswer;
  try {
    const connector::ControlResponse response = connector::decodeControlResponse(*line);
    if (!response.ok) {
      // Windowless (no display), or not yet assembled: nothing to bring forward.
      return response.code == "windowOpenerUnavailable" ? FirstInstanceAnswer::noWindow : FirstInstanceAnswer::noAnswer;
    }
    if (!response.payload) return FirstInstanceAnswer::noAnswer;
    // The view borrows the payload's bytes, so response has to stay alive until decoding is done.
    const auto opened = support::decodeJsonText<connector::OpenWindowPayload>(
        std::string_view(reinterpret_cast<const char*>(response.payload->data()), response.payload->size()));
    // An ok response is not enough: any note but "opened" is not reported as a window shown.
    return opened.note == "opened" ? FirstInstanceAnswer::windowShown : FirstInstanceAnswer::noAnswer;
  } catch (const support::DecodeError&) {
    return FirstInstanceAnswer::noAnswer;
  }
}

// The switch has no default, so a compiler can warn when a new answer lacks its sentence; noAnswer
// leaves it for the last line.
std::string secondLaunchLine(FirstInstanceAnswer answer, const LineTexts& texts) {
  switch (answer) {
    case FirstInstanceAnswer::windowShown: return sentenceOf(texts, "companion.launch.second_launch.window_shown");
    case FirstInstanceAnswer::noWindow: return sentenceOf(texts, "companion.launch.second_launch.no_window");
    case FirstInstanceAnswer::noAnswer: break;
  }
  return sentenceOf(texts, "companion.launch.second_launch.no_answer");
}

}  // namespace varn::app
