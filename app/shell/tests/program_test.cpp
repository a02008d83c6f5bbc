// The real varn-kiv program, started offscreen with a temporary instance
// directory and its own home: its exit modes byte for byte, start-up, the
// single-instance guard and a clean quit; and (VARN_KIV_PAIRING_TESTS) its
// loopback twin with a phone paired over a real peer link. Waits are bounded
// by wall time and only catch hangs: each ends as soon as the awaited state
// is reached.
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

#ifdef VARN_KIV_PAIRING_TESTS
#include <future>
#include <iostream>

#include "bridges/paseo/testing/scripted_paseo_daemon.h"
#include "history-images/history_image_assets.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-client/projects_client.h"
#include "peer-client/tolm_pairing_session.h"
#include "peer-listener/testing/listener_test_support.h"
#include "peer-protocol/message_send_messages.h"
#include "pairing/push_control_wire.h"
#include "peer-protocol/pairing_records.h"
#include "peer-protocol/session_messages.h"
#include "support/clock.h"
#include "support/json_codec.h"
#include "support/json_fwd.h"
#endif

namespace program_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace varn::app::program_process;

#ifdef VARN_KIV_PROGRAM
// SIGTERM (or SIGINT, a terminal's Ctrl+C) quits through the quit sequence
// with status 0; answers what the program wrote to standard error.
std::string quitBySignal(Child& child, int signal = SIGTERM) {
  EXPECT_EQ(::kill(child.pid, signal), 0);
  EXPECT_EQ(wait(child, 120s), 0);
  return readAll(child.stderrFd);
}

Child start(const TempHome& home, const std::vector<std::string>& arguments, const char* platform = "offscreen") {
  Child child = varn::app::program_process::start(VARN_KIV_PROGRAM, VARN_UI_BUNDLE_PATH, home, arguments, platform);
  EXPECT_GE(child.pid, 0);
  return child;
}
#endif

#if defined(VARN_KIV_PAIRING_TESTS)
// A phone paired with the loopback program (varn-kiv with a pairing control
// service and a peer relay on localhost), in a network namespace of the
// test's own (scripts/in-sandbox-ns) where the test serves the control service
// on port 443 and runs the relay on 8443, the two ports an identity may name.
// The program trusts their certificates through SSL_CERT_FILE. The test's
// io_context serves the control service and runs the phone; a control socket
// request, which the program may answer only after asking the control
// service, is sent from a thread of its own while the io_context runs.

using varn::peer_bindings::testing::await;
using varn::peer_bindings::testing::awaitError;
using varn::peer_bindings::testing::runUntil;
using varn::peer_listener::testing::SessionRig;
using varn::support::Json;

// One io_context for the program: the peer library releases handlers on its
// own thread after a test has ended.
boost::asio::io_context& pairingIo() {
  static auto* io = new boost::asio::io_context;
  return *io;
}

// A program that does not answer in time is killed, which ends the request.
ControlAnswer askServing(boost::asio::io_context& io, const fs::path& socket, const nlohmann::json& request,
                         const Child& child) {
  auto answer = std::async(std::launch::async, [socket, request] { return controlRequest(socket, request); });
  const bool answered = runUntil(io, [&] { return answer.wait_for(0s) == std::future_status::ready; }, 120s);
  EXPECT_TRUE(answered) << request.dump();
  if (!answered) ::kill(child.pid, SIGKILL);
  return answer.get();
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A log line of the program with `event` and `text` in it.
bool logged(const fs::path& instance, const std::string& event, const std::string& text = "") {
  std::istringstream lines(logText(instance / "Logs"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("\"" + event + "\"") != std::string::npos && line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The loopback program with a listener identity for the rig's control
// service and the relay, the scripted Paseo daemon on Paseo's own port; a
// phone paired with it through the control socket's "pair".
class VarnKivPairing : public ::testing::Test {
 protected:
  // Started with a listener identity file (the product's enrolment done
  // elsewhere), unless the program enrols itself with the control service.
  virtual bool enrolsItself() const { return false; }

  void SetUp() override {
    scriptPaseo();
    rig.pairingNow = now;
    rig.pairingRelay = "https://localhost:8443";
    rig.servePairingRoutes();
    if (enrolsItself()) serveEnrolment();
    const fs::path trust = home.path / "trust.pem";
    std::ofstream(trust) << rig.server->identity().certificatePem << fileText(relay.certificateFile());
    std::vector<std::string> arguments = {"--kiv-instance-directory", instance.string()};
    // No session bus: a keyring asked for anything fails at once.
    std::vector<std::string> environment = {"SSL_CERT_FILE=" + trust.string(),
                                            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
    if (!enrolsItself()) {
      const fs::path identity = home.path / "listener-identity.json";
      const nlohmann::json record = {{"control", "https://localhost"},
                                     {"controlSigningKey", varn::support::base64Encode(rig.keys.publicKey)},
                                     {"secret", varn::support::base64Encode(rig.mac.secret)},
                                     {"kivToken", std::string(64, 'a')},
                                     {"relay", rig.pairingRelay}};
      std::ofstream(identity) << record.dump();
      fs::permissions(identity, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
      arguments.insert(arguments.end(), {"--kiv-listener-identity-file", identity.string()});
    }
    child = varn::app::program_process::start(VARN_KIV_LOOPBACK_PROGRAM, VARN_UI_BUNDLE_PATH, home, arguments,
                                              "offscreen", environment);
    ASSERT_GE(child.pid, 0);
    ASSERT_TRUE(runUntil(
        io,
        [&] {
          return logged(instance, "kivListenerBound") &&
                 controlRequest(socket, {{"v", 1}, {"action", "status"}}).answered;
        },
        120s));
  }

  void TearDown() override {
    for (auto& client : clients) await(io, client.close());
    if (child.pid > 0 && ::waitpid(child.pid, nullptr, WNOHANG) == 0) {  // a failed assertion left it running
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, nullptr, 0);
    }
    // The program's log says what it did when a step failed.
    if (HasFailure()) std::cerr << logText(instance / "Logs");
    rig.server.reset();
    paseo.reset();
    EXPECT_TRUE(varn::peer_bindings::testing::drain(io));
  }

  // The daemon's side, set before the program starts: agent "a1" in the
  // workspace "/w/p" with two timeline entries; messages accepted.
  void scriptPaseo() {
    using varn::paseo::testing::daemon_messages::agent;
    using varn::paseo::testing::daemon_messages::textEntry;
    paseo->setAgents({agent("a1")});
    paseo->setTimeline("a1", "e1",
                       {textEntry(1, "user_message", "first question"),
                        textEntry(2, "assistant_message", "first answer")});
    paseo->respond("fetch_workspaces_request", [](const Json& request) -> std::vector<Json> {
      const Json entry{{"projectId", "p1"}, {"projectRootPath", "/w/p"}, {"projectDisplayName", "P"}};
      const Json payload{{"requestId", request["requestId"]},
                         {"entries", Json::array({entry})},
                         {"pageInfo", {{"hasMore", false}}}};
      return {Json{{"type", "fetch_workspaces_response"}, {"payload", payload}}};
    });
    paseo->respond("send_agent_message_request", [](const Json& request) -> std::vector<Json> {
      const Json payload{{"requestId", request["requestId"]}, {"agentId", request["agentId"]}, {"accepted", true}};
      return {Json{{"type", "send_agent_message_response"}, {"payload", payload}}};
    });
  }

  // The control service's side of a computer enrolling itself: its endpoint
  // (named in the challenge request) becomes the rig's Mac, whose invitations
  // and credentials the phone then gets; the enrolment answers the rig's
  // signing key and relay.
  void serveEnrolment() {
    rig.handler = [this](varn::net::testing::ServedRequest request) -> varn::support::Task<varn::net::testing::ScriptedReply> {
      if (request.target == "/pairing/v1/kiv/challenge") {
        rig.mac.id = varn::support::parseJson(request.body)["kiv"].get<std::string>();
        ++enrolments;
        co_return SessionRig::json(200, R"({"nonce":")" + std::string(64, 'a') + R"(","expires":)" +
                                            std::to_string(now + 300) + R"(,"proof":")" + std::string(128, 'b') + R"("})");
      }
      if (request.target == "/pairing/v1/kiv/enroll") {
        co_return SessionRig::json(200, R"({"signingKey":")" + varn::peer_protocol::pairingHex(rig.keys.publicKey) +
                                            R"(","relay":")" + rig.pairingRelay + R"("})");
      }
      co_return co_await rig.pairingRoutes(std::move(request));
    };
  }

  ControlAnswer ask(const nlohmann::json& request) { return askServing(io, socket, request, child); }

  // A local tool asks for a pairing code; `phone` scans its QR text, claims
  // the invitation at the control service and confirms the pairing with the
  // program over the relay.
  varn::peer_client::ProjectsClient pair(const varn::peer_listener::testing::Identity& phone) {
    const ControlAnswer code = ask({{"v", 1}, {"action", "pair"}});
    EXPECT_EQ(code.response["ok"], true) << code.response.dump();
    const std::string qr = code.payload["payload"].get<std::string>();
    EXPECT_TRUE(qr.starts_with("varn-iroh://pair?ticket=")) << qr;
    EXPECT_EQ(code.payload["expiresAt"], now + 600);
    const auto invite = varn::peer_protocol::IrohPairingInvite::scanned(qr, static_cast<double>(now));
    const varn::peer_client::TolmPairingSession pairing(
        rig.control(), io.get_executor(),
        {varn::support::systemClock(), nullptr, std::make_shared<varn::history_images::IrohHistoryImageDownloads>()});
    const auto pending = await(io, pairing.claim(invite, phone.secret, std::string(32, '5')));
    EXPECT_EQ(pending.kiv, rig.mac.id);
    clients.push_back(await(io, pairing.confirm(pending, phone.secret, true)));
    return clients.back();
  }

  // SIGTERM quits through the quit sequence: the listener closes before its
  // 4 s deadline.
  void quit() {
    ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    EXPECT_EQ(wait(child, 120s), 0);
    const std::string err = readAll(child.stderrFd);
    EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
    EXPECT_TRUE(logged(instance, "kivQuitRelayFinished", "\"closed\"")) << logText(instance / "Logs");
  }

  boost::asio::io_context& io = pairingIo();
  varn::peer_bindings::testing::RelayProcess relay{"127.0.0.1:8443"};
  SessionRig rig{io, 443};
  std::optional<varn::paseo::testing::ScriptedPaseoDaemon> paseo{std::in_place, io, 6767};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  TempHome home;
  const fs::path instance = home.path / "instance";
  const fs::path socket = instance / "connector.sock";
  Child child;
  std::vector<varn::peer_client::ProjectsClient> clients;
  int enrolments = 0;
};

// The build's push worker (here the rig's host too): a phone's push
// registration is taken, and when the Paseo agent's turn completes the
// program posts the signed event to the worker for the registered phone.
TEST_F(VarnKivPairing, APhonesPushRegistrationIsServedThroughTheBuildsPushWorker) {
  std::vector<varn::support::Json> posted;
  rig.handler = [this, &posted](varn::net::testing::ServedRequest request)
      -> varn::support::Task<varn::net::testing::ScriptedReply> {
    if (request.target == "/push/event") {
      posted.push_back(varn::support::parseJson(request.body));
      co_return SessionRig::json(200, R"({"result":"sent"})");
    }
    co_return co_await rig.pairingRoutes(std::move(request));
  };
  ASSERT_TRUE(runUntil(io, [&] { return logged(instance, "ecosystemProbe", "paseo healthy"); }, 120s))
      << logText(instance / "Logs");
  const varn::peer_listener::testing::Identity phone;
  const varn::peer_client::ProjectsClient client = pair(phone);
  const std::optional<varn::support::Uuid> attempt;
  (void)await(io, client.projects("paseo", attempt));  // the Paseo host is bridged and followed

  const varn::pairing::PushControlWire::Request registration(varn::pairing::PushControlWire::Action::registration, 3,
                                                             "Y2FwYWJpbGl0eQ==", "show");
  const std::string reply = varn::support::toString(await(
      io, client.pushControl(varn::peer_protocol::PushControlRPC(varn::support::toBytes(
                                 varn::support::encodeJson(registration).dump())),
                             15'000)));
  EXPECT_EQ(varn::support::parseJson(reply)["outcome"], "committed") << reply;

  const varn::support::Json completed{
      {"type", "agent_stream"},
      {"payload",
       {{"agentId", "a1"}, {"epoch", "e1"}, {"seq", 3}, {"event", {{"type", "turn_completed"}, {"turnId", "t1"}}}}}};
  paseo->push(completed);
  ASSERT_TRUE(runUntil(io, [&] { return !posted.empty(); }, 120s)) << logText(instance / "Logs");
  EXPECT_EQ(posted[0]["kind"], "completed") << posted[0].dump();
  EXPECT_EQ(posted[0]["thread_id"], "a1") << posted[0].dump();
  EXPECT_EQ(posted[0]["capability"], "Y2FwYWJpbGl0eQ==");
  EXPECT_TRUE(posted[0]["signature"].is_string());
  quit();
}

class VarnKivPairingEnrolled : public VarnKivPairing {
 protected:
  bool enrolsItself() const override { return true; }
};

// A headless computer with an instance directory and no keyring (no session
// bus at all): the listener enrols itself, keeps its identity in the
// instance's files beside the other secrets, and a phone pairs and is served.
TEST_F(VarnKivPairingEnrolled, AHeadlessStartEnrolsIntoTheInstanceFilesAndPairs) {
  EXPECT_GE(enrolments, 1);
  const fs::path item = instance / "keychain" / "com.brindlewax.varntolm.mac.iroh-identity" / "local-kiv.secret";
  ASSERT_TRUE(fs::is_regular_file(item)) << logText(instance / "Logs");
  EXPECT_EQ(fs::status(item).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(fileText(item).find("\"selfEnrolled\":true"), std::string::npos);
  EXPECT_FALSE(logged(instance, "pairingListenerFailed"));
  const varn::peer_listener::testing::Identity phone;
  const varn::peer_client::ProjectsClient client = pair(phone);
  const std::optional<std::string> anyProject;
  (void)await(io, client.listSkills(anyProject));
  const ControlAnswer devices = ask({{"v", 1}, {"action", "devicesList"}});
  EXPECT_EQ(devices.payload["devices"].size(), 1u) << devices.payload.dump();
  quit();
}

// The paired phone is served and listed ("devicesList"); "devicesRevoke"
// revokes it at the control service, and the program refuses it afterwards.
TEST_F(VarnKivPairing, APhonePairsOverThePeerLinkAndIsRefusedOnceRevoked) {
  const varn::peer_listener::testing::Identity phone;
  const varn::peer_client::ProjectsClient client = pair(phone);
  const std::optional<std::string> anyProject;
  (void)await(io, client.listSkills(anyProject));
  const ControlAnswer devices = ask({{"v", 1}, {"action", "devicesList"}});
  ASSERT_EQ(devices.response["ok"], true) << devices.response.dump();
  ASSERT_EQ(devices.payload["devices"].size(), 1u) << devices.payload.dump();
  const std::string deviceID = devices.payload["devices"][0]["deviceID"].get<std::string>();

  const ControlAnswer revoke = ask({{"v", 1}, {"action", "devicesRevoke"}, {"id", deviceID}});
  EXPECT_EQ(revoke.response["ok"], true) << revoke.response.dump();
  EXPECT_EQ(rig.revoked, std::vector<std::string>{phone.id});
  EXPECT_TRUE(awaitError(io, client.listSkills(anyProject)));
  const ControlAnswer after = ask({{"v", 1}, {"action", "devicesList"}});
  EXPECT_TRUE(after.payload["devices"].empty()) << after.payload.dump();
  quit();
}

// The program discovers the Paseo daemon on its port and builds its bridge;
// the paired phone reads the Paseo catalog, opens an agent's timeline (the
// daemon's entries), sends a message, whose receipt the daemon's answer
// decides, and sees the reply the daemon streams.
TEST_F(VarnKivPairing, APairedPhoneReadsAndWritesAThreadOfTheDiscoveredPaseoDaemon) {
  ASSERT_TRUE(runUntil(io, [&] { return logged(instance, "ecosystemProbe", "paseo healthy"); }, 120s))
      << logText(instance / "Logs");
  const varn::peer_listener::testing::Identity phone;
  const varn::peer_client::ProjectsClient client = pair(phone);

  const std::optional<varn::support::Uuid> attempt;
  // The hosts: the Paseo daemon online, with its workspace.
  const auto projects = await(io, client.projects("paseo", attempt));
  const Json catalog = varn::support::parseJson(varn::support::toString(projects.bytes));
  ASSERT_EQ(catalog["machines"].size(), 1u) << catalog.dump();
  EXPECT_EQ(catalog["machines"][0]["name"], "Paseo") << catalog.dump();
  EXPECT_EQ(catalog["machines"][0]["online"], true) << catalog.dump();
  EXPECT_EQ(catalog["directories"], Json::array({"/w/p"})) << catalog.dump();

  // The timeline's head; a message sent while the phone watches, its
  // receipt, and the model's reply (replayed by the daemon) as an update.
  std::string head;
  std::string receipt;
  std::string updates;
  await(io, client.withTimelineWatch(
                "a1", varn::support::Uuid::random(), std::nullopt, std::nullopt, {},
                [&](varn::support::Bytes frame, std::shared_ptr<varn::peer_bindings::IrohSubscription> subscription)
                    -> varn::support::Task<void> {
                  head = varn::support::toString(frame);
                  const varn::peer_protocol::MessageSendRPC message("a1", "m-1", "hello", {}, std::nullopt);
                  const varn::support::Bytes answer = co_await client.sendMessage(message);
                  receipt = varn::support::toString(answer);
                  paseo->push(varn::paseo::testing::daemon_messages::assistantStream("a1", "e1", 3, "reply-1",
                                                                                     "the model's reply"));
                  for (int i = 0; i < 20 && updates.find("the model's reply") == std::string::npos; ++i) {
                    const std::optional<varn::support::Bytes> update = co_await subscription->next();
                    if (!update) break;
                    updates += varn::support::toString(*update);
                  }
                }));
  EXPECT_NE(head.find("first answer"), std::string::npos) << head;
  EXPECT_EQ(receipt, "accepted");
  EXPECT_NE(updates.find("the model's reply"), std::string::npos) << updates;
  const auto sent = paseo->sessionRequests("send_agent_message_request");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["text"], "hello");
  quit();
}

#elif !defined(VARN_KIV_WINDOW_TESTS)
TEST(VarnKivProgram, ExitModesWriteTheirLineAndStatus) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
    int status;
  };
  // A relative path is said with its absolute form from where the program started.
  const std::string relative =
      "invalidInstanceDirectory: --kiv-instance-directory needs an absolute path (beginning with \"/\"), and "
      "\"relinst\" is relative: name the folder from the root, such as --kiv-instance-directory \"" +
      (fs::current_path() / "relinst").string() + "\".\n";
  const std::string missing =
      "invalidInstanceDirectory: --kiv-instance-directory needs a folder after it, named by its absolute path "
      "(beginning with \"/\"), such as --kiv-instance-directory \"$HOME/kiv-test\".\n";
  const std::vector<Case> cases = {
      {{"--kiv-instance-directory"}, missing, 1},
      {{"--kiv-instance-directory="}, missing, 1},
      {{"--kiv-instance-directory", "relinst"}, relative, 1},
      {{"--kiv-instance-directory=relinst"}, relative, 1},
      // A directory that cannot be made: said in a sentence, before anything starts.
      {{"--kiv-instance-directory", "/dev/null/instance"},
       "varn-kiv: cannot use the instance directory /dev/null/instance (Not a directory): name a folder you can "
       "write to, or one that can be made.\n",
       1},
      // An empty record on standard input is refused before any keychain is asked.
      {{"--kiv-install-listener-identity"},
       "invalidConfiguration: Standard input held no pairing identity Varn Kiv can install: it was empty, over 4,096 "
       "bytes, or one for another pairing service. Send the identity in on standard input: varn-kiv "
       "--kiv-install-listener-identity < identity.json\n",
       1},
  };
  for (const auto& c : cases) {
    TempHome home;
    Child child = start(home, c.arguments);
    const std::string err = readAll(child.stderrFd);
    EXPECT_EQ(wait(child, 120s), c.status) << c.arguments.back();
    EXPECT_EQ(err, c.line);
    EXPECT_FALSE(fs::exists(home.path / "state" / "VarnTolm"));  // nothing was started
  }
  // In the user's language, after the same code.
  TempHome home;
  Child child = varn::app::program_process::start(VARN_KIV_PROGRAM, VARN_UI_BUNDLE_PATH, home,
                                                  {"--kiv-instance-directory"}, "offscreen", {"LANG=ja_JP.UTF-8"});
  const std::string err = readAll(child.stderrFd);
  EXPECT_EQ(wait(child, 120s), 1);
  EXPECT_EQ(err,
            "invalidInstanceDirectory: --kiv-instance-directory の後にはフォルダーを絶対パス（「/」で始まるパス）で"
            "指定してください。例: --kiv-instance-directory \"$HOME/kiv-test\"\n");
}

// The program run to its end with `arguments` in an environment of its own
// (HOME and the XDG folders under `home`): its status and both streams.
struct Finished {
  int status = -1;
  std::string output;
  std::string error;
};
Finished runToEnd(const TempHome& home, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"/usr/bin/env", "-i", "HOME=" + home.path.string(),
                                      "XDG_CONFIG_HOME=" + (home.path / "config").string(),
                                      "XDG_DATA_HOME=" + (home.path / "data").string(),
                                      "XDG_STATE_HOME=" + (home.path / "state").string(),
                                      std::string("VARN_UI_BUNDLE_DIR=") + VARN_UI_BUNDLE_PATH};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"}) {
    if (const char* value = std::getenv(keep)) command.push_back(std::string(keep) + "=" + value);
  }
  const fs::path out = home.path / "out.txt";
  const fs::path err = home.path / "err.txt";
  std::string line = "'" VARN_KIV_PROGRAM "'";
  for (const std::string& argument : arguments) line += " '" + argument + "'";
  command.insert(command.end(), {"/bin/sh", "-c", line + " >'" + out.string() + "' 2>'" + err.string() + "'"});
  const auto text = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  Finished finished;
  finished.status = runCommand(command).status;
  finished.output = text(out);
  finished.error = text(err);
  fs::remove(out);
  fs::remove(err);
  return finished;
}

// "--help" and "--version" answer on standard output, an unknown option on
// standard error with the pointer to "--help"; none of them starts, locks or
// writes anything.
TEST(VarnKivProgram, HelpVersionAndAnUnknownOptionAnswerWithoutStarting) {
  TempHome home;
  const Finished help = runToEnd(home, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.output.starts_with("Usage: varn-kiv [OPTION]...\n")) << help.output;
  EXPECT_NE(help.output.find((home.path / "data" / "VarnTolm" / "connector.sock").string()), std::string::npos)
      << help.output;
  EXPECT_EQ(help.error, "");
  const Finished version = runToEnd(home, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "varn-kiv 0.1.0\n");
  const struct {
    std::vector<std::string> arguments;
    std::string said;
  } refused[] = {
      {{"--kiv-debug-logging", "--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--kiv-relay-url", "wss://relay.example", "stray"},
       "unexpected argument 'stray' (varn-kiv takes no file or other argument)"},
      {{"--kiv-debug-logging=yes"},
       "option '--kiv-debug-logging' takes no value, and it was given 'yes': write it alone, as --kiv-debug-logging"},
  };
  for (const auto& c : refused) {
    const Finished finished = runToEnd(home, c.arguments);
    EXPECT_EQ(finished.status, 2) << c.said;
    EXPECT_EQ(finished.output, "") << c.said;
    EXPECT_EQ(finished.error, "varn-kiv: " + c.said + "\nTry 'varn-kiv --help' for more information.\n");
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(home.path)) left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

// Without a display, and with one that nothing answers, the companion runs
// without windows and says so in one line, instead of Qt's abort.
TEST(VarnKivProgram, WithoutADisplayItCanReachItRunsWithoutWindowsAndSaysSo) {
  int free = 500;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(free))) ++free;
  const struct {
    std::vector<std::string> environment;
    std::string line;
  } cases[] = {
      {{"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}, "Varn Kiv runs without windows (there is no display)"},
      {{"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY=:" + std::to_string(free)},
       "The display cannot be reached (DISPLAY=:" + std::to_string(free) + "), so Varn Kiv runs without windows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempHome home;
    const fs::path instance = home.path / "instance";
    Child child = varn::app::program_process::start(VARN_KIV_PROGRAM, VARN_UI_BUNDLE_PATH, home,
                                                    {"--kiv-instance-directory", instance.string()}, "",
                                                    c.environment);
    ASSERT_GE(child.pid, 0);
    EXPECT_TRUE(waitUntil(
        [&] { return controlRequest(instance / "connector.sock", {{"v", 1}, {"action", "status"}}).answered; }, 120s));
    // Asked as the line says, by a reader that stops reading at once.
    const CommandResult asked =
        runCommand({"bash", "-c",
                    "set -o pipefail; python3 \"$0\" --socket \"$1\" --json doctor | { exec 0<&-; }",
                    std::string(std::getenv("VARN_SOURCE_DIR")) + "/scripts/control",
                    (instance / "connector.sock").string()});
    EXPECT_EQ(asked.status, 0) << asked.output;
    EXPECT_EQ(asked.output.find("Traceback"), std::string::npos) << asked.output;
    const std::string err = quitBySignal(child);
    EXPECT_NE(err.find(c.line + ": ask it through its control socket " + (instance / "connector.sock").string()),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("qt.qpa"), std::string::npos) << err;
  }
}

TEST(VarnKivProgram, ComesUpKeepsASecondInstanceOutAndQuitsCleanly) {
  TempHome home;
  const fs::path instance = home.path / "instance";
  Child first = start(home, {"--kiv-instance-directory", instance.string()});
  ASSERT_TRUE(waitUntil([&] { return varn::app::anotherInstanceOwns(instance / "connector.sock"); }, 120s));
  EXPECT_TRUE(waitUntil([&] { return logText(instance / "Logs").find("\"companionReady\"") != std::string::npos; }, 120s));

  EXPECT_EQ(fs::status(instance).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(instance / "keychain").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(instance / "Logs").permissions() & fs::perms::all, fs::perms::owner_all);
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
  // The machine manifest that removal signs, in the home folder (not the instance's).
  const fs::path manifest = home.path / ".varntolm" / "machine.json";
  EXPECT_TRUE(fs::is_regular_file(manifest));
  EXPECT_EQ(fs::status(manifest).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Without a listener identity the Kiv listener's start fails: the control
  // socket says pairing is unavailable instead of offering a code, and the
  // doctor says how the listener stands and why.
  ASSERT_TRUE(waitUntil(
      [&] { return logText(instance / "Logs").find("\"pairingListenerFailed\"") != std::string::npos; }, 120s));
  // Each answer keeps its code and says, as the pairing pane does, why and what to do.
  const ControlAnswer pair = controlRequest(instance / "connector.sock", {{"v", 1}, {"action", "pair"}});
  EXPECT_EQ(pair.response["code"], "pairingUnavailable");
  ControlAnswer doctor;
  EXPECT_TRUE(waitUntil(
      [&] {
        doctor = controlRequest(instance / "connector.sock", {{"v", 1}, {"action", "doctor"}});
        return doctor.payload["listener"]["state"] == "failed";
      },
      120s))
      << doctor.payload.dump();
  // Enrolment fails on the way to the pairing service (no network here) or at it.
  const std::string failure = doctor.payload["listener"]["lastFailure"].get<std::string>();
  const std::string sentence =
      failure.starts_with("network.")
          ? "The pairing service cannot be reached right now. Check this computer's internet connection, then "
            "press \u21bb (New code)."
          : "This computer has no pairing identity the pairing service accepts. Install one with varn-kiv "
            "--kiv-install-listener-identity (or name one with --kiv-listener-identity-file), then start Varn Kiv "
            "again.";
  EXPECT_EQ(pair.response["message"], sentence) << pair.response.dump();
  EXPECT_EQ(doctor.payload["listener"]["lastFailureMessage"], sentence) << doctor.payload.dump();
  const ControlAnswer window =
      controlRequest(instance / "connector.sock", {{"v", 1}, {"action", "openWindow"}, {"window", "main"}});
  EXPECT_EQ(window.response["code"], "windowOpenerUnavailable");
  EXPECT_EQ(window.response["message"],
            "This Varn Kiv has no window to show: it runs without a display.");
  const ControlAnswer unknown =
      controlRequest(instance / "connector.sock", {{"v", 1}, {"action", "openWindow"}, {"window", "Devices"}});
  EXPECT_EQ(unknown.response["code"], "unknownWindow");
  EXPECT_EQ(unknown.response["message"],
            "Varn Kiv has no window called Devices. Open one of: main, pairing, connection, devices, advanced.");
  // Another version, and an action a user may not know: what to send instead.
  const ControlAnswer version = controlRequest(instance / "connector.sock", {{"v", 2}, {"action", "status"}});
  EXPECT_EQ(version.response["code"], "unsupportedVersion");
  EXPECT_EQ(version.response["message"],
            "This control socket takes requests of version 1, and this one says \"v\":2. Send \"v\":1, such as "
            "{\"v\":1,\"action\":\"status\"}.");
  const ControlAnswer action = controlRequest(instance / "connector.sock", {{"v", 1}, {"action", "stauts"}});
  EXPECT_EQ(action.response["code"], "badRequest");
  EXPECT_EQ(action.response["message"],
            "Varn Kiv has no action \"stauts\". Its actions are: status, pair, pairInviteStatus, devicesList, "
            "devicesRevoke, doctor, ecoList, ecoEnable, ecoDisable, updateStatus, updateCheck, openWindow.");
  const fs::path unwritable = home.path / "no-such-folder" / "doctor.json";
  const ControlAnswer exported = controlRequest(
      instance / "connector.sock", {{"v", 1}, {"action", "doctor"}, {"export", unwritable.string()}});
  EXPECT_EQ(exported.response["code"], "exportFailed");
  EXPECT_EQ(exported.response["message"], "The doctor report could not be written to " + unwritable.string() +
                                               " (its folder does not exist). Name a file in a folder that exists "
                                               "and that you can write to.");
  const ControlAnswer relative = controlRequest(
      instance / "connector.sock", {{"v", 1}, {"action", "doctor"}, {"export", "relative.json"}});
  EXPECT_EQ(relative.response["code"], "badRequest");
  EXPECT_EQ(relative.response["message"],
            "The doctor report goes only to an absolute path (one that starts with /), not to relative.json, which "
            "would land wherever Varn Kiv was started.");
  // The listener that could not start has paired no phone, as the devices pane says.
  const ControlAnswer devices = controlRequest(instance / "connector.sock", {{"v", 1}, {"action", "devicesList"}});
  EXPECT_EQ(devices.response["ok"], true) << devices.response.dump();
  EXPECT_TRUE(devices.payload["devices"].empty()) << devices.payload.dump();
  const ControlAnswer revoke =
      controlRequest(instance / "connector.sock", {{"v", 1}, {"action", "devicesRevoke"}, {"id", "0123456789abcdef"}});
  EXPECT_EQ(revoke.response["code"], "target_not_found") << revoke.response.dump();
  EXPECT_EQ(revoke.response["message"],
            "No paired phone has the ID 0123456789abcdef. \"devicesList\" lists the paired phones with their IDs.")
      << revoke.response.dump();

  // A second launch asks the first to show its window; offscreen it has none, and says so.
  Child second = start(home, {"--kiv-instance-directory", instance.string()});
  const std::string secondErr = readAll(second.stderrFd);
  EXPECT_EQ(wait(second, 120s), 0);
  EXPECT_EQ(secondErr,
            "Varn Kiv is already running, without windows (it has no display): ask it through its control socket "
            "(scripts/control).\n");

  ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
  EXPECT_EQ(wait(first, 120s), 0);
  const std::string firstErr = readAll(first.stderrFd);
  EXPECT_EQ(firstErr.find("ERROR: AddressSanitizer"), std::string::npos) << firstErr;
  EXPECT_FALSE(fs::exists(instance / "connector.sock"));
  const std::string logs = logText(instance / "Logs");
  EXPECT_NE(logs.find("\"companionQuit\""), std::string::npos);
  EXPECT_NE(logs.find("\"ecosystemProbe\""), std::string::npos);
}

// A closed terminal (SIGHUP) quits as SIGTERM does, through the quit
// sequence: the companion logs its quit and leaves no control socket. One
// started with the hangup ignored (nohup) keeps serving.
TEST(VarnKivProgram, AHangupQuitsThroughTheQuitSequenceUnlessItWasIgnored) {
  for (const bool ignored : {false, true}) {
    TempHome home;
    const fs::path instance = home.path / "instance";
    const fs::path socket = instance / "connector.sock";
    // The disposition the program starts with passes to it through exec.
    struct sigaction hangup {}, previous {};
    hangup.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    ASSERT_EQ(::sigaction(SIGHUP, &hangup, &previous), 0);
    Child child = start(home, {"--kiv-instance-directory", instance.string()});
    ::sigaction(SIGHUP, &previous, nullptr);
    ASSERT_TRUE(
        waitUntil([&] { return logText(instance / "Logs").find("\"companionReady\"") != std::string::npos; }, 120s));
    ASSERT_EQ(::kill(child.pid, SIGHUP), 0);
    if (ignored) {
      EXPECT_TRUE(controlRequest(socket, {{"v", 1}, {"action", "status"}}).answered);
      int status = 0;
      EXPECT_EQ(::waitpid(child.pid, &status, WNOHANG), 0) << "ended by an ignored hangup";
      ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    }
    EXPECT_EQ(wait(child, 120s), 0) << (ignored ? "ignored" : "hangup");
    const std::string err = readAll(child.stderrFd);
    EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_NE(logText(instance / "Logs").find("\"companionQuit\""), std::string::npos);
  }
}

// The installed program runs the default instance; a companion of another
// instance (scripts/run-companion's) started in the same session sees it,
// says which one serves the session and starts no listener of its own; once
// the first has quit, it starts.
TEST(VarnKivProgram, ACompanionOfAnotherInstanceLeavesTheSessionToTheRunningOne) {
  TempHome home;
  const fs::path defaultSocket = home.path / "data" / "VarnTolm" / "connector.sock";
  const std::string otherCompanion = "Another Varn Kiv already serves this session (its control socket: " +
                                     defaultSocket.string() +
                                     "); a second one would serve the same phones beside it, so this one does not "
                                     "start. Quit that one first.\n";
  // Its state folder, which holds its logs, made 0755 by an earlier version.
  fs::create_directories(home.path / "state" / "VarnTolm");
  fs::permissions(home.path / "state" / "VarnTolm", fs::perms::owner_all | fs::perms::group_read |
                                                         fs::perms::group_exec | fs::perms::others_read |
                                                         fs::perms::others_exec);
  // Its data folder, which holds its control socket, the same.
  fs::create_directories(home.path / "data" / "VarnTolm");
  fs::permissions(home.path / "data" / "VarnTolm", fs::status(home.path / "state" / "VarnTolm").permissions());
  Child installed = start(home, {});
  ASSERT_TRUE(waitUntil([&] { return varn::app::anotherInstanceOwns(defaultSocket); }, 120s));
  EXPECT_TRUE(waitUntil([&] { return logText(home.path / "state" / "VarnTolm").find("\"companionReady\"") != std::string::npos; }, 120s));
  EXPECT_EQ(fs::status(home.path / "state" / "VarnTolm").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(home.path / "data" / "VarnTolm").permissions() & fs::perms::all, fs::perms::owner_all);

  const fs::path instance = home.path / "instance";
  Child script = start(home, {"--kiv-instance-directory", instance.string()});
  const std::string said = readAll(script.stderrFd);
  EXPECT_EQ(wait(script, 120s), 1);
  EXPECT_EQ(said, otherCompanion);
  // One started as cron or a service starts it, with the home but none of the session's folders, sees it too.
  Child service = varn::app::program_process::start(VARN_KIV_PROGRAM, VARN_UI_BUNDLE_PATH, home,
                                                    {"--kiv-instance-directory", instance.string()}, "offscreen",
                                                    {"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME"});
  ASSERT_GE(service.pid, 0);
  const std::string serviceSaid = readAll(service.stderrFd);
  EXPECT_EQ(wait(service, 120s), 1);
  EXPECT_EQ(serviceSaid, otherCompanion);
  EXPECT_FALSE(fs::exists(instance / "connector.sock"));
  EXPECT_FALSE(fs::exists(instance / "Logs"));
  // The running one still answers.
  EXPECT_TRUE(controlRequest(defaultSocket, {{"v", 1}, {"action", "status"}}).answered);
  const std::string err = quitBySignal(installed);
  EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;

  Child after = start(home, {"--kiv-instance-directory", instance.string()});
  EXPECT_TRUE(waitUntil([&] { return varn::app::anotherInstanceOwns(instance / "connector.sock"); }, 120s));
  (void)quitBySignal(after);
}

// XDG folders as a user may get them wrong: a relative XDG_DATA_HOME is
// ignored (the default data folder is used, made 0700 with the folders on
// its way) and an XDG_STATE_HOME under a file cannot hold the logs; each is
// said in one line, and the companion runs and quits on Ctrl+C as usual.
TEST(VarnKivProgram, ARelativeOrUnusableXdgFolderIsSaidInOneLine) {
  TempHome home;
  const std::string relative = home.path.filename().string() + "-data";
  { std::ofstream(home.path / "file") << "not a folder"; }
  Child child = varn::app::program_process::start(
      VARN_KIV_PROGRAM, VARN_UI_BUNDLE_PATH, home, {}, "offscreen",
      {"XDG_DATA_HOME=" + relative, "XDG_STATE_HOME=" + (home.path / "file" / "state").string()});
  ASSERT_GE(child.pid, 0);
  const fs::path socket = home.path / ".local" / "share" / "VarnTolm" / "connector.sock";
  EXPECT_TRUE(waitUntil([&] { return controlRequest(socket, {{"v", 1}, {"action", "status"}}).answered; }, 120s));
  for (const fs::path& folder : {home.path / ".local" / "share", home.path / ".local" / "share" / "VarnTolm"}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }
  const std::string err = quitBySignal(child, SIGINT);
  EXPECT_NE(err.find("varn-kiv: XDG_DATA_HOME is not an absolute path (" + relative +
                     "), so it is ignored as the XDG base directory rules ask; Varn Kiv uses ~/.local/share "
                     "instead.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("varn-kiv: cannot keep the logs in " + (home.path / "file" / "state" / "VarnTolm").string() +
                     " (Not a directory), so this companion runs without writing them.\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(relative));  // nothing in the working directory
  EXPECT_FALSE(fs::exists(socket)) << err;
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
  // The socket answers from the start on; "status" says how the engine
  // stands once it has started.
  ControlAnswer status;
  ASSERT_TRUE(waitUntil(
      [&] {
        status = controlRequest(socket, {{"v", 1}, {"action", "status"}});
        return status.answered && status.response["code"] != "connectorUnreachable";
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
  // A file already there is replaced only when the request says so.
  const ControlAnswer again = controlRequest(socket, {{"v", 1}, {"action", "doctor"}, {"export", exported.string()}});
  EXPECT_EQ(again.response["code"], "exportTargetExists") << again.response.dump();
  EXPECT_EQ(again.response["message"], exported.string() +
                                           " already exists. Ask again with replace=true to replace it, or name "
                                           "another file.");
  const ControlAnswer replaced = controlRequest(
      socket, {{"v", 1}, {"action", "doctor"}, {"export", exported.string()}, {"replace", true}});
  EXPECT_EQ(replaced.response["ok"], true) << replaced.response.dump();

  // The Kiv listener binds with the identity named at launch; the pairing
  // control service (a host of the build) is not reachable from here, so a
  // pairing code cannot be issued, and no phone is paired.
  ASSERT_TRUE(
      waitUntil([&] { return logText(instance / "Logs").find("\"kivListenerBound\"") != std::string::npos; }, 120s));
  const ControlAnswer pair = controlRequest(socket, {{"v", 1}, {"action", "pair"}});
  EXPECT_EQ(pair.response["ok"], false) << pair.response.dump();
  EXPECT_EQ(pair.response["code"], "pairingUnavailable") << pair.response.dump();
  const ControlAnswer devices = controlRequest(socket, {{"v", 1}, {"action", "devicesList"}});
  EXPECT_EQ(devices.response["ok"], true) << devices.response.dump();
  EXPECT_TRUE(devices.payload["devices"].empty()) << devices.payload.dump();
  const ControlAnswer revoke = controlRequest(socket, {{"v", 1}, {"action", "devicesRevoke"}, {"id", "0123456789abcdef"}});
  EXPECT_EQ(revoke.response["ok"], false) << revoke.response.dump();
  EXPECT_EQ(revoke.response["code"], "target_not_found") << revoke.response.dump();

  // The README's helper prints an answer with its payload decoded.
  const char* source = std::getenv("VARN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const CommandResult helper = runCommand(
      {"python3", (fs::path(source) / "scripts" / "control").string(), "--socket", socket.string(), "--json", "doctor"});
  EXPECT_EQ(helper.status, 0) << helper.output;
  const nlohmann::json decoded = nlohmann::json::parse(helper.output, nullptr, false);
  EXPECT_EQ(decoded["ok"], true) << helper.output;
  EXPECT_EQ(decoded["payload"]["devices"], 0) << helper.output;
  // The listener bound with the identity file; the control service is out of reach.
  EXPECT_EQ(decoded["payload"]["listener"]["state"], "bound") << helper.output;

  // The shell's state reaches the socket's semantic state.
  const ControlAnswer semantic = controlRequest(socket, {{"v", 1}, {"action", "semanticState"}});
  EXPECT_EQ(semantic.response["ok"], true) << semantic.response.dump();
  EXPECT_TRUE(semantic.payload["shell"].is_object()) << semantic.payload.dump();

  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(wait(child, 120s), 0);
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
      [&] { return logText(instance / "Logs").find("\"pairingListenerFailed\"") != std::string::npos; }, 120s));
  (void)quitBySignal(child);
}

// Someone put a FIFO where the operator's read budgets file goes: the launch
// neither waits on it nor fails, and the control socket opens.
TEST(VarnKivProgram, AFifoInPlaceOfTheReadBudgetsFileIsNotWaitedOn) {
  TempHome home;
  const fs::path instance = home.path / "instance";
  fs::create_directories(instance);
  fs::permissions(instance, fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_EQ(::mkfifo((instance / "read-budgets.json").c_str(), 0600), 0);
  Child child = start(home, {"--kiv-instance-directory", instance.string()});
  EXPECT_TRUE(waitUntil(
      [&] { return controlRequest(instance / "connector.sock", {{"v", 1}, {"action", "status"}}).answered; }, 120s));
  (void)quitBySignal(child);
}

// A control socket that cannot start (its lock planted as a folder) leaves
// the companion running and says so: in its log and, without a display, on
// standard error.
TEST(VarnKivProgram, AControlSocketThatCannotStartIsLoggedAndSaidOnStandardError) {
  TempHome home;
  const fs::path instance = home.path / "instance";
  fs::create_directories(instance / "connector.sock.lock");
  fs::permissions(instance, fs::perms::owner_all, fs::perm_options::replace);
  Child child = start(home, {"--kiv-instance-directory", instance.string()});
  ASSERT_TRUE(waitUntil([&] { return logText(instance / "Logs").find("\"companionReady\"") != std::string::npos; }, 120s));
  EXPECT_NE(logText(instance / "Logs").find("\"controlSocketFailed\""), std::string::npos);
  EXPECT_FALSE(fs::exists(instance / "connector.sock"));
  const std::string err = quitBySignal(child);
  EXPECT_NE(err.find("The control socket could not start ("), std::string::npos) << err;
  EXPECT_NE(err.find((instance / "connector.sock.lock").string()), std::string::npos) << err;
  EXPECT_NE(err.find("): scripts/control and a second launch cannot reach this companion.\n"), std::string::npos)
      << err;
}

// Without its resource bundle the companion still runs, showing keys for
// texts; it says so on standard error and in its log, with the places it
// looked in.
TEST(VarnKivProgram, AMissingResourceBundleIsReportedWithThePlacesLookedIn) {
  TempHome home;
  const fs::path instance = home.path / "instance";
  const fs::path absent = home.path / "no-bundle";
  const fs::path dataDirs = home.path / "share";
  const std::string installed = VARN_UI_INSTALL_DATADIR "/varn-kiv/TolmUI_TolmUI.bundle";
  if (fs::exists(installed)) GTEST_SKIP() << "an installed bundle is found at " << installed;
  Child child = varn::app::program_process::start(VARN_KIV_PROGRAM, absent.string(), home,
                                                  {"--kiv-instance-directory", instance.string()}, "offscreen",
                                                  {"XDG_DATA_DIRS=" + dataDirs.string()});
  ASSERT_GE(child.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return logText(instance / "Logs").find("\"companionReady\"") != std::string::npos; }, 120s));
  const std::string err = quitBySignal(child);
  const std::string logs = logText(instance / "Logs");
  // The log writes the home folder as "~".
  const auto inLog = [&](const fs::path& path) { return "~/" + fs::relative(path, home.path).string(); };
  const std::vector<std::pair<std::string, std::string>> said = {
      {"unable to find bundle named TolmUI_TolmUI", "unable to find bundle named TolmUI_TolmUI"},
      {absent.string(), inLog(absent)},
      {(dataDirs / "varn-kiv" / "TolmUI_TolmUI.bundle").string(), inLog(dataDirs / "varn-kiv" / "TolmUI_TolmUI.bundle")},
      {installed, installed}};
  for (const auto& [onStandardError, inTheLog] : said) {
    EXPECT_NE(err.find(onStandardError), std::string::npos) << onStandardError << "\n" << err;
    EXPECT_NE(logs.find(inTheLog), std::string::npos) << inTheLog;
  }
  EXPECT_NE(logs.find("\"resourceBundleMissing\""), std::string::npos);
}

// Installed into a prefix of its own, the program finds its bundle there (no
// VARN_UI_BUNDLE_DIR, no data folder that holds one), and the desktop finds
// its entry and icon in their XDG places.
TEST(VarnKivProgram, TheInstalledProgramStartsWithItsResources) {
  TempHome home;
  const fs::path prefix = home.path / "prefix";
  if (fs::exists(VARN_UI_INSTALL_DATADIR "/varn-kiv/TolmUI_TolmUI.bundle")) {
    GTEST_SKIP() << "an installed bundle is found at " VARN_UI_INSTALL_DATADIR;
  }
  const CommandResult installed = runCommand({VARN_CMAKE, "--install", VARN_BUILD_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(installed.status, 0) << installed.output;
  const fs::path bundle = prefix / "share" / "varn-kiv" / "TolmUI_TolmUI.bundle";
  EXPECT_TRUE(fs::is_regular_file(bundle / "Localizable.xcstrings"));
  EXPECT_TRUE(fs::is_directory(bundle / "glyphs"));
  const fs::path entry = prefix / "share" / "applications" / "varn-kiv.desktop";
  ASSERT_TRUE(fs::is_regular_file(entry));
  EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / "varn-kiv.svg"));
  const CommandResult valid = runCommand({"desktop-file-validate", entry.string()});
  EXPECT_EQ(valid.status, 0) << "desktop-file-validate (desktop-file-utils, scripts/bootstrap installs it): "
                             << valid.output;
  std::ifstream desktop(entry);
  const std::string text((std::istreambuf_iterator<char>(desktop)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nExec=varn-kiv\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=varn-kiv\n"), std::string::npos) << text;

  const fs::path instance = home.path / "instance";
  Child child = varn::app::program_process::start((prefix / "bin" / "varn-kiv").string(), "", home,
                                                  {"--kiv-instance-directory", instance.string()}, "offscreen",
                                                  {"XDG_DATA_DIRS=" + (home.path / "no-share").string()});
  ASSERT_GE(child.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return logText(instance / "Logs").find("\"companionReady\"") != std::string::npos; }, 120s));
  const std::string err = quitBySignal(child);
  EXPECT_EQ(err.find("companion resources not found"), std::string::npos) << err;
  EXPECT_EQ(logText(instance / "Logs").find("\"resourceBundleMissing\""), std::string::npos);

  // scripts/uninstall over the install's manifest removes every installed
  // file, the program's folder and the login entry that starts the program,
  // and leaves the user's data.
  const fs::path manifest = home.path / "install_manifest.txt";
  {
    std::ofstream list(manifest);
    for (const auto& file : fs::recursive_directory_iterator(prefix)) {
      if (file.is_regular_file()) list << file.path().string() << "\n";
    }
  }
  const fs::path login = home.path / "config" / "autostart" / "varn-kiv.desktop";
  fs::create_directories(login.parent_path());
  std::ofstream(login) << "[Desktop Entry]\nType=Application\nName=Varn Kiv\nIcon=varn-kiv\nExec=\""
                       << (prefix / "bin" / "varn-kiv").string() << "\" \"--kiv-instance-directory\" \""
                       << instance.string() << "\"\nX-GNOME-Autostart-enabled=true\n";
  const CommandResult uninstalled =
      runCommand({"/usr/bin/env", "HOME=" + home.path.string(), "XDG_CONFIG_HOME=" + (home.path / "config").string(),
                  std::string(std::getenv("VARN_SOURCE_DIR")) + "/scripts/uninstall", manifest.string()});
  EXPECT_EQ(uninstalled.status, 0) << uninstalled.output;
  for (const auto& file : fs::recursive_directory_iterator(prefix)) {
    EXPECT_FALSE(file.is_regular_file()) << file.path();
  }
  EXPECT_FALSE(fs::exists(prefix / "share" / "varn-kiv"));
  EXPECT_FALSE(fs::exists(login)) << uninstalled.output;
  EXPECT_TRUE(fs::is_directory(instance / "Logs"));
  EXPECT_NE(uninstalled.output.find("rm -rf " + (home.path / "config" / "VarnTolm").string()), std::string::npos)
      << uninstalled.output;
}

// The build's program started by hand, with no bundle named and no data
// folder that holds one, finds its build's bundle.
TEST(VarnKivProgram, TheBuildsProgramStartedByHandFindsTheBuildsResources) {
  if (fs::exists(VARN_UI_INSTALL_DATADIR "/varn-kiv/TolmUI_TolmUI.bundle")) {
    GTEST_SKIP() << "an installed bundle is found at " VARN_UI_INSTALL_DATADIR;
  }
  TempHome home;
  const fs::path instance = home.path / "instance";
  Child child = varn::app::program_process::start(VARN_KIV_PROGRAM, "", home,
                                                  {"--kiv-instance-directory", instance.string()}, "offscreen",
                                                  {"XDG_DATA_DIRS=" + (home.path / "no-share").string()});
  ASSERT_GE(child.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return logText(instance / "Logs").find("\"companionReady\"") != std::string::npos; }, 120s));
  const std::string err = quitBySignal(child);
  EXPECT_EQ(err.find("companion resources not found"), std::string::npos) << err;
  EXPECT_EQ(logText(instance / "Logs").find("\"resourceBundleMissing\""), std::string::npos);
}

// The program, and its loopback twin that the pairing test runs (the same
// parts, only the hosts differ). Neither carries the UI automation channel
// (the companion writes only its audit lines) nor the views' test host.
TEST(VarnKivProgram, LinksNoTestLibraryAndNoFake) {
  for (const char* path : {VARN_KIV_PROGRAM, VARN_KIV_LOOPBACK_PROGRAM}) {
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string program = bytes.str();
    for (const char* marker : {"gtest_filter", "GTEST_", "HttpsTestServer", "ScriptedPaseoDaemon", "HappyMockDaemon",
                               "FakeTolmHost", "TestRelay", "model_fakes", "engine_fakes", "ScriptedHerdr",
                               "ScriptedOpenCodeServer", "FakePeerEngine", "SessionRig", "ControlKeys",
                               "SemanticControlChannel", "request_visible_but_unreadable",
                               "ui observation probe not wired", "UIStartupReleaseGate", "varn-views-host"}) {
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
  EXPECT_EQ(wait(child, 120s), 0);
  const std::string err = readAll(child.stderrFd);
  EXPECT_EQ(err.find("qrc:/"), std::string::npos) << err;
  EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
}
#endif

}  // namespace program_test
