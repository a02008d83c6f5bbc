// The application's assembly of a Happy account host against the scripted
// Happy service: what it refuses, and the bridge and creation source it makes.

#include "bridges/happy/bridge/happy_assembly.h"
#include "support/json_library.h"

#include <gtest/gtest.h>

#include "bridges/happy/bridge/happy_bridge.h"
#include "bridges/happy/bridge/happy_catalog.h"
#include "bridges/happy/bridge/tests/happy_bridge_fixture.h"
#include "support/base64.h"

namespace happy_assembly_test {

using namespace varn;
using namespace varn::happy;
using support::Json;
using varn::happy::testing::BridgeFixture;

// Every test uses the same account id and title, which later expectations look for in host options
// and in the keys of created threads.
domain::HostDescriptor descriptorWith(domain::PairingPayload payload) {
  return domain::HostDescriptor{"acct-1", "My account", std::move(payload), true};
}

// Options that would assemble successfully against the scripted service. The refusal test changes
// one server field at a time from this starting point.
HappyServiceAssemblyOptions optionsFor(const BridgeFixture& f) {
  HappyServiceAssemblyOptions options;
  options.server = f.service.origin();
  options.trust = f.service.trust();
  options.clock = f.clock;
  options.home = "/home/me";
  return options;
}

// Runs a table of descriptors and servers that must each produce no bridge, no creation source and
// a specific skip note.
TEST(HappyAssembly, RefusesAPairingWithoutAnAccountSecretAndAServerThatIsNoHTTPSURL) {
  BridgeFixture f;
  const std::string secret = support::base64Encode(f.secret);
  // This decodes without trouble, so its refusal shows that the length of the decoded secret is
  // checked, not just the encoding.
  const std::string thirtyOne = support::base64Encode(support::Bytes(31, 1));
  struct Case {
    domain::PairingPayload payload;
    std::string server;
    std::optional<std::string> updatesServer;
    std::string_view note;
  };
  // The first three cases pair a good server with an unusable secret, the next two a good secret
  // with an unusable server. The last has a good main server but a plain "ws" updates server,
  // which must be refused as well.
  const std::vector<Case> cases = {
      {domain::PairingPayload{domain::pairing::TerminalOnly{}}, f.service.origin(), std::nullopt, kHappySkipNoSecret},
      {domain::PairingPayload{domain::pairing::HappySecret{thirtyOne}}, f.service.origin(), std::nullopt,
       kHappySkipNoSecret},
      {domain::PairingPayload{domain::pairing::HappySecret{"not base64!"}}, f.service.origin(), std::nullopt,
       kHappySkipNoSecret},
      {domain::PairingPayload{domain::pairing::HappySecret{secret}}, "http://127.0.0.1:1", std::nullopt,
       kHappySkipServer},
      {domain::PairingPayload{domain::pairing::HappySecret{secret}}, "", std::nullopt, kHappySkipServer},
      {domain::PairingPayload{domain::pairing::HappySecret{secret}}, f.service.origin(), "ws://127.0.0.1:1",
       kHappySkipServer},
  };
  for (const Case& c : cases) {
    HappyServiceAssemblyOptions options = optionsFor(f);
    options.server = c.server;
    options.updatesServer = c.updatesServer;
    const HappyServiceAssembly assembled = assembleHappyService(f.ioc.get_executor(), descriptorWith(c.payload), options);
    EXPECT_EQ(assembled.bridge, nullptr) << c.server;
    EXPECT_EQ(assembled.creation, nullptr) << c.server;
    EXPECT_EQ(assembled.skipped, std::string(c.note)) << c.server;
  }
  // Refusal has to happen before any contact: the scripted service saw no request from any of the
  // cases.
  EXPECT_TRUE(f.service.requests().empty());
}

// Covers a working host from assembly through connecting to creating a thread, including the
// refusal of a directory that belongs to no session.
TEST(HappyAssembly, AssemblesAHostThatSyncsAndCreatesThreadsOnlyInItsSessionsDirectories) {
  BridgeFixture f;
  // The session's path is what makes "/repo" on "m1" an acceptable project directory further down.
  f.addSession("s1", {{"title", "Fix the build"}, {"path", "/repo"}, {"machineId", "m1"}});
  f.service.addMachine(Json{{"id", "m1"}, {"active", true}});
  HappyServiceAssembly assembled = assembleHappyService(
      f.ioc.get_executor(),
      descriptorWith(domain::PairingPayload{domain::pairing::HappySecret{support::base64Encode(f.secret)}}),
      optionsFor(f));
  ASSERT_NE(assembled.bridge, nullptr);
  ASSERT_EQ(assembled.skipped, std::nullopt);
  // The addresses are compared because the creation source must be the bridge's own object, not a
  // second one with separate state.
  ASSERT_EQ(assembled.creation.get(), &assembled.bridge->threadCreation());
  const std::shared_ptr<HappyBridge> bridge = assembled.bridge;
  EXPECT_EQ(bridge->descriptor().id, "acct-1");

  f.runVoid(bridge->connect());
  // The test waits for the online state itself before asking for the snapshot, rather than relying
  // on the return of `connect`.
  f.until([&] { return bridge->state() == domain::ConnectionState::online; });
  const domain::TolmSnapshot snapshot = f.run(bridge->bootstrap());
  ASSERT_EQ(snapshot.agents.size(), 1u);
  EXPECT_EQ(snapshot.agents[0].title, "Fix the build");

  std::vector<std::string> methods;
  // Recording each method name lets the test prove both that a refused creation sent nothing and
  // that an accepted one sent exactly one call.
  f.service.setRpcHandler([&](const std::string& method, const std::string&) {
    methods.push_back(method);
    const std::string answer = R"({"type":"success","sessionId":"s-new"})";
    // The answer is sealed with the fixture's encryption and then base64 encoded, the form in
    // which the host expects RPC results.
    return Json{{"ok", true}, {"result", support::base64Encode(f.encryption().seal(support::asBytes(answer)))}};
  });
  domain::ThreadSelection selection;
  selection.machineID = "m1";
  // No session works in this directory, so the creation must fail before the machine is asked; the
  // empty `methods` list below confirms it.
  selection.projectID = "/etc";
  selection.providerID = "claude";
  selection.modelID = "x";
  EXPECT_EQ(f.failure(assembled.creation->create("op-1", selection)), "invalidSelection");
  EXPECT_TRUE(methods.empty());

  // Only the project changes between the two attempts, so the directory alone accounts for the
  // different result.
  selection.projectID = "/repo";
  const domain::HostCreationResult created = f.run(assembled.creation->create("op-2", selection));
  ASSERT_TRUE(std::holds_alternative<domain::HostCreationCreated>(created));
  EXPECT_EQ(std::get<domain::HostCreationCreated>(created).key.hostID, "acct-1");
  // The method carries the machine id as a prefix, and the single entry shows that "op-1" left no
  // call behind.
  EXPECT_EQ(methods, std::vector<std::string>{"m1:spawn-happy-session"});
  f.runVoid(bridge->disconnect());
}

// Follows the creation catalog from machines to projects, agents and models, and finally to a
// branch query that travels through the machine's shell.
TEST(HappyAssembly, TheCatalogOffersTheAccountsMachinesDirectoriesAgentsAndAMachinesBranches) {
  BridgeFixture f;
  f.addSession("s1", {{"title", "t"}, {"path", "/repo"}, {"machineId", "m1"}});
  f.service.addMachine(Json{{"id", "m1"}, {"active", true}});
  // An inactive machine must still be listed, but with the caller's "Offline" text as the reason
  // it cannot be chosen.
  f.service.addMachine(Json{{"id", "m2"}, {"active", false}});
  HappyServiceAssembly assembled = assembleHappyService(
      f.ioc.get_executor(),
      descriptorWith(domain::PairingPayload{domain::pairing::HappySecret{support::base64Encode(f.secret)}}),
      optionsFor(f));
  ASSERT_TRUE(assembled.catalog.has_value());
  const HappyCreationCatalog& catalog = *assembled.catalog;
  f.runVoid(assembled.bridge->connect());
  f.until([&] { return assembled.bridge->state() == domain::ConnectionState::online; });
  // The options below are read from what the bridge has synced, so connecting and bootstrapping
  // come first.
  f.run(assembled.bridge->bootstrap());

  const std::vector<domain::ThreadOption> hosts = f.run(catalog.hostOptions("No machine", "Offline"));
  ASSERT_EQ(hosts.size(), 2u);
  // The option id joins the account id and the machine id, which keeps the machines of one account
  // apart although they share its title.
  EXPECT_EQ(hosts[0].id, "acct-1|m1");
  EXPECT_EQ(hosts[0].title, "My account");
  EXPECT_EQ(hosts[0].disabledReason, std::nullopt);
  EXPECT_EQ(hosts[1].disabledReason, "Offline");
  ASSERT_EQ(catalog.projectOptions().size(), 1u);
  EXPECT_EQ(catalog.projectOptions()[0].id, "/repo");
  EXPECT_EQ(catalog.providerOptions().size(), HappyAgentCatalog::agents().size());
  EXPECT_FALSE(catalog.modelOptions(std::string("claude")).empty());

  // The branches are read by the machine's git over the bash RPC, sealed with the machine's key.
  std::vector<Json> requests;
  // Opening the parameters with the fixture's encryption lets the test inspect the plain request
  // the machine would run.
  f.service.setRpcHandler([&](const std::string& method, const std::string& params) {
    EXPECT_EQ(method, "m1:bash");
    requests.push_back(support::parseJson(support::toString(f.encryption().open(*support::base64Decode(params)))));
    // A failed command with exit code 128 is an outcome rather than a transport failure, so the
    // query below returns "not a git directory" instead of throwing.
    const std::string answer = R"({"success":false,"exitCode":128,"stdout":"","stderr":"fatal: not a git repository"})";
    return Json{{"ok", true}, {"result", support::base64Encode(f.encryption().seal(support::asBytes(answer)))}};
  });
  const HappyWorktreeCatalogSource::Facts facts = f.run(catalog.branches("m1", "/repo"));
  EXPECT_FALSE(facts.isGit);
  EXPECT_TRUE(facts.options.empty());
  // Exactly one request means that the probe ran and no branch listing followed it.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["cwd"], "/repo");
  EXPECT_TRUE(requests[0]["command"].get<std::string>().starts_with("git "));
  // A second ask within the time to live is served from the cache.
  f.run(catalog.branches("m1", "/repo"));
  EXPECT_EQ(requests.size(), 1u);
  f.runVoid(assembled.bridge->disconnect());
}

}  // namespace happy_assembly_test
