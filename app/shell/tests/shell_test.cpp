// The shell's rules without a display: launch arguments and exit modes, the
// instance guard, settings and relay resolution, update launch options,
// page-cache capacities, secrets folders, the diagnostics folder, the bridge
// assembly's choices and relay deregistration against an HTTPS server on
// loopback.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/shell/app_settings.h"
#include "app/shell/bridge_assembly.h"
#include "app/shell/composition_root.h"
#include "app/shell/creation_sourcing.h"
#include "app/shell/display_sleep_guard.h"
#include "app/shell/herdr_pane_server.h"
#include "app/shell/kiv_listener_assembly.h"
#include "app/shell/launch_arguments.h"
#include "app/shell/quit_sequence.h"
#include "app/shell/relay_answers.h"
#include "app/shell/relay_enrollment.h"
#include "app/shell/update_launch_options.h"
#include "app/shell/window_sizing.h"
#include "connector/discovery/default_discoverer.h"
#include "connector/engine/bridging_preferences.h"
#include "bridges/herdr/testing/scripted_herdr.h"
#include "bridges/opencode/testing/scripted_opencode_server.h"
#include "host-testing/fake_tolm_host.h"
#include "identity/in_memory_credential_store.h"
#include "net/testing/https_test_server.h"
#include "observability/log_record.h"
#include "observability/log_store.h"
#include "peer-protocol/pairing_records.h"
#include "support/async_stream.h"
#include "support/base64.h"
#include "support/json_fwd.h"
#include "support/json_library.h"
#include "support/task_handle.h"
#include "support/text.h"
#include "support/tests/fuzz_corpus.h"

namespace shell_test {

using namespace varn;
using namespace varn::app;
namespace fs = std::filesystem;

// A directory of one test's own, removed with everything in it when the object goes. The tests
// declare it before the stores and sockets that live in it, so it is destroyed after them. A copy
// would remove the same directory a second time, so it is kept as a plain local or member.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the generated name over the six X's in the buffer it is given, so the pattern
    // has to be a mutable string and not the temporary that path::string() returns. The directory
    // it makes is open to its owner alone.
    std::string pattern = (fs::temp_directory_path() / "varn-shell-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing a
    // filesystem_error, which would end the program if it left a destructor.
    std::error_code error;
    fs::remove_all(path, error);
  }
};

// perms::all also covers the set-id and sticky bits, so a match with owner_all shows that those
// are clear too. A path that is not there has perms::unknown, which the mask turns into all bits
// set, so it cannot pass for one of the private modes expected below.
fs::perms permsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

TEST(LaunchArguments, FlagValues) {
  struct Case {
    LaunchArguments arguments;
    std::optional<std::string> value;
  };
  // A value is the argument right after the last exact occurrence of the flag, and it must be
  // neither empty nor begin with "-". When the last occurrence has no value, an earlier one is not
  // used instead: "--x a --x" gives none, not "a". The flag is matched whole, so "--xx" is not
  // "--x".
  const std::vector<Case> cases = {
      {{"kiv", "--x", "a"}, "a"},
      {{"kiv", "--x", "a", "--x", "b"}, "b"},
      {{"kiv", "--x", "a", "--x"}, std::nullopt},  // only the last occurrence counts
      {{"kiv", "--x", "-y"}, std::nullopt},
      {{"kiv", "--x", ""}, std::nullopt},
      {{"kiv", "--x", "--debug"}, std::nullopt},
      {{"kiv", "--xx", "a"}, std::nullopt},
      {{"kiv"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(KivLaunchArguments::value("--x", c.arguments), c.value) << c.arguments.size();
}

// The catalogue's part in a test: the key and its arguments, each after "|".
std::string keyWithArguments(std::string_view key, std::vector<std::string> arguments) {
  // For the key "k" with the arguments "a" and "b" this gives "k|a|b", and without arguments the
  // bare key. An expected text therefore shows both which sentence was asked for and what was put
  // into it, whatever the wording of the catalogue is.
  std::string text(key);
  for (const std::string& argument : arguments) text += "|" + argument;
  return text;
}

TEST(LaunchArguments, InstanceDirectoryAndTheExitModes) {
  // The path comes back normalised, with "x/.." folded away, and a repeated flag yields its last
  // value.
  EXPECT_EQ(KivLaunchArguments::instanceDirectory({"kiv", "--kiv-instance-directory", "/tmp/x/../y"}), fs::path("/tmp/y"));
  EXPECT_EQ(KivLaunchArguments::instanceDirectory({"kiv", "--kiv-instance-directory", "/a", "--kiv-instance-directory", "/b"}),
            fs::path("/b"));
  // Stands in for the install step in the table below. Its result is what turns the row with the
  // install flag alone into an empty line and exit code 0; the other results follow in the second
  // table.
  const auto never = [] { return IdentityInstallResult::installed; };
  struct Case {
    LaunchArguments arguments;
    // None means that the launch goes on; otherwise it is the line to say and the process's exit
    // code.
    std::optional<EntryExit> exit;
  };
  // The text before the colon is the error's own code and does not come from the catalogue; what
  // follows is the catalogue's sentence, here the key and its arguments.
  const std::string missing = "invalidInstanceDirectory: companion.launch.instance_directory_missing|--kiv-instance-directory";
  // A relative directory is reported with three arguments: the flag, the value as it was typed,
  // and the absolute path it would have meant from the current directory. The last is worked out
  // here, so the test can run from any folder.
  const std::string relative = "invalidInstanceDirectory: companion.launch.instance_directory_relative|"
                               "--kiv-instance-directory|relative/dir|" +
                               (fs::current_path() / "relative/dir").string();
  // A flag followed by another flag has a missing value, not a relative directory called
  // "--kiv-debug-logging". In the row with "x" and then "relative/dir" the message must name the
  // second. The install flag counts when it is the sole argument: with "--extra" beside it there
  // is no early exit at all.
  const std::vector<Case> cases = {
      {{"kiv"}, std::nullopt},
      {{"kiv", "--kiv-instance-directory"}, EntryExit{missing, 1}},
      {{"kiv", "--kiv-instance-directory", ""}, EntryExit{missing, 1}},
      {{"kiv", "--kiv-instance-directory", "relative/dir"}, EntryExit{relative, 1}},
      {{"kiv", "--kiv-instance-directory", "--kiv-debug-logging"}, EntryExit{missing, 1}},
      // The last occurrence counts, for the check and for what it says.
      {{"kiv", "--kiv-instance-directory", "/a", "--kiv-instance-directory"}, EntryExit{missing, 1}},
      {{"kiv", "--kiv-instance-directory", "x", "--kiv-instance-directory", "relative/dir"}, EntryExit{relative, 1}},
      {{"kiv", "--kiv-instance-directory", "/tmp/kiv"}, std::nullopt},
      {{"kiv", "--kiv-install-listener-identity"}, EntryExit{"", 0}},
      {{"kiv", "--kiv-install-listener-identity", "--extra"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(entryExit(c.arguments, never, keyWithArguments), c.exit) << c.arguments.back();
  const std::pair<IdentityInstallResult, std::string> failures[] = {
      {IdentityInstallResult::invalidConfiguration, "invalidConfiguration: companion.launch.identity_invalid"},
      {IdentityInstallResult::identityNotRegistered, "identityNotRegistered: companion.launch.identity_not_registered"},
      {IdentityInstallResult::identityAlreadyInstalled,
       "identityAlreadyInstalled: companion.launch.identity_already_installed"},
      {IdentityInstallResult::identityImportFailed, "identityImportFailed: companion.launch.identity_import_failed"},
  };
  for (const auto& [result, line] : failures) {
    // The init-capture gives the lambda a copy of its own under the same name, so it does not
    // refer to the structured binding of the loop.
    const auto install = [result = result] { return result; };
    EXPECT_EQ(entryExit({"kiv", "--kiv-install-listener-identity"}, install, keyWithArguments),
              (EntryExit{line + "|--kiv-install-listener-identity", 1}));
    // Without the catalogue's sentence (its bundle missing) the code alone.
    const std::string code = line.substr(0, line.find(':'));
    // Acts as a catalogue that hands the key back because it has no sentence for it. The program
    // must notice this and say the code alone, for example "identityImportFailed" without a colon
    // or a raw key. An empty function, as in the last call of the loop, has to lead to the same
    // line.
    const auto keyAlone = [](std::string_view key, std::vector<std::string>) { return std::string(key); };
    EXPECT_EQ(entryExit({"kiv", "--kiv-install-listener-identity"}, install, keyAlone), (EntryExit{code, 1}));
    EXPECT_EQ(entryExit({"kiv", "--kiv-install-listener-identity"}, install, nullptr), (EntryExit{code, 1}));
  }
  // No flag gives none and an absolute path is taken as it is, but a relative one throws rather
  // than being resolved against the folder the process happened to start in.
  EXPECT_FALSE(KivLaunchArguments::pairingIdentityFile({"kiv"}));
  EXPECT_EQ(KivLaunchArguments::pairingIdentityFile({"kiv", "--kiv-listener-identity-file", "/id.json"}), fs::path("/id.json"));
  EXPECT_THROW(KivLaunchArguments::pairingIdentityFile({"kiv", "--kiv-listener-identity-file", "id.json"}),
               fs::filesystem_error);
  // The socket, the logs and the secrets all lie below the instance directory, so two companions
  // with different directories share none of the three.
  const auto layout = InstanceLayout::forInstance(fs::path("/srv/kiv"));
  EXPECT_EQ(layout.socketPath, fs::path("/srv/kiv/connector.sock"));
  EXPECT_EQ(layout.logDirectory, fs::path("/srv/kiv/Logs"));
  EXPECT_EQ(layout.isolatedDirectory, fs::path("/srv/kiv/keychain"));
}

// The lines said before the start, each a sentence of the catalogue with
// what it names; without the catalogue, the key and what it names.
TEST(LaunchArguments, TheLinesBeforeTheStartAreTheCataloguesSentences) {
  const char* kept = std::getenv("XDG_RUNTIME_DIR");
  // The value is copied before setenv, which may change or release the storage getenv points into.
  // The optional keeps "not set" apart from "set to nothing", as the two are put back in different
  // ways.
  const std::optional<std::string> runtime = kept ? std::optional<std::string>(kept) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", "run", 1);
  // "run" is a relative path, which the XDG base directory rules tell a program to ignore. The
  // environment is read during this call and restored right after it, before the first
  // expectation, so a failure below leaves the variable as it was found.
  const std::vector<std::string> xdg = ignoredXdgVariableLines(keyWithArguments);
  if (runtime) {
    ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  // The line is searched for and the list is not compared whole, since the environment the test
  // runs in may hold other XDG variables that earn a line. The last argument is itself a catalogue
  // sentence, fetched through the same function and put into the outer one.
  EXPECT_NE(std::find(xdg.begin(), xdg.end(),
                      "varn-kiv: companion.launch.xdg_ignored|XDG_RUNTIME_DIR|run|companion.launch.xdg_runtime_instead"),
            xdg.end());
  // The system's own text for the error is part of the lines below, so the expectations build it
  // from this code and do not spell it out.
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  EXPECT_EQ(unwritableLogFolderLine("/l", denied, keyWithArguments),
            "varn-kiv: companion.launch.log_folder_unwritable|/l|" + denied.message());
  // This line carries no "varn-kiv: " in front, unlike those around it. An empty socket path means
  // that the holder could not be named and chooses a different sentence, one without an argument.
  EXPECT_EQ(otherCompanionLine("/s/connector.sock", keyWithArguments),
            "companion.launch.other_companion|/s/connector.sock");
  EXPECT_EQ(otherCompanionLine("", keyWithArguments), "companion.launch.other_companion_unknown");
  const auto keyAlone = [](std::string_view key, std::vector<std::string>) { return std::string(key); };
  // When the catalogue gives back the bare key, the arguments would be lost. They are then added
  // after it, each in single quotes, so the folder and the reason can still be read.
  EXPECT_EQ(unusableInstanceDirectoryLine("/i", denied, keyAlone),
            "varn-kiv: companion.launch.instance_directory_unusable '/i' '" + denied.message() + "'");
}

// One pairing code at a time: the control socket's "pair" answers the code
// on show (the pane's, or its own earlier one) while it is valid, and a new
// one once it expires, or a phone has claimed its invitation.
TEST(PairingCodeOnShow, AnswersTheCodeOnShowWhileItIsValid) {
  const double start = 1'800'000'000;
  // Time moves only when the test sets this clock, so a code's age at each step is exact.
  auto clock = std::make_shared<support::ManualClock>(support::Date::fromUnixSeconds(start));
  // The count, the state and the list of asked ids are shared by reference with the two callbacks.
  // No lock is needed, because the callbacks run inside ioc.run() on the test's own thread.
  int issued = 0;
  std::string state = "ready";  // "ready", "claimed" or "unreadable"
  std::vector<std::string> asked;
  PairingCodeOnShow codes(
      [&]() -> support::Task<PairInvitation> {
        // Counted up first, so the first code is number 1 and expires 300 seconds after the start,
        // the second after 600.
        ++issued;
        const auto expires = static_cast<std::int64_t>(start) + 300 * issued;
        // The id is 31 zeros and the count, which makes 32 characters while the count has one
        // digit; the test issues four codes.
        const peer_protocol::IrohPairingInvite invite{1, std::string(31, '0') + std::to_string(issued),
                                                      std::string(64, 'a'), std::string(64, 'c'), expires};
        co_return PairInvitation{invite.qrCode(), expires};
      },
      [&](std::string id) -> support::Task<bool> {
        // The id is noted before the state is looked at, so a check that throws is recorded as
        // well. True means that the invitation is still open and false that a phone has claimed
        // it; the exception stands for a check that came to no result.
        asked.push_back(id);
        if (state == "unreadable") throw std::runtime_error("the pairing service cannot be reached");
        co_return state == "ready";
      },
      clock);
  boost::asio::io_context ioc;
  // Runs one call to its end and gives the expiry of the code it answered. The coroutine refers to
  // locals of this lambda, which is sound because run() comes back when no work is left. The
  // restart is needed from the second call on: an io_context that ran out of work stays stopped,
  // and run() would return at once.
  const auto run = [&](bool fresh) {
    PairInvitation answer;
    support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
      // Each on a statement of its own: g++ 12 destroys a temporary beside
      // a co_await in one expression twice.
      if (fresh) {
        answer = co_await codes.fresh();
      } else {
        answer = co_await codes.current();
      }
    });
    ioc.restart();
    ioc.run();
    return answer.expiresAt;  // tells the codes apart: the n-th expires 300·n after the start
  };
  // The expiry of the n-th code: code(2) is 600 seconds after the start.
  const auto code = [&](int n) { return static_cast<std::int64_t>(start) + 300 * n; };
  EXPECT_EQ(run(false), code(1));  // none on show: a new one
  EXPECT_EQ(run(false), code(1));  // the same while it is valid
  // After two calls one check has been made. The first call had no code on show to ask about; the
  // second asked about number 1 before giving it out again.
  EXPECT_EQ(asked, std::vector<std::string>{std::string(31, '0') + "1"});
  // Number 1 is still valid here, yet a fresh code replaces it, and the next plain request gets
  // the replacement.
  EXPECT_EQ(run(true), code(2));   // the pane's ↻: a new one, now on show
  EXPECT_EQ(run(false), code(2));
  state = "unreadable";
  // A check that fails is not taken for a claim; otherwise a short outage would withdraw a code
  // the user is just scanning.
  EXPECT_EQ(run(false), code(2));  // taken as the pane shows it
  state = "claimed";
  EXPECT_EQ(run(false), code(3));  // a phone took it
  state = "ready";
  // Number 3 expires 900 seconds after the start, and the clock is set to exactly the margin
  // before that. The state is "ready" again, so the time left is the one reason for a new code: a
  // remainder equal to the margin already counts as too short.
  clock->setNow(support::Date::fromUnixSeconds(static_cast<double>(code(3)) - PairingCodeOnShow::kValidityMargin));
  EXPECT_EQ(run(false), code(4));  // about to expire
  // Seven calls led to four codes: none on show, the fresh one, the claimed one and the expiring
  // one.
  EXPECT_EQ(issued, 4);
}

// What open at login passes on: the instance and the identity file, never a
// one-off flag, and nothing that would not count at the next start.
TEST(LaunchArguments, TheSameCompanionKeepsItsInstanceAndIdentityFile) {
  struct Case {
    LaunchArguments arguments;
    LaunchArguments same;
  };
  // The program's name is not part of the result. The directory is passed on normalised, so
  // "/srv/a/../kiv/" becomes "/srv/kiv" without its trailing slash. In the last row both values
  // are relative and both flags are dropped with them, rather than being made absolute.
  const std::vector<Case> cases = {
      {{"kiv"}, {}},
      {{"kiv", "--kiv-debug-logging", "--kiv-git-queue-capacity", "20"}, {}},
      {{"kiv", "--kiv-instance-directory", "/srv/a/../kiv/", "--kiv-listener-identity-file", "/id.json"},
       {"--kiv-instance-directory", "/srv/kiv", "--kiv-listener-identity-file", "/id.json"}},
      {{"kiv", "--kiv-listener-identity-file", "id.json", "--kiv-instance-directory", "relative"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sameCompanionArguments(c.arguments), c.same) << c.arguments.back();
}

TEST(InstanceGuard, OnlyALiveListenerOwnsTheSocket) {
  TempDir dir;
  const fs::path path = dir.path / "connector.sock";
  // The guard is taken through each state of the path in turn: no file, a bound socket, a
  // listening one, and the file that stays on disk after the listener has closed. A check for the
  // file's existence alone would get the second and the last wrong.
  EXPECT_FALSE(anotherInstanceOwns(path));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // string::copy writes no terminating zero. The address was zeroed when it was declared, so the
  // path ends properly as long as it is shorter than sun_path.
  path.string().copy(address.sun_path, path.string().size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_FALSE(anotherInstanceOwns(path));  // bound, not listening: a leftover
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_TRUE(anotherInstanceOwns(path));
  ::close(fd);
  EXPECT_FALSE(anotherInstanceOwns(path));
  // The path has 201 characters, more than a Unix socket address can hold (108 bytes on Linux).
  // The answer has to be a plain no, and not a look at some shortened path.
  EXPECT_FALSE(anotherInstanceOwns(fs::path("/" + std::string(200, 'x'))));
}

// Companions that claim the session at the same moment, with and without
// the session's folders (a desktop's, a cron job's): one holds it, and every
// other names the holder's control socket.
TEST(InstanceGuard, OfSimultaneousClaimsOneHoldsTheSessionAndTheOthersNameIt) {
  // HOME is pointed here before the forks, so all children inherit the same home and the real
  // user's session lock is never touched.
  TempDir home;
  const char* before = std::getenv("HOME");
  // Copied because the setenv below may invalidate the pointer. Afterwards the pointer is used
  // merely as a sign of whether HOME was set.
  const std::string saved = before ? before : "";
  ::setenv("HOME", home.path.c_str(), 1);
  constexpr int kClaimers = 5;
  // Who wins depends on the scheduler, so the race is run twenty times. Each round starts with no
  // holder, because the children of the round before have been waited for.
  for (int round = 0; round < 20; ++round) {
    // The results pipe brings each child's line to the parent. The other two carry no data: a
    // child blocks reading "release" and later "end", and the parent opens each gate by closing
    // its write end, which wakes all readers at once with end of file.
    int results[2];
    int release[2];
    int end[2];
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(release), 0);
    ASSERT_EQ(::pipe(end), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kClaimers; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child first closes its copies of the gates' write ends; while one copy stayed open, no
      // reader would see end of file and the children would wait for ever. It leaves through
      // _exit, so it does not run the destructor that removes the shared home, nor the test
      // runner's own shutdown.
      if (pid == 0) {
        ::close(results[0]);
        ::close(release[1]);
        ::close(end[1]);
        // Children 0, 2 and 4 have the session's folders and 1 and 3 have not. All five must still
        // compete for one lock, so it may not depend on these variables.
        if (i % 2 == 0) {
          ::setenv("XDG_RUNTIME_DIR", (home.path / "run").c_str(), 1);
          ::setenv("XDG_STATE_HOME", (home.path / "state").c_str(), 1);
        } else {
          ::unsetenv("XDG_RUNTIME_DIR");
          ::unsetenv("XDG_STATE_HOME");
        }
        char go = 0;
        (void)::read(release[0], &go, 1);  // all at once
        // Merely a name that tells the claimers apart; no socket is made at this path.
        const std::string own = "/sockets/" + std::to_string(i);
        // None means that this child now holds the session; otherwise it is the control socket the
        // holder gave when it claimed.
        const std::optional<fs::path> other = claimSession(own);
        // The line goes out in one write and is far shorter than PIPE_BUF, so the kernel keeps it
        // whole and lines of different children cannot mix.
        const std::string line = (other ? "taken " + other->string() : "held " + own) + "\n";
        (void)::write(results[1], line.data(), line.size());
        (void)::read(end[0], &go, 1);  // the holder keeps the session until the parent lets go
        ::_exit(0);
      }
      children.push_back(pid);
    }
    ::close(results[1]);
    ::close(release[0]);
    ::close(end[0]);
    ::close(release[1]);
    // Reading stops at the fifth line break, and the "end" gate is opened after that. The holder
    // is therefore still alive while the other children make their claims; had it left early, its
    // lock would be free and a second child could hold it too.
    std::string said;
    char c = 0;
    while (std::count(said.begin(), said.end(), '\n') < kClaimers && ::read(results[0], &c, 1) == 1) said.push_back(c);
    ::close(end[1]);
    // Waiting for the exits reaps the children and makes sure that the holder is gone before the
    // next round begins.
    for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
    ::close(results[0]);
    std::istringstream lines(said);
    std::vector<std::string> taken;
    std::vector<std::string> held;
    for (std::string line; std::getline(lines, line);) {
      // Five characters are cut off, "held " itself, which leaves a path such as "/sockets/2". The
      // other lines are kept whole and compared with their "taken " in front.
      if (line.starts_with("held ")) held.push_back(line.substr(5));
      else taken.push_back(line);
    }
    // An assertion and not an expectation, since held.front() below needs an element.
    ASSERT_EQ(held.size(), 1u) << said;
    ASSERT_EQ(taken.size(), std::size_t(kClaimers - 1)) << said;
    for (const std::string& line : taken) EXPECT_EQ(line, "taken " + held.front()) << said;
  }
  // The lock's folder is looked for below HOME. If it followed XDG_STATE_HOME, the even children
  // would lock in home/state and the odd ones elsewhere, and two of them would report that they
  // hold the session.
  EXPECT_EQ(sessionLockFolder(), home.path / ".local" / "state" / "VarnTolm");
  if (before) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
}

// A running companion as a second launch meets it: a Unix socket that takes
// one request line and answers with `reply` (nothing when it is empty, the
// connection held open until the test ends).
struct ScriptedFirstInstance {
  fs::path path;
  std::string reply;
  std::string request;  // what arrived, once `thread` is joined
  int listener = -1;
  std::thread thread;
  // The socket is bound and listening before the constructor returns, so a client that connects
  // right afterwards finds it. The thread starts last, when the members it reads are set. It keeps
  // a pointer to this object, which can be neither copied nor moved because of the thread member
  // and the destructor.
  ScriptedFirstInstance(fs::path socketPath, std::string answer) : path(std::move(socketPath)), reply(std::move(answer)) {
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, path.string().size());
    // Expectations, because googletest's ASSERT macros return from the function and cannot be used
    // in a constructor.
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    thread = std::thread([this] {
      // A negative result is the ordinary way out when no client ever came: finish() shuts the
      // listener down, and accept returns with an error.
      const int connection = ::accept(listener, nullptr, nullptr);
      if (connection < 0) return;
      char byte = 0;
      while (::read(connection, &byte, 1) == 1 && byte != '\n') request.push_back(byte);
      if (!reply.empty()) {
        // The line break is part of the protocol, the mark by which the asker knows that the
        // answer is complete. The request is read in the same way, up to a line break that is not
        // kept.
        const std::string line = reply + "\n";
        EXPECT_EQ(::write(connection, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      } else {
        ::read(connection, &byte, 1);  // until the asker gives up and closes
      }
      ::close(connection);
    });
  }
  // Stops listening; the request line that arrived.
  std::string finish() {
    ::shutdown(listener, SHUT_RDWR);
    // The shutdown above wakes a thread that still waits in accept, so the join can return. The
    // join also makes `request` readable without a lock, as the thread has ended. The check lets
    // the destructor call this again after the test has done so.
    if (thread.joinable()) thread.join();
    return request;
  }
  // The descriptor is closed after the thread has been joined. Closed earlier, its number could be
  // given to another file while the thread still used it.
  ~ScriptedFirstInstance() {
    finish();
    ::close(listener);
  }
};

// The second launch asks for the window and reports, in the program's own
// words, what the running companion did.
TEST(InstanceGuard, ASecondLaunchAsksTheRunningCompanionToShowItsWindow) {
  // The success answer carries its payload as base64 of a JSON text, which is encoded here so that
  // the inner object stays readable.
  const std::string opened = R"({"ok":true,"payload":")" +
                             support::base64Encode(support::asBytes(R"({"note":"opened","window":"main"})")) + R"("})";
  // An error counts as "no window" when its code is windowOpenerUnavailable. The "badRequest"
  // error, text that is no JSON, and silence all come out as "no answer".
  const struct {
    std::string reply;
    FirstInstanceAnswer answer;
  } cases[] = {
      {opened, FirstInstanceAnswer::windowShown},
      {R"j({"code":"windowOpenerUnavailable","message":"window opener not wired (shell not assembled)","ok":false})j",
       FirstInstanceAnswer::noWindow},
      {R"({"code":"badRequest","message":"x","ok":false})", FirstInstanceAnswer::noAnswer},
      {"not json", FirstInstanceAnswer::noAnswer},
      {"", FirstInstanceAnswer::noAnswer},  // holds the connection and never answers
  };
  for (const auto& c : cases) {
    TempDir dir;
    ScriptedFirstInstance first(dir.path / "connector.sock", c.reply);
    // The bound only ends the silent case; the others answer at once.
    EXPECT_EQ(askFirstInstanceToShowWindow(first.path, std::chrono::milliseconds(300)), c.answer) << c.reply;
    // finish() has to come first, as it joins the thread that fills the request. Both sides are
    // parsed, so the order of keys and the spacing do not matter.
    EXPECT_EQ(nlohmann::json::parse(first.finish()),
              nlohmann::json::parse(R"({"v":1,"action":"openWindow","window":"main"})"));
  }
  // A folder without any socket: here the connection itself fails, and the result is the same as
  // for a companion that stays silent.
  TempDir nobody;
  EXPECT_EQ(askFirstInstanceToShowWindow(nobody.path / "connector.sock", std::chrono::milliseconds(300)),
            FirstInstanceAnswer::noAnswer);
  // Every line is a sentence of the catalogue, one for each answer.
  const std::pair<FirstInstanceAnswer, std::string> lines[] = {
      {FirstInstanceAnswer::windowShown, "companion.launch.second_launch.window_shown"},
      {FirstInstanceAnswer::noWindow, "companion.launch.second_launch.no_window"},
      {FirstInstanceAnswer::noAnswer, "companion.launch.second_launch.no_answer"},
  };
  for (const auto& [answer, key] : lines) EXPECT_EQ(secondLaunchLine(answer, keyWithArguments), key);
}

TEST(AppSettings, InstanceTextsAndRelayResolution) {
  TempDir dir;
  auto preferences = connector::InstancePreferences::open(dir.path / "preferences.plist");
  AppSettings settings(preferences, nullptr);
  // A preference that was never stored reads as off.
  EXPECT_FALSE(settings.preventIdleSystemSleep());
  settings.storePreventIdleSystemSleep(true);
  EXPECT_EQ(preferences->string(AppSettings::preventIdleSleepKey), "1");
  EXPECT_TRUE(settings.preventIdleSystemSleep());
  preferences->setString("true", AppSettings::keepAwakeKey);
  EXPECT_FALSE(settings.keepAwakeEnabled());  // only "1" is true
  // The sources rank like this: the explicit value, "--kiv-relay-url", "-VarnTolmMac.relayURL",
  // the stored preference, and last the default. The two flags stand here in the opposite order of
  // their rank, which shows that their place on the command line does not decide.
  const LaunchArguments both = {"kiv", "-VarnTolmMac.relayURL", "wss://b", "--kiv-relay-url", "wss://a"};
  EXPECT_EQ(settings.resolveRelay("wss://explicit", both), "wss://explicit");
  EXPECT_EQ(settings.resolveRelay(std::nullopt, both), "wss://a");
  // "-x" begins with a dash and so is no value. The search goes on to the next source instead of
  // stopping or taking "-x" as the relay.
  EXPECT_EQ(settings.resolveRelay(std::nullopt, {"kiv", "--kiv-relay-url", "-x", "-VarnTolmMac.relayURL", "wss://b"}),
            "wss://b");
  EXPECT_EQ(settings.resolveRelay(std::nullopt, {"kiv"}), AppSettings::defaultRelayURL);
  // Stored after the default has been checked, so the same command line now gives the pinned relay
  // and shows that the preference ranks above the default.
  preferences->setString("wss://pinned", AppSettings::relayURLKey);
  EXPECT_EQ(settings.resolveRelay(std::nullopt, {"kiv"}), "wss://pinned");
}

class RecordingActivities final : public ProcessActivities {
 public:
  // Begins and ends go into one list, so a test can check their order and that none is doubled.
  // holds() answers true whatever was begun or ended, so what guard.held() says below cannot be
  // taken from here.
  void begin(ProcessActivity activity) override { calls.push_back("begin " + std::string(support::rawValue(activity))); }
  void end(ProcessActivity activity) override { calls.push_back("end " + std::string(support::rawValue(activity))); }
  bool holds(ProcessActivity) const override { return true; }
  std::vector<std::string> calls;
};

TEST(DisplaySleepGuard, HeldWhileTheMainWindowIsOpenAndTheUserWantsIt) {
  TempDir dir;
  auto preferences = connector::InstancePreferences::open(dir.path / "preferences.plist");
  AppSettings settings(preferences, nullptr);
  RecordingActivities activities;
  {
    // The guard lives in a block of its own, so that its destructor runs before the last
    // expectation on the recorded calls.
    DisplaySleepGuard guard(settings, activities);
    EXPECT_FALSE(guard.userEnabled());
    guard.setUserEnabled(true);  // the window is closed: nothing held
    EXPECT_EQ(preferences->string(AppSettings::keepAwakeKey), "1");
    EXPECT_TRUE(activities.calls.empty());
    guard.windowOpened();
    guard.windowOpened();  // at most one hold
    EXPECT_EQ(activities.calls, std::vector<std::string>{"begin displayAwake"});
    // Windows are told apart by their title; closing any other one leaves the hold in place.
    guard.windowWillClose("Another window");
    EXPECT_TRUE(guard.held());
    guard.windowWillClose(DisplaySleepGuard::mainWindowTitle);
    EXPECT_FALSE(guard.held());
    // The window opens while the user's wish is still on, which begins a second hold. Turning the
    // wish off then ends it although the window stays open. Either condition alone is not enough.
    guard.windowOpened();
    guard.setUserEnabled(false);
    EXPECT_EQ(preferences->string(AppSettings::keepAwakeKey), "0");
    guard.setUserEnabled(false);  // the same value does nothing
    EXPECT_EQ(activities.calls, (std::vector<std::string>{"begin displayAwake", "end displayAwake", "begin displayAwake",
                                                          "end displayAwake"}));
    // The window is still open, so this begins a third hold. The last call recorded is now a
    // "begin", and the "end" found after the block can have come from the destructor alone.
    guard.setUserEnabled(true);
  }
  // Stored "1" reads back on; the guard's end releases what it held.
  EXPECT_EQ(activities.calls.back(), "end displayAwake");
  DisplaySleepGuard again(settings, activities);
  EXPECT_TRUE(again.userEnabled());
}

TEST(UpdateLaunchOptions, WhenAnUpdaterWouldRun) {
  const std::string feed(KivUpdateLaunchOptions::feedOverrideArgument);
  struct Case {
    LaunchArguments arguments;
    bool baked;
    bool isolated;
    // None means that no updater runs. Otherwise the fields are, in order, the feed to use instead
    // of the usual one, whether to quit after the update, and whether "--demo-host" was given.
    std::optional<KivUpdateLaunchOptions> options;
  };
  // Without a feed argument an updater runs when neither `baked` nor `isolated` is set. A feed
  // argument turns the second condition round: it counts in an isolated instance and stops the
  // updater in an ordinary one. The URL must be http or https on the loopback host and carry no
  // user or password, so example.com, ftp and "user:pw@" give none. A feed flag without a URL
  // gives none as well.
  const std::vector<Case> cases = {
      {{"kiv"}, false, false, KivUpdateLaunchOptions{std::nullopt, false, false}},
      {{"kiv", "--demo-host"}, false, false, KivUpdateLaunchOptions{std::nullopt, false, true}},
      {{"kiv"}, true, false, std::nullopt},
      {{"kiv"}, false, true, std::nullopt},
      {{"kiv", feed, "http://127.0.0.1:8080/feed"}, false, false, std::nullopt},
      {{"kiv", feed}, false, true, std::nullopt},
      {{"kiv", feed, "http://127.0.0.1:8080/feed", "--quit-after-update"}, false, true,
       KivUpdateLaunchOptions{"http://127.0.0.1:8080/feed", true, false}},
      {{"kiv", feed, "https://localhost/feed"}, false, true, KivUpdateLaunchOptions{"https://localhost/feed", false, false}},
      {{"kiv", feed, "http://example.com/feed"}, false, true, std::nullopt},
      {{"kiv", feed, "ftp://127.0.0.1/feed"}, false, true, std::nullopt},
      {{"kiv", feed, "http://user:pw@127.0.0.1/feed"}, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KivUpdateLaunchOptions::make(c.arguments, c.baked, c.isolated), c.options) << c.arguments.back();
  }
}

TEST(StartupCapacities, FlagsOverrideTheBaseOneByOne) {
  const pairing::ReadBudgetCapacities base = pairing::ReadBudgetWire::productionCapacities;
  // Takes the arguments by value so it can put the program's name in front, where a real command
  // line has it.
  const auto with = [&](LaunchArguments arguments) {
    arguments.insert(arguments.begin(), "kiv");
    return overridingForTrial(base, arguments);
  };
  EXPECT_EQ(with({"--kiv-git-query-capacities", "0:5"}).gitIdle, 0);
  EXPECT_EQ(with({"--kiv-git-query-capacities", "0:5"}).gitTotal, 5);
  // A pair is taken whole or not at all, which is why both fields are compared with the base.
  // Refused are an idle count above the total (200 of 100), a total of zero, a third part, an
  // empty side and anything that is no number. "0:5" above shows that an idle count of zero is
  // fine.
  for (const char* bad : {"200:100", "0:0", "1:2:3", ":5", "5:", "x:1"}) {
    EXPECT_EQ(with({"--kiv-git-query-capacities", bad}).gitIdle, base.gitIdle) << bad;
    EXPECT_EQ(with({"--kiv-git-query-capacities", bad}).gitTotal, base.gitTotal) << bad;
  }
  // 255 is the largest value taken; 0 and 256 both give 16, so a value out of range is dropped and
  // not clamped to the nearest limit.
  EXPECT_EQ(with({"--kiv-git-queue-capacity", "0"}).gitQueue, 16);
  EXPECT_EQ(with({"--kiv-git-queue-capacity", "256"}).gitQueue, 16);
  EXPECT_EQ(with({"--kiv-git-queue-capacity", "255"}).gitQueue, 255);
  EXPECT_EQ(with({"--kiv-git-queue-capacity", "+20"}).gitQueue, 20);
  // The last occurrence has no value, so the result is 16 and the earlier 20 does not survive.
  EXPECT_EQ(with({"--kiv-git-queue-capacity", "20", "--kiv-git-queue-capacity"}).gitQueue, 16);
  // The next argument is a flag of its own and not a capacity, so the number stays at 8.
  const auto followed = with({"--kiv-model-prefetch-capacity", "--kiv-debug-logging"});
  EXPECT_EQ(followed.modelPrefetch, 8);
  EXPECT_EQ(with({"--kiv-model-query-capacities", "3:4"}).modelTotal, 4);
}

TEST(SecretsFolder, MadePrivateAndNarrowedWhenOpen) {
  TempDir dir;
  const fs::path fresh = dir.path / "keychain";
  // The result lists what had to be narrowed. A folder that was made just now is private from the
  // start, so the list is empty.
  EXPECT_TRUE(secureSecretsDirectory(fresh, nullptr).empty());
  EXPECT_EQ(permsOf(fresh), fs::perms::owner_all);
  const fs::path open = dir.path / "open";
  fs::create_directories(open / "varn-tolm.connector.happy");
  // The mode is set explicitly, because what create_directories leaves depends on the umask of the
  // process running the test.
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  // The stream is a temporary that closes at the end of the statement, so the file is there before
  // its mode is changed.
  std::ofstream(open / "varn-tolm.connector.happy" / "happy.secret") << "phrase";
  fs::permissions(open / "varn-tolm.connector.happy" / "happy.secret",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const auto narrowed = secureSecretsDirectory(open, nullptr);
  // The folder and the secret file make two. Whether the folder between them counts as well
  // depends on the umask, so the exact number is left open.
  EXPECT_GE(narrowed.size(), 2u);
  EXPECT_EQ(permsOf(open), fs::perms::owner_all);
  EXPECT_EQ(permsOf(open / "varn-tolm.connector.happy" / "happy.secret"), fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(dir.path / "file") << "x";
  // A plain file where the folder should be is an error to report, and it is not replaced.
  EXPECT_THROW(secureSecretsDirectory(dir.path / "file", nullptr), fs::filesystem_error);
}

// The launch makes the machine manifest deregistration signs: once, with a
// canonical id; one in force stays, and one that cannot be read is neither
// replaced nor a failure of the launch.
TEST(MachineManifest, MadeOnceAtLaunchAndNeverReplaced) {
  TempDir dir;
  // The parent folder does not exist yet, so the call below has to make it along with the file.
  const connector::MachineIdentityStore store((dir.path / ".varntolm" / "machine.json").string());
  const auto first = ensureMachineManifest(store, support::Date{8e8}, nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->machineID, support::toLowercase(first->machineID));
  EXPECT_EQ(permsOf(store.filePath()), fs::perms::owner_read | fs::perms::owner_write);
  // The date is a later one, yet the result equals the first. It must therefore have been read
  // back and not made anew. The load below confirms that the file holds the same manifest.
  EXPECT_EQ(ensureMachineManifest(store, support::Date{9e8}, nullptr), first);
  EXPECT_EQ(store.load(), first);

  const connector::MachineIdentityStore broken((dir.path / "broken" / "machine.json").string());
  fs::create_directories(dir.path / "broken");
  std::ofstream(broken.filePath()) << "not a manifest";
  observability::MemoryLogSink log(16);
  // An unreadable manifest gives none and one log line, and no exception. Its bytes are then
  // compared, because a new file would give the machine another id.
  EXPECT_FALSE(ensureMachineManifest(broken, support::Date{8e8}, &log));
  std::ifstream in(broken.filePath());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a manifest");
  ASSERT_EQ(log.snapshot().size(), 1u);
  EXPECT_NE(log.snapshot()[0].find("\"machineManifestUnavailable\""), std::string::npos);
}

TEST(BridgeAssemblyRules, DrilledEndpointsPortsAndNotes) {
  // The socket and the token file count as a pair; one without the other is treated as if neither
  // had been given.
  EXPECT_FALSE(BridgeAssembly::drillHappyEndpoints({"kiv", "--happy-socket", "/s"}));
  EXPECT_EQ(BridgeAssembly::drillHappyEndpoints({"kiv", "--happy-socket", "/s", "--happy-token-file", "/t"}),
            std::make_pair(std::string("/s"), std::string("/t")));
  // Ports outside 1 to 65535, text and an empty value are refused, while a leading "+" is
  // accepted.
  for (const char* bad : {"0", "70000", "port", "-1", ""}) {
    EXPECT_FALSE(BridgeAssembly::drillOpenCodePort({"kiv", "--opencode-port", bad})) << bad;
  }
  EXPECT_EQ(BridgeAssembly::drillOpenCodePort({"kiv", "--opencode-port", "+4099"}), 4099);

  boost::asio::io_context ioc;
  auto opencode = std::make_shared<identity::InMemoryCredentialStore>();
  const Texts texts = [](std::string_view key, std::vector<std::string> args) {
    std::string out(key);
    for (const auto& a : args) out += "|" + a;
    return out;
  };
  // The last part answers false for each path it is asked about, so the sockets count as missing
  // whatever runs on the machine. The herdr socket is given as a relative path on purpose: it is
  // passed over for the default one, as the next expectation shows.
  auto made = std::make_shared<BridgeAssembly>(BridgeAssembly::Parts{ioc.get_executor(), support::systemClock(),
                                                {"kiv", "--herdr-socket", "relative.sock", "--happy-socket", "/s",
                                                 "--happy-token-file", "/t"},
                                                texts, OpenCodeCredentialWriting([opencode] { return opencode; }),
                                                [](const std::string&) { return false; }});
  BridgeAssembly& assembly = *made;
  EXPECT_EQ(assembly.herdrSocketPath(), connector::DefaultDiscoverer::defaultHerdrSocketPath());
  EXPECT_EQ(assembly.happyMissingNote(), "companion.assembly.bridge.happy_missing|/s|/t");
  // Installed, but not healthy because it wants a password. The last argument of skipNote then
  // decides the advice: without a stored password the user is asked for one, with one the user
  // learns that it was rejected. With no status at all the general "unhealthy" note is used.
  const connector::EcosystemStatus authRequired{Ecosystem::opencode, connector::DiscoveryState::installed("auth-required 401"),
                                                false};
  EXPECT_EQ(assembly.skipNote(Ecosystem::opencode, {authRequired}, false),
            "companion.assembly.bridge.opencode_awaiting_password");
  EXPECT_EQ(assembly.skipNote(Ecosystem::opencode, {authRequired}, true), "companion.assembly.bridge.opencode_rejected");
  EXPECT_EQ(assembly.skipNote(Ecosystem::opencode, {}, true), "companion.assembly.bridge.opencode_unhealthy");

  // Missing sockets are skip notes, never errors.
  std::vector<std::string> notes;
  // paseo is admitted but not wanted, so it may leave neither a bridge nor a note. Should the
  // coroutine not finish within the poll below, the notes would stay empty and the comparison
  // after it would fail.
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
    std::set<Ecosystem> wanted{Ecosystem::happy, Ecosystem::herdr};
    std::vector<Ecosystem> admitted{Ecosystem::happy, Ecosystem::paseo, Ecosystem::herdr};
    auto bridges = co_await assembly.makeBridges(wanted, admitted, HostPageSignals{}, SyncLogger{}, VersionSkewSink{});
    EXPECT_TRUE(bridges.bridges.empty());
    notes = bridges.notes;
  });
  ioc.poll();
  EXPECT_EQ(notes, (std::vector<std::string>{"companion.assembly.bridge.happy_missing|/s|/t",
                                             "companion.assembly.bridge.herdr_missing|" +
                                                 connector::DefaultDiscoverer::defaultHerdrSocketPath()}));
}

TEST(BridgeAssemblyRules, HostPageWiringKeepsTheConnectionsOwnStateHandlerFirst) {
  auto host = host_testing::FakeTolmHost::make(domain::HostDescriptor{}, domain::TolmSnapshot{}, {}, {}, {});
  std::vector<std::string> order;
  // Set before the wiring, as the connection's own handler is in the program. Installing the host
  // page must wrap this handler and not replace it.
  host->setOnStateChange([&](domain::ConnectionState state) { order.push_back("own " + std::string(support::rawValue(state))); });
  HostPageSignals signals;
  signals.connection = [&](Ecosystem eco, domain::ConnectionState state) {
    order.push_back(std::string(support::rawValue(eco)) + " " + std::string(support::rawValue(state)));
  };
  BridgeAssembly::installHostPage(signals, Ecosystem::herdr, host);
  order.clear();  // the fake host answers a new handler with its state at once
  host->setState(domain::ConnectionState::connecting);
  EXPECT_EQ(order, (std::vector<std::string>{"own connecting", "herdr connecting"}));
  // Wiring with empty callbacks puts another layer over the earlier ones. Both of those must still
  // be called, once each and in the same order, when the state changes.
  BridgeAssembly::installHostPage(HostPageSignals{}, Ecosystem::herdr, host);  // absent callbacks are skipped
  order.clear();
  host->setState(domain::ConnectionState::online);
  EXPECT_EQ(order, (std::vector<std::string>{"own online", "herdr online"}));
}

class StaticDiscovery final : public connector::EcosystemDiscovering {
 public:
  support::Task<std::vector<connector::EcosystemStatus>> discover() const override { co_return statuses; }
  std::vector<connector::EcosystemStatus> statuses;
};

TEST(BridgeAssemblyRules, LaunchBridgesAreInstalledAdmittedAndNotSwitchedOff) {
  boost::asio::io_context ioc;
  TempDir dir;
  StaticDiscovery discovery;
  // Each ecosystem starts out installed and healthy, so what is missing from the result was ruled
  // out by one of the conditions set up next.
  for (Ecosystem eco : connector::allEcosystems) {
    discovery.statuses.push_back({eco, connector::DiscoveryState::installed("ok"), true});
  }
  // The index follows the order of allEcosystems, in which the loop above filled the list; a
  // change of that order needs a change here.
  discovery.statuses[1].state = connector::DiscoveryState::notInstalled();  // paseo
  auto preferences = connector::InstancePreferences::open(dir.path / "preferences.plist");
  preferences->setBridging(Ecosystem::herdr, false);
  std::set<Ecosystem> enabled;
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
    std::vector<Ecosystem> admitted{Ecosystem::happy, Ecosystem::paseo, Ecosystem::herdr};
    enabled = co_await BridgeAssembly::enabledCaps(discovery, *preferences, admitted);
  });
  ioc.poll();
  // paseo is not installed, herdr is switched off in the preferences, and what is not in the
  // admitted list is left out although it is installed. happy alone meets all three conditions.
  EXPECT_EQ(enabled, std::set<Ecosystem>{Ecosystem::happy});
}

TEST(CreationSourcing, PaseoProjectCreationVersions) {
  struct Case {
    const char* version;
    bool supported;
  };
  // The parts are compared as numbers: 0.11.10 is above 0.11.4, although as text it would sort
  // below. "0.12" shows that the third part may be absent, and "0.11" that this does not make it
  // equal to 0.11.4.
  for (const auto& c : {Case{"0.11.3", false}, Case{"0.11.4", true}, Case{"0.11.10", true}, Case{"0.12", true},
                        Case{"0.9.99", false}, Case{"1.0.0", true}, Case{"0.11", false}}) {
    EXPECT_EQ(PaseoCreationSourcing::versionAtLeast(c.version, PaseoCreationSourcing::projectCreationVersion), c.supported)
        << c.version;
  }
}

// --- quitting and the window opener -----------------------------------------------------------------

VARN_ENUM(QuitProbeError, stopFailed)

class ClosingListener final : public KivListener {
 public:
  bool enabled() const override { return isEnabled; }
  void attachEngine() override {}
  void startPairing() override {}
  bool hasPairedDeviceAccess() const override { return false; }
  support::Task<std::vector<connector::DeviceRecord>> pairedDevices() override { co_return std::vector<connector::DeviceRecord>{}; }
  support::Task<void> revokePairedDevice(connector::DeviceRecord device) override {
    (void)device;
    co_return;
  }
  support::Task<PairInvitation> invitation() override { co_return PairInvitation{}; }
  KivListenerReport status() const override { return {isEnabled ? "bound" : "disabled", std::nullopt}; }
  // Ends in one of three ways, by the flags: it throws, returns at once, or stays suspended. The
  // throw is checked first, so `fails` wins even while `closes` has its default. The count goes up
  // before all of them, so a failed or hanging stop is counted too.
  support::Task<void> stop() override {
    ++stops;
    if (fails) support::raise(QuitProbeError::stopFailed);
    if (closes) co_return;
    auto [stream, input] = support::makeAsyncStream<int>(support::StreamBuffering::unbounded());
    // The sending end is kept where the test can reach it, so that it can finish the stream at the
    // end and let the suspended stop go on.
    hold = input;
    co_await stream.next();  // never closes
  }
  bool isEnabled = true;
  bool closes = true;
  bool fails = false;
  int stops = 0;
  support::StreamContinuation<int> hold;
};

class MemorySink final : public observability::LogSink {
 public:
  void write(const observability::LogRecord& record) override { records.push_back(record); }
  // Nothing is buffered, so the completion is called straight away and a caller that waits for the
  // flush is not held up.
  void flush(observability::FlushCompletion done) override { done(); }
  std::vector<observability::LogRecord> records;
};

TEST(QuitSequence, WaitsForTheListenerAtMostFourSeconds) {
  struct Case {
    const char* name;
    bool listener;
    bool enabled;
    bool closes;
    std::optional<std::string> outcome;  // none: terminated at once
    bool fails = false;                  // the stop throws
  };
  // With no listener or a disabled one there is nothing to wait for, so the program ends at once
  // and logs nothing. The other three each leave one record with their outcome, and a stop that
  // throws still lets the program quit.
  for (const auto& c : {Case{"no listener", false, true, true, std::nullopt}, Case{"disabled", true, false, true, std::nullopt},
                        Case{"closes", true, true, true, "closed"}, Case{"hangs", true, true, false, "deadline"},
                        Case{"fails", true, true, true, "failed", true}}) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    auto clock = std::make_shared<support::ManualClock>();
    auto listener = std::make_shared<ClosingListener>();
    listener->isEnabled = c.enabled;
    listener->closes = c.closes;
    listener->fails = c.fails;
    auto sink = std::make_shared<MemorySink>();
    int terminations = 0;
    // The listener is fetched through a function, which may answer null; that is the "no listener"
    // case.
    auto quit = std::make_shared<QuitSequence>(
        ioc.get_executor(), clock, [&]() -> std::shared_ptr<KivListener> { return c.listener ? listener : nullptr; },
        [&] { ++terminations; }, sink);
    quit->requestQuit();
    quit->requestQuit();  // a second request changes nothing
    // Runs what is ready and does not wait. The limit is measured on the manual clock, so it
    // cannot pass by itself however slow the machine is.
    ioc.poll();
    if (!c.outcome) {
      EXPECT_EQ(terminations, 1);
      EXPECT_TRUE(sink->records.empty());
      continue;
    }
    if (!c.closes) {
      EXPECT_EQ(terminations, 0);
      // The limit is approached to the millisecond: nothing at 3999, the end at 4000. The restart
      // lets the io_context run again in case the poll before it found no work left and stopped
      // it.
      clock->advance(std::chrono::milliseconds(3999));
      ioc.restart();
      ioc.poll();
      EXPECT_EQ(terminations, 0);
      clock->advance(std::chrono::milliseconds(1));
      ioc.restart();
      ioc.poll();
    }
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(listener->stops, 1);
    ASSERT_EQ(sink->records.size(), 1u);
    EXPECT_EQ(sink->records[0].category, "iroh.host");
    EXPECT_EQ(sink->records[0].fields.at("outcome"), observability::public_(*c.outcome));
    // The "err" field is there if and only if the stop threw, and it holds the name of the error.
    EXPECT_EQ(sink->records[0].fields.contains("err"), c.fails);
    if (c.fails) {
      EXPECT_EQ(sink->records[0].fields.at("err"), observability::public_("stopFailed"));
    }
    // Now the events that come too late are let in: the hanging stop finishes after its deadline,
    // and in the other cases the clock goes past a deadline that no longer matters. Neither may
    // terminate the program a second time.
    listener->hold.finish();
    clock->advance(std::chrono::seconds(10));
    ioc.restart();
    ioc.poll();
    EXPECT_EQ(terminations, 1);
  }
}

TEST(WindowOpener, IdentifiersAndAnswers) {
  // Two identifiers lead to the pairing pane. The match is exact, so "Devices" with a capital
  // selects nothing and is repeated in the answer as it was asked.
  EXPECT_EQ(paneForWindowIdentifier("connection"), CompanionPane::pairing);
  EXPECT_EQ(paneForWindowIdentifier("main"), CompanionPane::pairing);
  EXPECT_EQ(paneForWindowIdentifier("devices"), CompanionPane::devices);
  EXPECT_EQ(paneForWindowIdentifier("advanced"), CompanionPane::advanced);
  EXPECT_FALSE(paneForWindowIdentifier("Devices"));
  EXPECT_FALSE(paneForWindowIdentifier(""));
  EXPECT_EQ(windowOpenerAnswer("connection"), "opened");
  EXPECT_EQ(windowOpenerAnswer("Devices"), "unknown window id: Devices");
  // The identifiers the control socket names are exactly those that select a pane.
  for (const std::string& identifier : windowIdentifiers()) EXPECT_TRUE(paneForWindowIdentifier(identifier)) << identifier;
  // The loop above would also pass for a list that had lost an entry, so the number is fixed here;
  // a new identifier has to be counted in.
  EXPECT_EQ(windowIdentifiers().size(), 5u);
}

// --- relay deregistration --------------------------------------------------------------------------

struct RelayFixture {
  // Declared before the server, which is built on it and has to be destroyed first.
  boost::asio::io_context ioc;
  TempDir dir;
  // A test sets this before its first call. The server's handler looks it up for each request, so
  // it can be replaced between calls; left empty, calling it would throw.
  std::function<net::testing::ScriptedReply(const net::testing::ServedRequest&)> answer;
  net::testing::HttpsTestServer server{ioc, [this](net::testing::ServedRequest request) -> support::Task<net::testing::ScriptedReply> {
                                co_return answer(request);
                              }};
  connector::SignKeyPair key = connector::RelayRegistration::generateSignKeyPair();
  // Read through a lambda when a deregistration asks for it. A test that resets it gets the case
  // of a machine without a manifest.
  std::optional<std::string> machineID = "machine-1";

  // The trust comes from the test server itself, so its certificate is accepted without being
  // known to the system. The lambdas point at the fixture, which therefore has to outlive the
  // call.
  RelayEnrollment::Parts parts() {
    return RelayEnrollment::Parts{ioc.get_executor(), support::systemClock(), server.trust(), [this] { return key; },
                                  [this] { return machineID; }};
  }
  // Runs one deregistration; answers its error, or none.
  std::optional<RelayEnrollmentError> deregister(std::string relay) {
    std::optional<RelayEnrollmentError> error;
    bool done = false;
    support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
      // An error of the enrollment is caught and handed back as a result, so that a test can look
      // at its kind, status and code.
      try {
        co_await RelayEnrollment::deregister(relay, parts());
      } catch (const RelayEnrollmentError& e) {
        error = e;
      }
      done = true;
    });
    // The server stays ready for connections, so run() would not return by itself. The loop runs
    // the context in slices of 20 milliseconds until the call is done. The 120 seconds are reached
    // only when something hangs, and then they fail the test instead of blocking it.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done && std::chrono::steady_clock::now() < bound) ioc.run_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(done);
    return error;
  }
  std::string relay() const { return "wss://127.0.0.1:" + std::to_string(server.port()); }
};

TEST(RelayAnswers, NonceReaderAndItsCorpus) {
  EXPECT_EQ(challengeNonce(R"({"nonce":"n-1"})"), "n-1");
  for (const char* bad : {R"({"nonce":""})", R"({"nonce":5})", R"({})", R"(["nonce"])", "not json", ""}) {
    EXPECT_FALSE(challengeNonce(bad)) << bad;
  }
  // This is well-formed JSON with a nonce that is text. The nonce alone has the greatest length
  // allowed for an answer, so together with the braces and the key the whole is too long and is
  // refused for its size.
  EXPECT_FALSE(challengeNonce("{\"nonce\":\"" + std::string(kMaxRelayAnswerBytes, 'n') + "\"}"));
  // The results do not matter here; the replay shows that the reader gets through each stored
  // input without crashing.
  support::testing::replayCorpus("app/shell/tests/corpus/relay_answers",
                                 [](support::ByteView bytes) {
                                   const std::string text = support::toString(bytes);
                                   (void)challengeNonce(text);
                                 },
                                 3);
}

TEST(RelayEnrollment, HttpBase) {
  // The scheme alone is exchanged, wss for https and ws for http; port and path stay. An address
  // that is already https is passed through.
  EXPECT_EQ(RelayEnrollment::httpBaseURL("wss://relay.example:8443/base"), "https://relay.example:8443/base");
  EXPECT_EQ(RelayEnrollment::httpBaseURL("ws://relay.example"), "http://relay.example");
  EXPECT_EQ(RelayEnrollment::httpBaseURL("https://relay.example"), "https://relay.example");
  EXPECT_FALSE(RelayEnrollment::httpBaseURL("ftp://relay.example"));
  EXPECT_FALSE(RelayEnrollment::httpBaseURL("not a url"));
}

TEST(RelayEnrollment, RefusedBeforeAnyRequestWhenInsecureMalformedOrWithoutManifest) {
  RelayFixture f;
  // Answers politely, so a request that should not have been sent would arrive and show up in the
  // server's list at the end.
  f.answer = [](const net::testing::ServedRequest&) { return net::testing::ScriptedReply{}; };
  // The server really listens on this port, so the refusal is due to the unencrypted scheme and
  // not to a failed connection.
  auto insecure = f.deregister("ws://127.0.0.1:" + std::to_string(f.server.port()));
  ASSERT_TRUE(insecure);
  EXPECT_EQ(insecure->kind, RelayEnrollmentErrorKind::insecureRelayURL);
  auto ftp = f.deregister("ftp://relay.example");
  ASSERT_TRUE(ftp);
  EXPECT_EQ(ftp->kind, RelayEnrollmentErrorKind::badRelayURL);
  f.machineID.reset();
  auto missing = f.deregister(f.relay());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, RelayEnrollmentErrorKind::deregisterRejected);
  // No HTTP exchange took place, so there is no status to report, and -1 marks that.
  EXPECT_EQ(missing->status, -1);
  EXPECT_EQ(missing->code, "machine_manifest_missing");
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(RelayEnrollment, SignedDeregistrationAndTheRelaysAnswers) {
  struct Case {
    const char* name;
    int challengeStatus;
    std::string challengeBody;
    // Zero means that the exchange ends with the challenge and no second request is expected.
    int deregisterStatus;
    std::string deregisterBody;
    std::optional<RelayEnrollmentErrorKind> error;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {"accepted", 200, R"({"nonce":"n-1"})", 204, "", std::nullopt, std::nullopt},
      {"device gone", 200, R"({"nonce":"n-1"})", 410, R"({"error":"device_gone","reason":"unknown connector"})",
       RelayEnrollmentErrorKind::deregisterRejected, "device_gone"},
      {"challenge refused", 404, R"({"error":"no_connector"})", 0, "", RelayEnrollmentErrorKind::challengeFailed,
       "no_connector"},
      {"empty nonce", 200, R"({"nonce":""})", 0, "", RelayEnrollmentErrorKind::badChallengeResponse, std::nullopt},
      {"nonce not text", 200, R"({"nonce":5})", 0, "", RelayEnrollmentErrorKind::badChallengeResponse, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayFixture f;
    f.answer = [&c](const net::testing::ServedRequest& request) {
      net::testing::ScriptedReply reply;
      // The challenge is the GET request and the deregistration the POST, so the method is enough
      // to tell which answer is due. An empty deregistration body adds no piece, as a 204 answer
      // carries none.
      if (request.method == "GET") {
        reply.status = c.challengeStatus;
        reply.pieces = {c.challengeBody};
      } else {
        reply.status = c.deregisterStatus;
        if (!c.deregisterBody.empty()) reply.pieces = {c.deregisterBody};
      }
      reply.headers = {{"Content-Type", "application/json"}};
      return reply;
    };
    const auto error = f.deregister(f.relay());
    EXPECT_EQ(error.has_value(), c.error.has_value());
    if (error) {
      EXPECT_EQ(error->kind, *c.error);
      // The relay's "error" text becomes the code. A challenge that arrived but could not be used
      // has no such text, so the code stays empty.
      EXPECT_EQ(error->code, c.code);
    }
    const auto& requests = f.server.requests();
    // Asserted before the first element is read.
    ASSERT_FALSE(requests.empty());
    const std::string connectorID = connector::RelayRegistration::connectorID(f.key.privateKeyJWK);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/challenge/" + connectorID);
    if (c.deregisterStatus != 0) {
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].method, "POST");
      EXPECT_EQ(requests[1].target, "/connector/deregister");
      const support::Json body = support::parseJson(requests[1].body);
      EXPECT_EQ(body["connectorID"], connectorID);
      EXPECT_EQ(body["pubKey"], f.key.publicKeyB64);
      EXPECT_EQ(body["machineID"], "machine-1");
      // The nonce "n-1" came with the challenge and is not sent back by itself, so the signature
      // is what ties the request to it. Signing the same values again has to give the same text,
      // which this comparison relies on.
      EXPECT_EQ(body["sig"], connector::RelayRegistration::signDeregister(connectorID, f.key.publicKeyB64, "machine-1",
                                                                         "n-1", f.key.privateKeyJWK));
    }
  }
}


// 46.116: herdr's panes for the devices; each call its own client, closed
// after its one request whether it succeeded or not.
TEST(HerdrPanes, EachCallOpensAndClosesItsOwnClient) {
  boost::asio::io_context ioc;
  herdr::testing::ScriptedHerdr herdr(ioc);
  herdr.setAgents({R"({"terminal_id":"a1","pane_id":"p1","title":"One","agent_status":"idle"})"});
  herdr.setPaneText("p1", "last line");
  HerdrPaneServer server(ioc.get_executor(), support::systemClock(), herdr.socketPath());
  // Runs one call and hands back the exception it ended with, or null when it succeeded.
  // EXPECT_FALSE(run(...)) below therefore means that the call went through.
  const auto run = [&](auto task) {
    bool done = false;
    std::exception_ptr failure;
    support::spawn(ioc.get_executor(), [&, task = std::move(task)]() mutable -> support::Task<void> {
      try {
        co_await task();
      } catch (...) {
        failure = std::current_exception();
      }
      done = true;
    });
    // The end of the call alone is not enough: the server sees a closed connection a little later,
    // and the count of open ones would be read too early.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Until the call's close reaches herdr too.
    while ((!done || herdr.openConnections() != 0) && std::chrono::steady_clock::now() < bound) {
      ioc.run_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(done);
    return failure;
  };
  std::vector<domain::HerdrPaneListing> panes;
  EXPECT_FALSE(run([&]() -> support::Task<void> { panes = co_await server.listPanes(); }));
  // A listing holds the terminal's id, the title and the pane's id, in this order.
  EXPECT_EQ(panes, (std::vector<domain::HerdrPaneListing>{{"a1", "One", "p1"}}));
  EXPECT_EQ(herdr.openConnections(), 0u);
  std::string text;
  EXPECT_FALSE(run([&]() -> support::Task<void> { text = co_await server.readPane("p1", 20); }));
  EXPECT_EQ(text, "last line");
  EXPECT_FALSE(run([&]() -> support::Task<void> { co_await server.sendText("p1", "ls\n"); }));
  EXPECT_EQ(herdr.typed(), (std::vector<std::pair<std::string, std::string>>{{"p1", "ls\n"}}));
  EXPECT_EQ(herdr.openConnections(), 0u);
  // From here on each request is answered with an error, which has to reach the caller as an
  // exception.
  herdr.setHandler([](const herdr::testing::HerdrRequest&) -> std::optional<std::string> {
    return R"({"error":{"code":-32000,"message":"no such pane"}})";
  });
  EXPECT_TRUE(run([&]() -> support::Task<void> { text = co_await server.readPane("p9", 20); }));
  EXPECT_EQ(herdr.openConnections(), 0u);  // closed after the failure too
  // No socket exists at this path, so the connection fails, and the caller must learn of it by an
  // exception and not by an empty list.
  HerdrPaneServer absent(ioc.get_executor(), support::systemClock(), herdr.socketPath() + ".absent");
  EXPECT_TRUE(run([&]() -> support::Task<void> { panes = co_await absent.listPanes(); }));
}

// herdr on its socket and opencode after its probe become bridges; opencode
// with a password it needs and has not, or refuses, is a note. Time stands
// still: the probe's half-second limit is the clock's, never the machine's.
TEST(BridgeAssemblyRules, HerdrAndOpencodeBridgesFromTheirServers) {
  boost::asio::io_context ioc;
  const auto clock = std::make_shared<support::ManualClock>(support::Date{1000});
  herdr::testing::ScriptedHerdr herdr(ioc);
  opencode::testing::ScriptedOpenCodeServer server(ioc);
  server.actAsV1();
  auto stored = std::make_shared<identity::InMemoryCredentialStore>();
  const Texts texts = [](std::string_view key, std::vector<std::string>) { return std::string(key); };
  auto assembly = std::make_shared<BridgeAssembly>(BridgeAssembly::Parts{
      ioc.get_executor(), clock,
      {"kiv", "--herdr-socket", herdr.socketPath(), "--opencode-port", std::to_string(server.port())}, texts,
      OpenCodeCredentialWriting([stored] { return stored; }), nullptr});
  // Assembles one bridge and waits for the result, as run() would not return while the scripted
  // servers keep listening. This bound is measured on the real clock, since the manual one stands
  // still. If it runs out, a note "none" is returned, so the lines after it have a value to look
  // at.
  const auto assemble = [&](Ecosystem eco) {
    std::optional<BridgeOutcome> outcome;
    support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
      outcome = co_await assembly->assemble(eco, HostPageSignals{}, SyncLogger{}, VersionSkewSink{});
    });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!outcome && std::chrono::steady_clock::now() < bound) ioc.run_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(outcome);
    return outcome.value_or(BridgeOutcome{std::string("none")});
  };
  // Stops the bridge held in an outcome and waits until that is done, so that none is left running
  // when the next one is built. For a note there is nothing to stop. The coroutine has its own
  // copy of the bridge pointer.
  const auto stop = [&](const BridgeOutcome& outcome) {
    const auto* built = std::get_if<AssembledBridge>(&outcome.value);
    if (!built) return;
    bool stopped = false;
    support::spawn(ioc.get_executor(), [&, bridge = built->bridge]() -> support::Task<void> {
      co_await bridge->stop();
      stopped = true;
    });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!stopped && std::chrono::steady_clock::now() < bound) ioc.run_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(stopped);
  };
  const auto note = [](const BridgeOutcome& outcome) {
    const auto* text = std::get_if<std::string>(&outcome.value);
    return text ? *text : std::string("a bridge");
  };

  const BridgeOutcome herdrBridge = assemble(Ecosystem::herdr);
  ASSERT_TRUE(std::holds_alternative<AssembledBridge>(herdrBridge.value)) << note(herdrBridge);
  EXPECT_TRUE(std::get<AssembledBridge>(herdrBridge.value).bridge);
  stop(herdrBridge);

  const BridgeOutcome openBridge = assemble(Ecosystem::opencode);
  ASSERT_TRUE(std::holds_alternative<AssembledBridge>(openBridge.value)) << note(openBridge);
  EXPECT_TRUE(std::get<AssembledBridge>(openBridge.value).creationSource);
  stop(openBridge);

  // The same server is now tried three times: with no stored password, with a wrong one and with
  // the right one. The two failures must give different notes, because the user has something
  // different to do in each case.
  server.requirePassword("opencode", "pw");
  EXPECT_EQ(note(assemble(Ecosystem::opencode)), "companion.assembly.bridge.opencode_awaiting_password");
  // Writes into the same store that the assembly reads. A password saved here counts at the next
  // assembly, without building the assembly anew.
  const OpenCodeCredentialWriting writer([stored] { return stored; });
  writer.save("wrong");
  EXPECT_EQ(note(assemble(Ecosystem::opencode)), "companion.assembly.bridge.opencode_rejected");
  writer.save("pw");
  const BridgeOutcome withPassword = assemble(Ecosystem::opencode);
  EXPECT_TRUE(std::holds_alternative<AssembledBridge>(withPassword.value)) << note(withPassword);
  stop(withPassword);
}

// 46.110: the initial height, once per window.
TEST(WindowSizing, ATallWindowComesBackToTheDefaultHeightOnce) {
  InitialWindowHeight tall;
  EXPECT_EQ(tall.windowBecameActive(1000, false), 600.0);
  EXPECT_EQ(tall.windowBecameActive(1200, false), std::nullopt);  // made taller by the user later
  // 800 is still within the limit and the window is left alone. That first look uses up the one
  // chance all the same, so the later 1000 is not changed either.
  InitialWindowHeight edge;
  EXPECT_EQ(edge.windowBecameActive(800, false), std::nullopt);
  EXPECT_EQ(edge.windowBecameActive(1000, false), std::nullopt);
  // A window in full screen is not resized, and this look counts as the one chance too.
  InitialWindowHeight fullScreen;
  EXPECT_EQ(fullScreen.windowBecameActive(1400, true), std::nullopt);
  EXPECT_EQ(fullScreen.windowBecameActive(1000, false), std::nullopt);  // after leaving full screen
  // 801 is just above the limit. The answer is the height given to the constructor, while the
  // limit itself does not move with it.
  InitialWindowHeight other(500);
  EXPECT_EQ(other.windowBecameActive(801, false), 500.0);
}

}  // namespace shell_test
