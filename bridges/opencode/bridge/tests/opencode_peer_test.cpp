// The bridge against the real opencode server (npm's opencode-ai at the
// version scripts/install-opencode pins), offline on loopback in a temporary
// home: both dialects, with and without a password — the probe, the
// snapshot, session creation, lookup and deletion, and the event stream.
// Nothing here needs a language model; the server is missing only when
// scripts/bootstrap has not run, and then the test fails and says so.

#include <gtest/gtest.h>

#include <filesystem>

#include "bridges/opencode/bridge/opencode_assembly.h"
#include "bridges/opencode/bridge/opencode_thread_creation.h"
#include "bridges/opencode/bridge/tests/opencode_test_support.h"
#include "bridges/opencode/testing/real_opencode_server.h"
#include "bridges/opencode/wire/opencode_error.h"
#include "domain/connection_state.h"

namespace varn::opencode {
namespace opencode_peer_test {

using namespace opencode_test_support;
using domain::ConnectionState;
namespace se = domain::sync_event;

using Home = testing::RealOpenCodeServer::Home;

std::unique_ptr<testing::RealOpenCodeServer> startServer(std::optional<std::string> password,
                                                        Home home = Home::repository) {
  const std::string program = VARN_OPENCODE_PROGRAM;
  if (!std::filesystem::exists(program)) {
    ADD_FAILURE() << program << " is missing: run scripts/bootstrap (scripts/install-opencode)";
    return nullptr;
  }
  auto server = std::make_unique<testing::RealOpenCodeServer>(program, std::move(password), home);
  if (!server->waitUntilListening()) {
    ADD_FAILURE() << "opencode did not start: " << server->output();
    return nullptr;
  }
  return server;
}

std::shared_ptr<OpenCodeConnection> connectionTo(Harness& h, const testing::RealOpenCodeServer& server,
                                                 std::string password, std::optional<OCWireDialect> dialect) {
  OpenCodeConnection::Options options;
  options.baseURL = server.baseURL();
  options.auth = {"opencode", std::move(password)};
  options.forcedDialect = dialect;
  return OpenCodeConnection::make(h.ioc.get_executor(), std::move(options));
}

// One round over a live server: connect, list, create (announced at once and
// then by the server's own event), find, delete.
void exerciseDialect(Harness& h, const testing::RealOpenCodeServer& server, const std::string& password,
                     std::optional<OCWireDialect> forced, OCWireDialect expected) {
  SCOPED_TRACE(std::string(support::rawValue(expected)));
  auto connection = connectionTo(h, server, password, forced);
  h.await(connection->connect());
  EXPECT_EQ(connection->dialect(), expected);
  EXPECT_EQ(connection->state(), ConnectionState::online);
  auto feed = Collector::start(h, connection->events());
  const auto before = h.await(connection->bootstrap());
  EXPECT_TRUE(before.coverage.directory);

  auto creation = OpenCodeThreadCreation::over(connection);
  const auto directories = h.await(connection->creationDirectories());
  ASSERT_EQ(directories, std::vector<std::string>{server.home().string()}) << "the repository is the one project";
  domain::ThreadSelection selection;
  selection.projectID = directories.front();
  const std::string operation = "peer-" + std::string(support::rawValue(expected));
  const auto created = h.await(creation->create(operation, selection));
  const auto* made = std::get_if<domain::HostCreationCreated>(&created);
  ASSERT_NE(made, nullptr);
  const std::string sessionID = made->key.agentID;
  h.runUntil([&] {
    return std::any_of(feed->events.begin(), feed->events.end(), [&](const domain::SyncEvent& event) {
      const auto* changed = event.as<se::AgentChanged>();
      return changed && changed->agent.id == sessionID;
    });
  });
  const auto after = h.await(connection->bootstrap());
  EXPECT_TRUE(std::any_of(after.agents.begin(), after.agents.end(),
                          [&](const domain::AgentSummary& agent) { return agent.id == sessionID; }));
  const auto found = h.await(creation->lookup(operation, sessionID));
  EXPECT_TRUE(std::holds_alternative<domain::HostCreationCreated>(found));
  if (expected == OCWireDialect::v1) {
    // The v1 server keeps the placeholder title, so the operation alone finds it.
    const auto byTitle = h.await(creation->lookup(operation, std::nullopt));
    ASSERT_TRUE(std::holds_alternative<domain::HostCreationCreated>(byTitle));
    EXPECT_EQ(std::get<domain::HostCreationCreated>(byTitle).key.agentID, sessionID);
  }
  EXPECT_EQ(h.await(creation->cancel(operation, sessionID)), domain::HostCreationCancellationResult::canceled);
  if (expected == OCWireDialect::v1) {
    // (This server version answers a v2 DELETE with its web page, deleting
    // nothing; its v1 route deletes.)
    const auto gone = h.await(creation->lookup(operation, sessionID));
    EXPECT_TRUE(std::holds_alternative<domain::HostCreationUnknown>(gone));
    // Deleting again: the server's 404 counts as done.
    EXPECT_EQ(h.await(creation->cancel(operation, sessionID)), domain::HostCreationCancellationResult::canceled);
  }
  h.await(connection->disconnect());
  h.runUntil([&] { return feed->ended; });
}

TEST(OpenCodePeer, BothDialectsOfTheRealServer) {
  const auto server = startServer(std::nullopt);
  ASSERT_TRUE(server);
  Harness h;
  exerciseDialect(h, *server, "", std::nullopt, OCWireDialect::v1);
  exerciseDialect(h, *server, "", OCWireDialect::v2, OCWireDialect::v2);
}

// A server that works in no project offers its global project, at "/": no
// thread may be created there.
TEST(OpenCodePeer, AFreshServerOffersTheRootWhereNoThreadIsCreated) {
  const auto server = startServer(std::nullopt, Home::plain);
  ASSERT_TRUE(server);
  Harness h;
  auto connection = connectionTo(h, *server, "", std::nullopt);
  h.await(connection->connect());
  EXPECT_EQ(h.await(connection->creationDirectories()), std::vector<std::string>{"/"});
  auto creation = OpenCodeThreadCreation::over(connection);
  domain::ThreadSelection selection;
  selection.projectID = "/";
  std::string outcome = "created";
  try {
    h.await(creation->create("root", selection));
  } catch (const support::Error& error) {
    outcome = error.code();
  }
  EXPECT_EQ(outcome, "invalidSelection");
  EXPECT_TRUE(h.await(connection->listSessions()).empty());
  h.await(connection->disconnect());
}

TEST(OpenCodePeer, APasswordProtectedServer) {
  const auto server = startServer("s3cret-test-password");
  ASSERT_TRUE(server);
  Harness h;
  const auto verify = [&](std::string password) {
    return h.await(OpenCodeConnection::verifyAuth(h.ioc.get_executor(), server->baseURL(), "opencode", password));
  };
  EXPECT_EQ(verify("s3cret-test-password"), OCAuthVerification::ok);
  EXPECT_EQ(verify("wrong"), OCAuthVerification::rejected);

  // Without the credential both dialects answer 401.
  auto anonymous = connectionTo(h, *server, "", std::nullopt);
  try {
    h.await(anonymous->connect());
    FAIL() << "connected without the password";
  } catch (const OpenCodeError& error) {
    EXPECT_EQ(error.probeTrail(), "v1: http 401; v2: http 401");
  }
  EXPECT_EQ(anonymous->state(), ConnectionState::offline);

  exerciseDialect(h, *server, "s3cret-test-password", std::nullopt, OCWireDialect::v1);
  exerciseDialect(h, *server, "s3cret-test-password", OCWireDialect::v2, OCWireDialect::v2);

  // The application's assembly: a rejected stored password assembles nothing.
  const auto port = server->port();
  const auto refused = h.await(assembleOpenCode(h.ioc.get_executor(), {.port = port, .requiresCredential = true,
                                                                        .storedPassword = "wrong"}));
  EXPECT_FALSE(refused);
  const auto none = h.await(assembleOpenCode(h.ioc.get_executor(), {.port = port, .requiresCredential = true}));
  EXPECT_FALSE(none);
  const auto assembled = h.await(assembleOpenCode(
      h.ioc.get_executor(), {.port = port, .requiresCredential = true, .storedPassword = "s3cret-test-password"}));
  ASSERT_TRUE(assembled);
  h.await(assembled->connection->connect());
  EXPECT_EQ(assembled->connection->descriptor().id, server->baseURL().insert(0, "opencode:"));
  // The password reaches no host record.
  const auto& payload = std::get<domain::pairing::Opencode>(assembled->connection->descriptor().payload.value);
  EXPECT_TRUE(payload.password.empty());
  EXPECT_EQ(payload.username, "opencode");
  h.await(assembled->connection->disconnect());
}

}  // namespace opencode_peer_test
}  // namespace varn::opencode
