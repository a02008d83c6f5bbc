// The Paseo creation source over a bridge to the scripted daemon on loopback:
// what the engine finds on it by asking what else the registered source is
// (a draft's approval modes, the session model, project directories), alone
// and behind a real engine's peer operations (the production host page cache).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/shell/creation_sourcing.h"
#include "bridges/paseo/bridge/paseo_bridge.h"
#include "bridges/paseo/testing/scripted_paseo_daemon.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/tests/wire_test_support.h"
#include "connector/engine/connector_engine.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/handlers/handler_parts.h"
#include "connector/peer/peer_operations.h"
#include "crypto/key_agreement.h"
#include "domain/paseo_service_tier_wire.h"
#include "domain/paseo_session_model_wire.h"
#include "domain/project_creation.h"
#include "peer-engine/peer_engine.h"
#include "support/clock.h"
#include "support/json_fwd.h"
#include "support/json_library.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace paseo_peer_sourcing_test {

namespace fs = std::filesystem;
using namespace varn;
using support::Json;

// Takes `fields` by value, adds the request's own requestId and wraps the result as the payload.
// For a request with requestId "r7", the fields {"modes": []} become {"type": type, "payload":
// {"modes": [], "requestId": "r7"}}.
Json answer(const std::string& type, const Json& request, Json fields) {
  fields["requestId"] = request["requestId"];
  return Json{{"type", type}, {"payload", std::move(fields)}};
}

// HOME belongs to the whole process, so an instance must live for as long as code under test may
// look up the home folder. The project paths the tests expect, such as Projects/demo, lie below
// this folder.
struct Home {
  fs::path path;
  // Empty when HOME was not set at all; the destructor then unsets it again instead of leaving an
  // empty value behind.
  std::optional<std::string> saved;
  Home() {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string and not a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "varn-shell-home-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    // Copied before setenv below, which may invalidate the pointer getenv returned.
    if (const char* now = std::getenv("HOME")) saved = now;
    ::setenv("HOME", path.c_str(), 1);
  }
  ~Home() {
    if (saved) {
      ::setenv("HOME", saved->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Answers a bridge that is not connected yet: each test runs connect() itself. The executor must
// belong to the io_context the daemon runs on, since the tests turn a single loop for both ends of
// the socket.
std::shared_ptr<paseo::PaseoBridge> bridgeTo(const paseo::testing::ScriptedPaseoDaemon& daemon, support::Executor executor,
                                             std::shared_ptr<support::Clock> clock) {
  domain::HostDescriptor host;
  host.id = "h1";
  host.payload = domain::pairing::DirectWebSocket{daemon.url()};
  return paseo::PaseoBridge::make(host, domain::SyncBudgetPolicy::production,
                                  paseo::PaseoBridge::kDefaultMaxEncodedRequestBytes,
                                  paseo::PaseoBridgeEnvironment{std::move(executor), std::move(clock), nullptr});
}

// A bridge on its own io_context (socket work polled, never slept on). The
// engine finds the source's draft approval modes, session model and project
// directories by asking what else the registered source is; each answers
// from the daemon through the bridge, failures passed on unchanged.
struct PaseoSourceRig {
  // Declared first, so it is destroyed last: the daemon and the bridge below both work on it.
  boost::asio::io_context ioc;
  // Nothing in this file advances this clock; the wait in finish() is bounded by the steady clock
  // instead.
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{1000});
  paseo::testing::ScriptedPaseoDaemon daemon{ioc};
  std::shared_ptr<paseo::PaseoBridge> bridge;

  PaseoSourceRig() : bridge(bridgeTo(daemon, ioc.get_executor(), clock)) {}
  ~PaseoSourceRig() {
    // The bridge goes first, then one poll runs the handlers that are ready while the daemon and
    // the io_context still exist.
    bridge.reset();
    ioc.restart();
    ioc.poll();
  }
  template <class T>
  support::TaskHandle<T> finish(support::Task<T> task) {
    // Spawning only hands the task to the loop; it progresses while the code below turns that loop
    // on this thread.
    auto handle = support::spawn(ioc.get_executor(), std::move(task));
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!handle.isDone() && std::chrono::steady_clock::now() < bound) {
      // An io_context that ran out of work counts as stopped, and run_one_for would then return at
      // once without running anything. The restart before each step prevents that. Each step runs
      // at most one handler, so the end of the task is noticed right after the handler that
      // brought it.
      ioc.restart();
      ioc.run_one_for(std::chrono::milliseconds(5));
    }
    ioc.restart();
    // Runs what the finished task left ready, so that it does not spill into the next call.
    ioc.poll();
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(handle.isDone());
    return handle;
  }
  template <class T>
  T run(support::Task<T> task) {
    return support::testing::finishedValue(ioc, finish(std::move(task)));
  }
  // The counterpart of run(): an exception of the task is caught and kept with its type, so a test
  // can compare the exact error. Null means the task ended with a value.
  template <class T>
  std::exception_ptr failure(support::Task<T> task) {
    auto handle = finish(std::move(task));
    try {
      support::testing::finishedValue(ioc, handle);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
};

// The daemon's side: one workspace "/w/p", provider "dodiv" with the mode
// "auto" (a provider mismatch while `badModes` holds), agent "a1" idle on
// "m1" of two models, and project directories made at `created`.
struct DaemonScript {
  // Read at each request through the captured `this`, so a test can flip it after install().
  bool badModes = false;
  // Also read only when a request comes, so it must be set before a project is created.
  std::string created;

  // Two of the handlers capture `this`: the script must stay at its address, and alive, while the
  // daemon can still receive those requests.
  void install(paseo::testing::ScriptedPaseoDaemon& daemon) {
    daemon.setServerVersion(std::string("0.11.4"));
    daemon.respond("fetch_workspaces_request", [](const Json& r) -> std::vector<Json> {
      const Json entry{{"projectId", "p1"}, {"projectRootPath", "/w/p"}, {"projectDisplayName", "P"}};
      return {answer("fetch_workspaces_response", r, {{"entries", Json::array({entry})}, {"pageInfo", {{"hasMore", false}}}})};
    });
    daemon.respond("get_providers_snapshot_request", [](const Json& r) -> std::vector<Json> {
      const Json entry{{"provider", "dodiv"}, {"label", "Dodiv"}, {"enabled", true}, {"status", "ready"}};
      return {answer("get_providers_snapshot_response", r, {{"entries", Json::array({entry})}})};
    });
    daemon.respond("list_provider_modes_request", [this](const Json& r) -> std::vector<Json> {
      // The reply is well formed but names "other" where "dodiv" was asked for, which the source
      // must report as malformedResponse.
      if (badModes) return {answer("list_provider_modes_response", r, {{"provider", "other"}, {"modes", Json::array()}})};
      const Json mode{{"id", "auto"}, {"label", "Auto"}, {"description", "go"}};
      return {answer("list_provider_modes_response", r, {{"provider", r["provider"]}, {"modes", Json::array({mode})}})};
    });
    daemon.respond("fetch_agent_request", [](const Json& r) -> std::vector<Json> {
      const Json runtime{{"provider", "dodiv"}, {"model", "m1"}, {"thinkingOptionId", "lo"}};
      // These ids come back as domain tiers in the peer test: "default" as standard and "priority"
      // as fast, in this order.
      const Json tiers = Json::array({Json{{"id", "default"}}, Json{{"id", "priority"}}});
      const Json features = Json::array({Json{{"id", "service_tier"}, {"type", "select"}, {"value", "default"}, {"options", tiers}}});
      const Json agent{{"id", "a1"}, {"cwd", "/w/p"}, {"status", "idle"}, {"runtimeInfo", runtime}, {"features", features}};
      return {answer("fetch_agent_response", r, {{"error", nullptr}, {"agent", agent}})};
    });
    daemon.respond("list_provider_models_request", [](const Json& r) -> std::vector<Json> {
      const Json lo = Json::array({Json{{"id", "lo"}}});
      const Json models = Json::array({Json{{"id", "m1"}, {"thinkingOptions", lo}}, Json{{"id", "m2"}, {"thinkingOptions", lo}}});
      return {answer("list_provider_models_response", r, {{"provider", r["provider"]}, {"models", models}})};
    });
    daemon.respond("project.create_directory.request", [this](const Json& r) -> std::vector<Json> {
      // Checked here because the reply takes its path from `created` and not from the request; a
      // wrong name would otherwise go unnoticed.
      EXPECT_EQ(r["name"], "demo");
      return {answer("project.create_directory.response", r,
                     {{"error", nullptr},
                      {"errorCode", nullptr},
                      {"directoryPath", created},
                      {"project", {{"projectId", "p9"}, {"projectRootPath", created}}}})};
    });
  }
};

TEST(PaseoPeerSourcing, TheSourceAnswersDraftModesSessionModelAndProjectsOverTheBridge) {
  using domain::ProjectCreation::Failure;
  using paseo::wire_testing::errorIs;
  namespace wire = domain::PaseoSessionModelWire;
  PaseoSourceRig rig;
  Home home;
  DaemonScript script;
  script.created = (home.path / "Projects" / "demo").string();
  script.install(rig.daemon);
  const std::string& expected = script.created;

  // Held as the base interface on purpose: the casts below start from the type a registered source
  // has and must find the other interfaces on the same object.
  const std::shared_ptr<connector::CreationSourcing> source = std::make_shared<app::PaseoCreationSourcing>(rig.bridge);
  const auto projects = std::dynamic_pointer_cast<connector::ProjectDirectoryCreating>(source);
  const auto models = std::dynamic_pointer_cast<connector::PaseoSessionModelSourcing>(source);
  const auto drafts = std::dynamic_pointer_cast<connector::DraftApprovalModesResolving>(
      std::dynamic_pointer_cast<connector::CreationOptionsResolving>(source));
  // Fatal, since the null pointer of a failed cast would be dereferenced below.
  ASSERT_TRUE(projects && models && drafts);
  EXPECT_FALSE(projects->supportsProjectCreation());  // no hello yet
  rig.run(rig.bridge->connect());
  ASSERT_EQ(rig.bridge->state(), domain::ConnectionState::online);
  EXPECT_TRUE(projects->supportsProjectCreation());

  const std::vector<domain::ThreadOption> modes = rig.run(drafts->draftApprovalModes("dodiv", "/w/p"));
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].title, "Auto");
  EXPECT_EQ(rig.daemon.sessionRequests("list_provider_modes_request").at(0)["cwd"], "/w/p");
  script.badModes = true;
  EXPECT_TRUE(errorIs(rig.failure(drafts->draftApprovalModes("dodiv", "/w/p")), paseo::PaseoCreationError::malformedResponse));

  // Each call builds a new request with its own random id, so the two calls differ only in the
  // answer of `authorized`.
  const auto ask = [&](std::function<bool()> authorized) {
    const wire::Request request(support::Uuid::random(), "a1", wire::Intent::catalog, std::nullopt);
    return rig.run(models->sessionModelResponse(request, std::move(authorized)));
  };
  const wire::Response catalog = ask([] { return true; });
  EXPECT_EQ(catalog.outcome, wire::Outcome::snapshot);
  EXPECT_EQ(catalog.currentModelID, "m1");
  ASSERT_TRUE(catalog.models);
  EXPECT_EQ(catalog.models->size(), 2u);
  // A refused authorization is an ordinary response here, whereas createProject below reports it
  // as an error.
  EXPECT_EQ(ask([] { return false; }).outcome, wire::Outcome::unavailable);

  EXPECT_EQ(rig.run(projects->validateProject("demo")), expected);
  EXPECT_TRUE(errorIs(rig.failure(projects->validateProject("../x")), Failure::invalidName));
  // Name and path are the ones accepted further down, so only the refused authorization can cause
  // this failure.
  EXPECT_TRUE(errorIs(rig.failure(projects->createProject("demo", expected, [] { return false; })), Failure::unavailable));
  // Neither the validations nor the refused creation reached the daemon; the count of 1 at the end
  // therefore belongs to the authorized call alone.
  EXPECT_TRUE(rig.daemon.sessionRequests("project.create_directory.request").empty());
  EXPECT_EQ(rig.run(projects->createProject("demo", expected, [] { return true; })), expected);
  EXPECT_EQ(rig.daemon.sessionRequests("project.create_directory.request").size(), 1u);
}

engine_fakes::Harness::Options engineOptions() {
  engine_fakes::Harness::Options options;
  options.hostPageCache = connector::hostPageCacheMaker();
  // Fills the peer slot with the real PeerOperations, which is what the test reaches through
  // h.engine->peer().
  options.services = {options.slots.peer.filledBy(
      connector::PeerOperations::maker({options.slots.pairing, options.slots.paseoPlanWrites, {}}))};
  return options;
}

// The source registered for "paseo" as the shell's bridge assembly does (source
// and resolver in one) answers the peer operations of a paired device, the
// service tier among them.
TEST(PaseoPeerSourcing, DraftModesSessionModelAndProjectsOfThePeerPathComeFromTheDaemon) {
  namespace model = domain::PaseoSessionModelWire;
  // Declared before the harness, so HOME is already redirected when the engine is built and is
  // restored only after the engine is gone.
  Home home;
  engine_fakes::Harness h(engineOptions());
  paseo::testing::ScriptedPaseoDaemon daemon(h.ioc);
  DaemonScript script;
  script.created = (home.path / "Projects" / "demo").string();
  script.install(daemon);
  const std::string& expected = script.created;
  // Shares the harness's loop and clock, so h.run() drives the engine, the bridge and the daemon
  // together.
  auto bridge = bridgeTo(daemon, h.ioc.get_executor(), h.clock);
  h.run(bridge->connect());
  ASSERT_EQ(bridge->state(), domain::ConnectionState::online);
  h.engine->start();
  h.poll();

  auto source = std::make_shared<app::PaseoCreationSourcing>(bridge);
  // The same object is passed twice, as source and as resolver. The directory is the one the
  // scripted workspace and agent "a1" use.
  h.engine->bindCreation(connector::Ecosystem::paseo, source, [] { return std::set<std::string>{"/w/p"}; }, source);
  h.poll();
  peer_engine::PeerEngine& peer = *h.engine->peer();

  // The directory comes first and the provider second, the reverse of draftApprovalModes in the
  // test above.
  const std::vector<domain::ThreadOption> modes = h.run(peer.readIrohDraftApprovalModes("/w/p", "dodiv"));
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].title, "Auto");

  const connector::DeviceRecord phone{crypto::x25519GenerateKeyPair().publicKey, "Phone", support::Date{}};
  // The key store must hold the device before the session model is asked for in its name.
  h.keyStore->devices.push_back(phone);
  const support::Bytes catalog = h.run(peer.irohSessionModel(
      model::Request(support::Uuid::random(), "a1", model::Intent::catalog, std::nullopt), false, phone.deviceID()));
  // This path answers with encoded JSON bytes and not a Response struct, so the fields are checked
  // by their wire names.
  const Json read = support::parseJson(std::string(catalog.begin(), catalog.end()));
  EXPECT_EQ(read.at("outcome"), "snapshot") << read.dump();
  EXPECT_EQ(read.value("currentModelID", ""), "m1") << read.dump();

  // The service tier of the peer path: the engine asks the registered source
  // as a service tier source, which reads the agent's tiers from the daemon.
  namespace tier = domain::PaseoServiceTierWire;
  const tier::Response tiers = h.run(peer.irohServiceTier(
      tier::Request::forThread("a1", std::nullopt, std::nullopt, std::nullopt), [] { return true; }));
  EXPECT_EQ(tiers.outcome, tier::Outcome::snapshot);
  EXPECT_EQ(tiers.current, domain::SessionServiceTier::standard);
  EXPECT_EQ(tiers.options, (std::vector<domain::SessionServiceTier>{domain::SessionServiceTier::standard,
                                                                    domain::SessionServiceTier::fast}));
  // The same request as before with a refusing check: the tiers exist, yet the outcome must be
  // unavailable.
  EXPECT_EQ(h.run(peer.irohServiceTier(tier::Request::forThread("a1", std::nullopt, std::nullopt, std::nullopt),
                                       [] { return false; }))
                .outcome,
            tier::Outcome::unavailable);

  EXPECT_TRUE(peer.supportsIrohProjectCreation());
  const auto allowed = [] { return true; };
  EXPECT_EQ(h.run(peer.validateIrohProject("demo", allowed)), expected);
  EXPECT_EQ(h.run(peer.createIrohProject("demo", expected, allowed)), expected);
  EXPECT_EQ(daemon.sessionRequests("project.create_directory.request").size(), 1u);
  // The scripted daemon only answers and creates nothing on disk, so this folder was made by the
  // code under test.
  EXPECT_TRUE(fs::is_directory(home.path / "Projects"));

  // The engine stops before this test gives up its hold on the bridge; the restarted loop then
  // runs the handlers that are ready while the daemon still exists.
  h.stop();
  bridge.reset();
  h.ioc.restart();
  h.ioc.poll();
}

}  // namespace paseo_peer_sourcing_test
