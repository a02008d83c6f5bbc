#include "bridges/paseo/sync/paseo_provider_subagent_index.h"

#include <algorithm>
#include <limits>

#include "support/uuid.h"

namespace varn::paseo {

using domain::ChatMessage;
using domain::SubagentRef;

void PaseoProviderSubagentIndex::save(Spawn spawn, const Key& key) {
  if (!spawns_.contains(key) && spawns_.size() >= kMaxSpawns) {
    const auto oldest = std::min_element(spawns_.begin(), spawns_.end(), [](const auto& a, const auto& b) {
      return a.second.lastTouched < b.second.lastTouched;
    });
    spawns_.erase(oldest);
  }
  ++nextTouch_;
  spawn.lastTouched = nextTouch_;
  spawns_[key] = std::move(spawn);
}

ChatMessage PaseoProviderSubagentIndex::adding(ChatMessage message, const std::vector<SubagentRef>& children) {
  const domain::ToolCallPart* tool = message.singleToolCall();
  if (children.empty() || !tool) return message;
  domain::ToolCallPart merged = *tool;
  merged.mergeSpawnedSubagents(children);
  message.parts = {domain::MessagePart::toolCall(std::move(merged))};
  return message;
}

ChatMessage PaseoProviderSubagentIndex::bind(ChatMessage message) {
  const domain::ToolCallPart* tool = message.singleToolCall();
  if (!tool || !message.position || message.position->scope.empty()) return message;
  const Key key{message.agentID, tool->callID};
  const auto found = spawns_.find(key);
  Spawn spawn = found == spawns_.end() ? Spawn{} : found->second;
  ChatMessage bound = adding(message, spawn.children);
  const std::int64_t stored = spawn.toolMessage && spawn.toolMessage->version ? spawn.toolMessage->version->value
                                                                              : std::numeric_limits<std::int64_t>::min();
  const std::int64_t incoming = message.version ? message.version->value : message.position->value;
  if (incoming >= stored) spawn.toolMessage = bound;
  save(std::move(spawn), key);
  return bound;
}

std::vector<domain::SyncEvent> PaseoProviderSubagentIndex::observe(const std::vector<ProviderSubagent>& entries,
                                                                  bool includeUnbound) {
  std::vector<Key> changed;
  for (const ProviderSubagent& entry : entries) {
    const Key key{entry.parentAgentID, entry.toolCallID};
    const auto found = spawns_.find(key);
    if (!includeUnbound && (found == spawns_.end() || !found->second.toolMessage)) continue;
    Spawn spawn = found == spawns_.end() ? Spawn{} : found->second;
    const auto child = std::find_if(spawn.children.begin(), spawn.children.end(),
                                    [&](const SubagentRef& ref) { return ref.id == entry.ref.id; });
    if (child != spawn.children.end()) {
      const SubagentRef merged = domain::SubagentFold::merge(*child, entry.ref);
      if (merged == *child) continue;
      *child = merged;
    } else {
      if (spawn.children.size() >= kMaxChildren) continue;
      spawn.children.push_back(entry.ref);
    }
    if (spawn.toolMessage) {
      spawn.toolMessage = adding(*spawn.toolMessage, spawn.children);
      if (std::find(changed.begin(), changed.end(), key) == changed.end()) changed.push_back(key);
    }
    save(std::move(spawn), key);
  }
  std::vector<domain::SyncEvent> events;
  for (const Key& key : changed) {
    const auto found = spawns_.find(key);
    if (found != spawns_.end() && found->second.toolMessage) {
      events.push_back(domain::sync_event::MessageAppended{*found->second.toolMessage});
    }
  }
  return events;
}

std::optional<std::string> PaseoProviderSubagentIndex::beginLookup(const std::string& agentID,
                                                                   std::int64_t connection) {
  const support::Instant now = clock_->monotonicNow();
  std::erase_if(lookups_, [&](const auto& entry) { return entry.second.expires <= now; });
  if (lookups_.contains(agentID) || lookups_.size() >= kMaxLookups) return std::nullopt;
  const std::string id = support::Uuid::random().text();
  lookups_[agentID] = Lookup{id, connection, support::addSaturating(now, kLookupLifetime)};
  return id;
}

bool PaseoProviderSubagentIndex::acceptLookup(const std::string& agentID, const std::string& id,
                                              std::optional<std::int64_t> connection) {
  const auto found = lookups_.find(agentID);
  if (found == lookups_.end()) return false;
  if (found->second.id != id || !connection || *connection != found->second.connection) return false;
  const bool inTime = found->second.expires > clock_->monotonicNow();
  lookups_.erase(found);
  return inTime;
}

void PaseoProviderSubagentIndex::retire(const std::string& agentID) {
  std::erase_if(spawns_, [&](const auto& entry) { return entry.first.first == agentID; });
  lookups_.erase(agentID);
}

void PaseoProviderSubagentIndex::disconnected() {
  lookups_.clear();
  std::erase_if(spawns_, [](const auto& entry) { return !entry.second.toolMessage; });
}

}  // namespace varn::paseo
