#pragma once
// Joins a Paseo agent's tool calls with the provider subagents that the
// daemon reports apart from them: per tool call the newest tool-call message
// and the subagents reported for it, merged into the message's tool-call
// part; and the pending subagent list requests, one per parent agent, each
// valid for 3 seconds. A plain value inside the sync state, changed only on
// its actor; every collection is bounded.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridges/paseo/wire/paseo_timeline.h"
#include "domain/chat_message.h"
#include "domain/sync_event.h"
#include "support/clock.h"

namespace varn::paseo {

class PaseoProviderSubagentIndex {
 public:
  static constexpr std::size_t kMaxSpawns = 512;
  static constexpr std::size_t kMaxChildren = 64;
  static constexpr std::size_t kMaxLookups = 64;
  static constexpr support::Duration kLookupLifetime = std::chrono::seconds(3);

  explicit PaseoProviderSubagentIndex(support::Clock& clock) : clock_(&clock) {}

  // The tool-call message to emit, with the subagents known for its call
  // merged in; keeps it when it is at least as new as the one stored.
  domain::ChatMessage bind(domain::ChatMessage message);
  // Folds subagent reports in; one `messageAppended` per bound tool call whose
  // subagents changed. Reports for calls without a bound message are kept
  // only with `includeUnbound`.
  std::vector<domain::SyncEvent> observe(const std::vector<ProviderSubagent>& entries, bool includeUnbound);
  // A new request id for a subagent list request of the agent, or none while
  // one is pending for it or 64 are pending.
  std::optional<std::string> beginLookup(const std::string& agentID, std::int64_t connection);
  // Whether a list reply answers the agent's pending request (same id, same
  // connection, in time); a matching reply ends the request either way.
  bool acceptLookup(const std::string& agentID, const std::string& id, std::optional<std::int64_t> connection);
  // Forgets the agent's spawns and lookup.
  void retire(const std::string& agentID);
  // Forgets every lookup and every spawn without a tool message.
  void disconnected();

  std::size_t spawnCount() const { return spawns_.size(); }

 private:
  using Key = std::pair<std::string, std::string>;  // parent agent id, tool call id
  struct Spawn {
    std::optional<domain::ChatMessage> toolMessage;
    std::vector<domain::SubagentRef> children;
    std::int64_t lastTouched = 0;
  };
  struct Lookup {
    std::string id;
    std::int64_t connection = 0;
    support::Instant expires;
  };

  void save(Spawn spawn, const Key& key);
  static domain::ChatMessage adding(domain::ChatMessage message, const std::vector<domain::SubagentRef>& children);

  support::Clock* clock_;
  std::map<Key, Spawn> spawns_;
  std::map<std::string, Lookup> lookups_;
  std::int64_t nextTouch_ = 0;
};

}  // namespace varn::paseo
