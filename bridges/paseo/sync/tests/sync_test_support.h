#pragma once
// Builders for the sync model tests: a model on a manual clock, daemon
// messages built in place, and readers of the events it returns.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridges/paseo/sync/paseo_sync_model.h"
#include "bridges/paseo/wire/paseo_raw_json.h"
#include "support/clock.h"

namespace varn::paseo::sync_testing {

using Events = std::vector<domain::SyncEvent>;
namespace se = domain::sync_event;

inline PaseoJsonObject object(std::string_view text) {
  const auto value = PaseoRawJSON::parse(text, kDaemonText);
  if (!value || !value->objectValue()) throw std::invalid_argument("test JSON is no object");
  return *value->objectValue();
}

inline PaseoAgentEntry agentEntry(std::string_view json) { return PaseoAgentEntry::read(object(json)); }

// One stream message of an agent.
struct Stream {
  inbound::AgentStream message;
  explicit Stream(std::string agent, std::string eventType, std::optional<std::int64_t> seq = std::nullopt) {
    message.agentId = std::move(agent);
    message.eventType = std::move(eventType);
    message.seq = seq;
  }
  Stream& epoch(std::string e) {
    message.epoch = std::move(e);
    return *this;
  }
  Stream& turn(std::string t) {
    message.turnId = std::move(t);
    return *this;
  }
  Stream& item(std::string type, std::optional<std::string> text = std::nullopt,
               std::optional<std::string> messageId = std::nullopt) {
    message.itemType = std::move(type);
    message.itemText = std::move(text);
    message.itemMessageId = std::move(messageId);
    return *this;
  }
  Stream& tool(std::string_view itemJson) {
    message.tool = PaseoToolFacts::parse(object(itemJson));
    return *this;
  }
  Stream& collab(PaseoCollabFields fields) {
    message.collab = std::move(fields);
    return *this;
  }
  Stream& usage(std::map<std::string, std::int64_t> counts) {
    message.usage = std::move(counts);
    return *this;
  }
  operator PaseoInboundSession() const { return message; }  // NOLINT: a builder converts to its message
};

struct SyncFixture {
  support::ManualClock clock{support::Date{700000000}};
  PaseoSyncModel model{"h1", domain::SyncBudgetPolicy::production, clock};

  Events send(const PaseoInboundSession& message, std::optional<std::int64_t> connection = 1) {
    return model.translate(message, connection);
  }
};

// The events of one case, in order.
template <class Case>
std::vector<Case> only(const Events& events) {
  std::vector<Case> out;
  for (const domain::SyncEvent& event : events) {
    if (const Case* c = event.as<Case>()) out.push_back(*c);
  }
  return out;
}

// The case names of the events, for checking their order.
std::vector<std::string> kinds(const Events& events);

}  // namespace varn::paseo::sync_testing
