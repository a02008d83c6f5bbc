// The agent configuration catalog announcement: rebuilt from the agent
// tools' config files each time, kept on the host-setup state and sent to
// one device session or to all.

#include "agent-configs/agent_config_resolver.h"
#include "connector/engine/components/connector_transports.h"
#include "connector/engine/engine_setters.h"
#include "connector/engine/contracts/device_streams.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_notices.h"
#include "support/clock.h"
#include "support/date.h"
#include "support/error.h"
#include "support/json_library.h"

namespace varn::connector {

namespace {

// A JSON string literal as the platform writer gives it: the string alone,
// "/" not escaped.
std::string stringLiteral(const std::string& value) {
  std::string text;
  try {
    text = nlohmann::ordered_json::array({value}).dump();
  } catch (const nlohmann::json::exception&) {
    support::raise(AgentConfigCatalogEncodeError::badUTF8, "a catalog text is not UTF-8");
  }
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
    support::raise(AgentConfigCatalogEncodeError::badStringLiteral, "unexpected literal");
  }
  return text.substr(1, text.size() - 2);
}

std::string optionalLiteral(const std::optional<std::string>& value) {
  return value ? stringLiteral(*value) : std::string("null");
}

const char* boolLiteral(bool value) { return value ? "true" : "false"; }

}  // namespace

support::Bytes AgentConfigCatalogAnnounce::encodePayload(const AgentConfigCatalog& catalog) {
  std::string text = "{\"v\":1,\"kind\":\"agentConfigCatalog\",\"generatedAt\":";
  text += stringLiteral(support::formatIso8601(catalog.generatedAt, true));
  text += ",\"entries\":[";
  bool first = true;
  for (const AgentConfigEntry& entry : catalog.entries) {
    if (!first) text += ',';
    first = false;
    text += "{\"kind\":" + stringLiteral(std::string(support::rawValue(entry.kind)));
    text += ",\"installed\":";
    text += boolLiteral(entry.installed);
    text += ",\"defaultModel\":" + optionalLiteral(entry.defaultModel);
    text += ",\"endpoint\":" + optionalLiteral(entry.endpoint);
    text += ",\"parseFailed\":";
    text += boolLiteral(entry.parseFailed);
    text += '}';
  }
  text += "]}";
  return support::Bytes(text.begin(), text.end());
}

std::function<std::vector<support::Bytes>()> AgentConfigCatalogAnnounce::provider(
    Resolve resolve, std::function<support::Date()> now) {
  return [resolve = std::move(resolve), now = std::move(now)] {
    const support::Date at = now();
    return std::vector<support::Bytes>{encodePayload(resolve(at))};
  };
}

std::function<std::vector<support::Bytes>()> AgentConfigCatalogAnnounce::drillProvider(std::string homeDir) {
  return drillProvider(std::move(homeDir), [clock = support::systemClock()] { return clock->now(); });
}

std::function<std::vector<support::Bytes>()> AgentConfigCatalogAnnounce::drillProvider(
    std::string homeDir, std::function<support::Date()> now) {
  // A hollow file system: nothing exists, nothing can be read, no size.
  agent_configs::FileSystemSeam hollow;
  hollow.homeDir = std::move(homeDir);
  hollow.exists = [](const std::string&) { return false; };
  hollow.read = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  hollow.size = [](const std::string&) -> std::optional<std::int64_t> { return std::nullopt; };
  Resolve resolve = [hollow = std::move(hollow)](support::Date at) {
    return agent_configs::AgentConfigResolver::resolve(agent_configs::AgentConfigRegistry::entries(), hollow, at);
  };
  return provider(std::move(resolve), std::move(now));
}

void EngineNotices::setAgentConfigCatalogProvider(std::function<std::vector<support::Bytes>()> provider) {
  agentConfigCatalog_.set(std::move(provider));
}

support::Task<void> EngineNotices::announceAgentConfigCatalog(std::optional<support::Uuid> connID) {
  const AgentConfigCatalogProvider provider = agentConfigCatalog_.get();
  if (!provider) co_return;
  std::vector<support::Bytes> frames;
  bool failed = false;
  try {
    frames = provider();
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) {
    core_.log(observability::LogLevel::warning, "relay.data",
              "agent config catalog resolve/encode failed; announcement skipped", "agentConfigCatalogFailed");
    co_return;
  }
  co_await core_.hostSetup()->updateConfigs(frames);
  if (frames.empty()) co_return;
  const std::size_t count = frames.size();
  if (connID) {
    co_await core_.transports().sendSealedToSession(*connID, std::move(frames));
  } else {
    for (auto& frame : frames) co_await core_.transports().broadcastPlaintext(std::move(frame));
  }
  core_.log(observability::LogLevel::info, "relay.data", "agent config catalog announced", "agentConfigCatalogAnnounced",
            {{"frames", observability::public_(std::to_string(count))}},
            connID ? std::optional<std::string>(connID->text()) : std::nullopt);
}

}  // namespace varn::connector
