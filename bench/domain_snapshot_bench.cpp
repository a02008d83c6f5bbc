// JSON encode and decode of a host snapshot of 500 agents, in the connector's
// date form (ISO 8601), with one finished message, one turn and one attention
// fact per agent and an open permission request for every tenth agent.
#include <benchmark/benchmark.h>

#include "domain/tolm_snapshot.h"
#include "support/json_codec.h"

namespace domain_snapshot_bench {

using namespace varn::domain;
using varn::support::Date;

constexpr int kAgents = 500;
// Encode and decode share these options, because the decoder has to read dates in the same form
// the encoder wrote them.
const varn::support::JsonOptions kIso{varn::support::DateForm::iso8601};

// Every value derives from the loop index, so each call builds an equal snapshot and runs can be
// compared. With 500 agents, `i % 3 == 0` gives 167 working and 333 idle agents, and `i % 10 == 0`
// gives 50 permission requests.
TolmSnapshot snapshot() {
  TolmSnapshot s;
  // These two fields need a value before the loop reaches through them with `->`; an empty one
  // could not be inserted into.
  s.idleAgentIDs.emplace();
  s.attentionFacts.emplace();
  s.coverage.directory = true;
  for (int i = 0; i < kAgents; ++i) {
    const std::string id = "agent-" + std::to_string(i);
    AgentSummary a;
    a.id = id;
    a.hostID = "host-1";
    a.title = "Refactor the module " + std::to_string(i) + " and fix its tests";
    a.status = i % 3 == 0 ? AgentStatus::working : AgentStatus::idle;
    a.updatedAt = Date{736214400.0 + i};
    a.modelID = "claude-opus";
    a.projectAssociation =
        ProjectAssociationKnown{ProjectKey{"host-1", "mac", ProjectIdentityLocation{"/Users/me/src/app"}, "/Users/me/src/app"}};
    a.projectDirectory = "/Users/me/src/app";
    a.paseoComposerBinding = PaseoThinkingWire::Binding{"claude", "claude-opus", "high"};
    a.paseoServiceTier = PaseoServiceTierWire::Binding{
        "claude-opus", SessionServiceTier::standard, {SessionServiceTier::standard, SessionServiceTier::fast}};
    s.agents.push_back(a);
    // Keeps the idle set in step with the status chosen above: agents 1, 2, 4 and 5 are in it, 0
    // and 3 are not.
    if (a.status == AgentStatus::idle) s.idleAgentIDs->insert(id);

    ChatMessage m;
    m.id = "msg-" + std::to_string(i);
    m.agentID = id;
    m.role = MessageRole::agent;
    m.turnID = "turn-" + std::to_string(i);
    m.parts = {MessagePart::text("I changed the parser and the tests pass now.")};
    m.state = MessageState::done;
    m.createdAt = Date{736214400.0 + i};
    s.messages.push_back(m);

    ChatTurn t;
    // `turnID` was set a few lines up, so the dereference holds. The turn, its message and the
    // attention fact below all carry this one id.
    t.id = *m.turnID;
    t.agentID = id;
    t.status = TurnStatus::completed;
    t.startedAt = Date{736214300.0 + i};
    t.endedAt = Date{736214400.0 + i};
    s.turns.push_back(t);

    AttentionFact f;
    // Source and target repeat the same turn, generation and epoch position, so the fact points at
    // the message made in this same pass.
    f.source = {{{"host-1", id}, AttentionKind::completed, t.id, "gen-1"}, {"epoch-1", i}};
    f.target = AttentionTargetReply{t.id, {m.id, "gen-1", {"epoch-1", i}, std::nullopt}};
    f.isNewOccurrence = true;
    f.eventAt = m.createdAt;
    s.attentionFacts->push_back(f);

    if (i % 10 == 0) {
      PermissionRequest p;
      p.id = "perm-" + std::to_string(i);
      p.agentID = id;
      p.title = "Run the test suite?";
      p.detailText = "npm test -- --watch=false";
      p.commandPreview = "npm test";
      p.actions = {{"allow", "Allow", PermissionActionStyle::approve}, {"deny", "Deny", PermissionActionStyle::deny}};
      p.kind = PermissionKind::tool;
      p.createdAt = Date{736214400.0 + i};
      s.permissions.push_back(p);
    }
    // Coverage is recorded for every agent, including the 450 that have no permission request.
    s.coverage.messages.insert(id);
    s.coverage.turns.insert(id);
    s.coverage.permissions.insert(id);
  }
  s.cursor = SyncCursor{"cursor-500"};
  return s;
}

void BM_SnapshotEncode(benchmark::State& state) {
  const auto s = snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = varn::support::encodeJsonText(s, kIso);
    // The snapshot does not change between passes, so the size of the last text stands for each of
    // them in the byte total.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SnapshotEncode)->Unit(benchmark::kMillisecond);

void BM_SnapshotDecode(benchmark::State& state) {
  const auto text = varn::support::encodeJsonText(snapshot(), kIso);
  for (auto _ : state) {
    // The decoded snapshot is destroyed at the end of each pass, inside the timed region, so
    // releasing it counts towards the result.
    auto s = varn::support::decodeJsonText<TolmSnapshot>(text, kIso);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SnapshotDecode)->Unit(benchmark::kMillisecond);

void BM_SnapshotEquality(benchmark::State& state) {
  const auto a = snapshot();
  // An equal copy means no difference can end the comparison early.
  const auto b = a;
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_SnapshotEquality)->Unit(benchmark::kMillisecond);

}  // namespace domain_snapshot_bench
