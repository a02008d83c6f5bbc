// The real varn-kiv program, started offscreen with a temporary instance
// directory and its own home: its exit modes byte for byte, start-up, the
// single-instance guard and a clean quit. Waits are bounded by wall time and
// only catch hangs: each ends as soon as the awaited state is reached.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/launch_arguments.h"
#include "app/shell/tests/program_process.h"

namespace program_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace varn::app::program_process;

Child start(const TempHome& home, const std::vector<std::string>& arguments, const char* platform = "offscreen") {
  Child child = varn::app::program_process::start(VARN_KIV_PROGRAM, VARN_UI_BUNDLE_PATH, home, arguments, platform);
  EXPECT_GE(child.pid, 0);
  return child;
}

#ifndef VARN_KIV_WINDOW_TESTS
TEST(VarnKivProgram, ExitModesWriteTheirLineAndStatus) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--kiv-instance-directory"}, "invalidInstanceDirectory\n", 1},
      {{"--kiv-instance-directory", "relative"}, "invalidInstanceDirectory\n", 1},
      // An empty record on standard input is refused before any keychain is asked.
      {{"--kiv-install-listener-identity"}, "invalidConfiguration\n", 1},
  };
  for (const auto& c : cases) {
    TempHome home;
    Child child = start(home, c.arguments);
    const std::string err = readAll(child.stderrFd);
    EXPECT_EQ(wait(child, 60s), c.status) << c.arguments.back();
    EXPECT_EQ(err, c.line);
    EXPECT_FALSE(fs::exists(home.path / "state" / "VarnTolm"));  // nothing was started
  }
}

TEST(VarnKivProgram, ComesUpKeepsASecondInstanceOutAndQuitsCleanly) {
  TempHome home;
  const fs::path instance = home.path / "instance";
  Child first = start(home, {"--kiv-instance-directory", instance.string()});
  ASSERT_TRUE(waitUntil([&] { return varn::app::anotherInstanceOwns(instance / "connector.sock"); }, 120s));
  EXPECT_TRUE(waitUntil([&] { return logText(instance / "Logs").find("\"companionReady\"") != std::string::npos; }, 60s));

  EXPECT_EQ(fs::status(instance).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(instance / "keychain").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(instance / "connector.sock").permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  // The key store's files (the push signing key at least): folders 0700, files 0600.
  std::size_t keyFiles = 0;
  for (const auto& entry : fs::recursive_directory_iterator(instance / "keychain")) {
    const fs::perms mode = entry.symlink_status().permissions() & fs::perms::all;
    if (entry.is_directory()) {
      EXPECT_EQ(mode, fs::perms::owner_all) << entry.path();
    } else {
      ++keyFiles;
      EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write) << entry.path();
    }
  }
  EXPECT_GE(keyFiles, 1u);

  // Without a listener identity the Kiv listener's start fails: the control
  // socket says pairing is unavailable instead of offering a code.
  ASSERT_TRUE(waitUntil(
      [&] { return logText(instance / "Logs").find("\"pairingListenerFailed\"") != std::string::npos; }, 60s));
  EXPECT_EQ(controlRequest(instance / "connector.sock", {{"v", 1}, {"action", "pair"}}).response["code"],
            "pairingUnavailable");

  Child second = start(home, {"--kiv-instance-directory", instance.string()});
  const std::string secondErr = readAll(second.stderrFd);
  EXPECT_EQ(wait(second, 60s), 0);
  EXPECT_EQ(secondErr, std::string(varn::app::singleInstanceLine) + "\n");

  ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
  EXPECT_EQ(wait(first, 30s), 0);
  const std::string firstErr = readAll(first.stderrFd);
  EXPECT_EQ(firstErr.find("ERROR: AddressSanitizer"), std::string::npos) << firstErr;
  EXPECT_FALSE(fs::exists(instance / "connector.sock"));
  const std::string logs = logText(instance / "Logs");
  EXPECT_NE(logs.find("\"companionQuit\""), std::string::npos);
  EXPECT_NE(logs.find("\"ecosystemProbe\""), std::string::npos);
}

// A listener identity for the build's pairing control service and peer relay.
constexpr const char* listenerIdentity =
    R"({"control":"https://)" VARN_KIV_CONTROL_HOST R"(","controlSigningKey":"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=",)"
    R"("secret":"CQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQk=",)"
    R"("kivToken":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("relay":"https://)" VARN_KIV_RELAY_HOST R"("})";

// A local tool's session with the running companion over its control socket:
// status, doctor (also exported), a pairing request, the device list, a
// revocation, the semantic state with the shell's part, then a quit through
// the quit sequence (the bound Kiv listener stopped first).
TEST(VarnKivProgram, AnswersItsControlSocketAndQuitsThroughTheQuitSequence) {
  TempHome home;
  const fs::path instance = home.path / "instance";
  const fs::path socket = instance / "connector.sock";
  const fs::path identity = home.path / "listener-identity.json";
  {
    std::ofstream(identity) << listenerIdentity;
  }
  fs::permissions(identity, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  Child child = start(home, {"--kiv-instance-directory", instance.string(), "--kiv-listener-identity-file",
                             identity.string()});
  ControlAnswer status;
  ASSERT_TRUE(waitUntil(
      [&] {
        status = controlRequest(socket, {{"v", 1}, {"action", "status"}});
        return status.answered;
      },
      120s));
  EXPECT_EQ(status.response["ok"], true) << status.response.dump();
  EXPECT_TRUE(status.payload.contains("engineState")) << status.payload.dump();
  EXPECT_EQ(status.payload["protocolVersion"], 1);

  const fs::path exported = home.path / "doctor.json";
  const ControlAnswer doctor = controlRequest(socket, {{"v", 1}, {"action", "doctor"}, {"export", exported.string()}});
  EXPECT_EQ(doctor.response["ok"], true) << doctor.response.dump();
  EXPECT_EQ(doctor.payload["devices"], 0);
  EXPECT_TRUE(doctor.payload.contains("identity")) << doctor.payload.dump();
  ASSERT_TRUE(fs::exists(exported));
  EXPECT_EQ(fs::status(exported).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The Kiv listener binds with the identity named at launch; the pairing
  // control service (a host of the build) is not reachable from here, so a
  // pairing code cannot be issued, and no phone is paired.
  ASSERT_TRUE(
      waitUntil([&] { return logText(instance / "Logs").find("\"kivListenerBound\"") != std::string::npos; }, 60s));
  const ControlAnswer pair = controlRequest(socket, {{"v", 1}, {"action", "pair"}});
  EXPECT_EQ(pair.response["ok"], false) << pair.response.dump();
  EXPECT_EQ(pair.response["code"], "pairingUnavailable") << pair.response.dump();
  const ControlAnswer devices = controlRequest(socket, {{"v", 1}, {"action", "devicesList"}});
  EXPECT_EQ(devices.response["ok"], true) << devices.response.dump();
  EXPECT_TRUE(devices.payload["devices"].empty()) << devices.payload.dump();
  const ControlAnswer revoke = controlRequest(socket, {{"v", 1}, {"action", "devicesRevoke"}, {"id", "0123456789abcdef"}});
  EXPECT_EQ(revoke.response["ok"], false) << revoke.response.dump();
  EXPECT_EQ(revoke.response["code"], "target_not_found") << revoke.response.dump();

  // The shell's state reaches the socket's semantic state.
  const ControlAnswer semantic = controlRequest(socket, {{"v", 1}, {"action", "semanticState"}});
  EXPECT_EQ(semantic.response["ok"], true) << semantic.response.dump();
  EXPECT_TRUE(semantic.payload["shell"].is_object()) << semantic.payload.dump();

  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(wait(child, 30s), 0);
  const std::string err = readAll(child.stderrFd);
  EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_NE(logText(instance / "Logs").find("\"kivQuitRelayFinished\""), std::string::npos);
}

// A listener identity file named by a relative path fails the listener's
// start, not the companion's.
TEST(VarnKivProgram, ARelativeListenerIdentityFileFailsOnlyTheListener) {
  TempHome home;
  const fs::path instance = home.path / "instance";
  Child child = start(home, {"--kiv-instance-directory", instance.string(), "--kiv-listener-identity-file",
                             "identity.json"});
  ASSERT_TRUE(waitUntil([&] { return logText(instance / "Logs").find("\"companionReady\"") != std::string::npos; }, 120s));
  EXPECT_TRUE(waitUntil(
      [&] { return logText(instance / "Logs").find("\"pairingListenerFailed\"") != std::string::npos; }, 60s));
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(wait(child, 30s), 0);
  (void)readAll(child.stderrFd);
}

// The program, and its loopback twin that the pairing test runs (the same
// parts, only the hosts differ).
TEST(VarnKivProgram, LinksNoTestLibraryAndNoFake) {
  for (const char* path : {VARN_KIV_PROGRAM, VARN_KIV_LOOPBACK_PROGRAM}) {
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string program = bytes.str();
    for (const char* marker : {"gtest_filter", "GTEST_", "HttpsTestServer", "ScriptedPaseoDaemon", "HappyMockDaemon",
                               "FakeTolmHost", "TestRelay", "model_fakes", "engine_fakes", "ScriptedHerdr",
                               "ScriptedOpenCodeServer", "FakePeerEngine", "SessionRig", "ControlKeys"}) {
      EXPECT_EQ(program.find(marker), std::string::npos) << path << ": " << marker;
    }
  }
}

TEST(VarnKivProgram, NothingOutsideTheApplicationIncludesIt) {
  const char* source = std::getenv("VARN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    const auto relative = fs::relative(entry.path(), source).string();
    // The application and the benchmarks (which measure any library) may.
    if (relative.starts_with("app/") || relative.starts_with("bench/") || relative.starts_with("build") ||
        relative.starts_with(".")) {
      continue;
    }
    const auto extension = entry.path().extension();
    if (extension != ".h" && extension != ".cpp") continue;
    std::ifstream file(entry.path());
    std::string line;
    while (std::getline(file, line)) {
      EXPECT_FALSE(line.starts_with("#include \"app/")) << relative;
    }
  }
}

#else
// Under Xvfb (the window tests' launcher): the window with its panes comes
// up without a QML error and the process quits cleanly.
TEST(VarnKivWindow, ShowsThePanesWithoutQmlErrorsAndQuits) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (runs under scripts/with-xvfb)";
  TempHome home;
  const fs::path instance = home.path / "instance";
  Child child = start(home, {"--kiv-instance-directory", instance.string()}, "xcb");
  ASSERT_TRUE(waitUntil([&] { return logText(instance / "Logs").find("\"companionReady\"") != std::string::npos; }, 120s));
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(wait(child, 30s), 0);
  const std::string err = readAll(child.stderrFd);
  EXPECT_EQ(err.find("qrc:/"), std::string::npos) << err;
  EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
}
#endif

}  // namespace program_test
