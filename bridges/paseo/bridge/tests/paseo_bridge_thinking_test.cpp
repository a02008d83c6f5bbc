#include <gtest/gtest.h>

#include "bridges/paseo/bridge/tests/bridge_test_support.h"
#include "domain/paseo_thinking_wire.h"

namespace varn::paseo {
namespace paseo_bridge_thinking_test {

using namespace bridge_test_support;
namespace Thinking = domain::PaseoThinkingWire;
using Outcome = Thinking::Outcome;

// Agent a1 on Dodiv running `model` with the thinking option `option`.
Json thinkingAgent(const std::string& model = "m1", std::optional<std::string> option = "lo",
                   const std::string& provider = "dodiv") {
  Json agent = dm::agent("a1");
  agent["runtimeInfo"] = {{"provider", provider}, {"model", model}};
  if (option) agent["runtimeInfo"]["thinkingOptionId"] = *option;
  return agent;
}

// The daemon's model list and its answers to config-apply requests; an
// accepted apply is followed by `afterApply` (an agent update, say) on the link.
struct ThinkingDaemon {
  bool accept = true;
  std::optional<Json> afterApply;
  std::function<void()> onApply;
};

std::shared_ptr<ThinkingDaemon> serveThinking(BridgeFixture& f) {
  auto d = std::make_shared<ThinkingDaemon>();
  const Json models = Json::array(
      {Json{{"id", "m0"}},
       Json{{"id", "m1"},
            {"label", "Model One"},
            {"thinkingOptions", Json::array({Json{{"id", "lo"}, {"label", "Low"}, {"isDefault", true}},
                                             Json{{"id", "hi"}, {"label", "High"}}})}}});
  f.daemon.respond("list_provider_models_request", [models](const Json& r) -> std::vector<Json> {
    return {Json{{"type", "list_provider_models_response"},
                 {"payload", {{"requestId", r["requestId"]}, {"provider", r["provider"]}, {"models", models}}}}};
  });
  f.daemon.respond("agent.config.apply.request", [d](const Json& r) -> std::vector<Json> {
    if (d->onApply) d->onApply();
    std::vector<Json> out{Json{{"type", "agent.config.apply.response"},
                               {"payload", {{"requestId", r["requestId"]}, {"agentId", r["agentId"]}, {"accepted", d->accept}}}}};
    if (d->afterApply) out.push_back(*d->afterApply);
    return out;
  });
  return d;
}

Thinking::Binding binding(std::optional<std::string> current = "lo", std::string model = "m1") {
  return Thinking::Binding{"dodiv", std::move(model), std::move(current)};
}

domain::AuthorizationCheck allowed() {
  return [] { return true; };
}

TEST(PaseoBridgeThinking, TheCatalogueIsTheModelListEntryOfTheAgentsModel) {
  BridgeFixture f;
  serveThinking(f);
  f.connect();
  EXPECT_EQ(f.run(f.bridge->thinkingCatalog("a1")), domain::ThinkingCatalog{});  // an agent not known yet
  ASSERT_TRUE(pushAgent(f, thinkingAgent()));
  const domain::ThinkingCatalog catalog = f.run(f.bridge->thinkingCatalog("a1"));
  EXPECT_EQ(catalog.modelID, "m1");
  EXPECT_EQ(catalog.modelTitle, "Model One");
  EXPECT_EQ(catalog.currentID, "lo");
  // The model list's own default mark is not carried over.
  EXPECT_EQ(catalog.stops, (std::vector<domain::ThinkingStop>{{"lo", "Low", false}, {"hi", "High", false}}));
  const Json asked = f.daemon.sessionRequests("list_provider_models_request").at(0);
  EXPECT_EQ(asked["provider"], "dodiv");
  EXPECT_EQ(asked["cwd"], "/work/a1");

  // An option the model does not list is no current stop, but the exchange
  // still reports it as the agent's.
  ASSERT_TRUE(pushAgent(f, thinkingAgent("m1", "zz")));
  EXPECT_EQ(f.run(f.bridge->thinkingCatalog("a1")).currentID, std::nullopt);
  const Thinking::Response read = f.run(f.bridge->thinkingResponse(Thinking::Request("a1", std::nullopt, std::nullopt), allowed()));
  EXPECT_EQ(read.outcome, Outcome::snapshot);
  ASSERT_TRUE(read.snapshot.has_value());
  EXPECT_EQ(read.snapshot->binding, binding("zz"));
  EXPECT_EQ(read.snapshot->title, "Model One");

  // An empty provider is asked for nothing: the model names itself, no stops.
  ASSERT_TRUE(pushAgent(f, thinkingAgent("m1", "lo", "")));
  const std::size_t lists = f.daemon.sessionRequests("list_provider_models_request").size();
  const domain::ThinkingCatalog bare = f.run(f.bridge->thinkingCatalog("a1"));
  EXPECT_EQ(bare.modelID, "m1");
  EXPECT_EQ(bare.modelTitle, "m1");
  EXPECT_TRUE(bare.stops.empty());
  EXPECT_EQ(f.run(f.bridge->thinkingResponse(Thinking::Request("a1", std::nullopt, std::nullopt), allowed())).outcome,
            Outcome::unavailable);
  EXPECT_EQ(f.daemon.sessionRequests("list_provider_models_request").size(), lists);
}

TEST(PaseoBridgeThinking, AGuardedSwitchIsRefusedUnlessItsGuardsHold) {
  BridgeFixture f;
  auto d = serveThinking(f);
  f.connect();
  Json busy = thinkingAgent();
  busy["status"] = "running";
  struct Case {
    const char* name;
    Json agent;
    Thinking::Request request;
    domain::AuthorizationCheck authorized;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"an expected binding without an option", thinkingAgent(), Thinking::Request("a1", std::nullopt, binding()), allowed(),
       Outcome::unavailable},
      {"not entitled", thinkingAgent(), Thinking::Request("a1", "hi", binding()), [] { return false; }, Outcome::unavailable},
      {"no check given", thinkingAgent(), Thinking::Request("a1", "hi", binding()), nullptr, Outcome::unavailable},
      {"an agent busy with a turn", busy, Thinking::Request("a1", "hi", binding()), allowed(), Outcome::rejected},
      {"an out-of-date expectation", thinkingAgent(), Thinking::Request("a1", "hi", binding("hi")), allowed(),
       Outcome::rejected},
      {"an option the model lacks", thinkingAgent(), Thinking::Request("a1", "max", binding()), allowed(), Outcome::rejected},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(pushAgent(f, c.agent));
    const Thinking::Response response = f.run(f.bridge->thinkingResponse(c.request, c.authorized));
    EXPECT_EQ(response.outcome, c.expected) << c.name;
    EXPECT_FALSE(response.snapshot.has_value()) << c.name;
  }
  EXPECT_TRUE(f.daemon.sessionRequests("agent.config.apply.request").empty());

  // The option in force already: applied, nothing sent.
  ASSERT_TRUE(pushAgent(f, thinkingAgent()));
  const Thinking::Request same("a1", "lo", binding());
  const Thinking::Response current = f.run(f.bridge->thinkingResponse(same, allowed()));
  EXPECT_EQ(current.outcome, Outcome::applied);
  EXPECT_TRUE(current.matches(same));
  EXPECT_TRUE(f.daemon.sessionRequests("agent.config.apply.request").empty());

  // A switch the daemon refuses.
  d->accept = false;
  EXPECT_EQ(f.run(f.bridge->thinkingResponse(Thinking::Request("a1", "hi", binding()), allowed())).outcome,
            Outcome::rejected);
  const Json sent = f.daemon.sessionRequests("agent.config.apply.request").at(0);
  EXPECT_EQ(sent["config"], (Json{{"thinkingOptionId", "hi"}}));
}

// After an accepted switch the agent is read up to eight times, 200 ms apart,
// until it shows the new option.
TEST(PaseoBridgeThinking, AnAcceptedSwitchIsConfirmedByReadingTheAgentAgain) {
  BridgeFixture f;
  auto d = serveThinking(f);
  f.connect();
  const std::shared_ptr<PaseoSyncState> state = f.bridge->syncState();
  // Starts the switch to "hi" and returns once the poll has made its first
  // read and sleeps: the daemon's reply is followed by an agent update that
  // the test waits for.
  const auto startSwitch = [&](domain::AuthorizationCheck authorized) {
    Json marked = thinkingAgent();
    marked["title"] = "after the apply";
    d->afterApply = Json{{"type", "agent_update"}, {"payload", {{"kind", "upsert"}, {"agent", marked}}}};
    auto handle = f.start(f.bridge->thinkingResponse(Thinking::Request("a1", "hi", binding()), std::move(authorized)));
    f.runUntil([&] {
      const std::optional<PaseoAgentEntry> entry = f.run(state->latestAgent("a1"));
      return entry && entry->title == "after the apply";
    });
    f.pump();
    return handle;
  };
  const auto sleeps = [&](auto& handle, int count) {
    for (int i = 0; i < count; ++i) {
      EXPECT_FALSE(handle.isDone()) << "done before sleep " << i + 1;
      f.clock->advance(std::chrono::milliseconds(200));
      f.pump();
    }
  };

  // Shown on the fourth read: applied after three sleeps.
  ASSERT_TRUE(pushAgent(f, thinkingAgent()));
  auto fourth = startSwitch(allowed());
  sleeps(fourth, 2);
  ASSERT_TRUE(pushAgent(f, thinkingAgent("m1", "hi")));
  sleeps(fourth, 1);
  ASSERT_TRUE(fourth.isDone());
  const Thinking::Response applied = support::testing::finishedValue(f.ioc, fourth);
  EXPECT_EQ(applied.outcome, Outcome::applied);
  ASSERT_TRUE(applied.snapshot.has_value());
  EXPECT_EQ(applied.snapshot->binding, binding("hi"));

  // Never shown: unknown after the eighth read and its sleep.
  ASSERT_TRUE(pushAgent(f, thinkingAgent()));
  auto never = startSwitch(allowed());
  sleeps(never, 8);
  ASSERT_TRUE(never.isDone());
  EXPECT_EQ(support::testing::finishedValue(f.ioc, never).outcome, Outcome::unknown);

  // The agent moves to another model meanwhile.
  ASSERT_TRUE(pushAgent(f, thinkingAgent()));
  auto moved = startSwitch(allowed());
  ASSERT_TRUE(pushAgent(f, thinkingAgent("m0", "hi")));
  sleeps(moved, 1);
  ASSERT_TRUE(moved.isDone());
  EXPECT_EQ(support::testing::finishedValue(f.ioc, moved).outcome, Outcome::unknown);

  // The caller loses its right while the daemon applies the switch.
  ASSERT_TRUE(pushAgent(f, thinkingAgent()));
  bool entitled = true;
  d->onApply = [&] { entitled = false; };
  auto withdrawn = startSwitch([&] { return entitled; });
  ASSERT_TRUE(f.runUntil([&] { return withdrawn.isDone(); }));
  EXPECT_EQ(support::testing::finishedValue(f.ioc, withdrawn).outcome, Outcome::unknown);
}

}  // namespace paseo_bridge_thinking_test
}  // namespace varn::paseo
