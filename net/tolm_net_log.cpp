#include "net/tolm_net_log.h"

#include "observability/logger.h"

namespace varn::net {

using observability::LogFields;
using observability::LogLevel;
using observability::Logger;

const TolmNetLog::LegacyAlias TolmNetLog::legacyAlias[6] = {
    {"heartbeatTimeout", "relay.net.timeout(heartbeat)"},
    {"relayDisconnect", "relay.net.reconnect"},
    {"sessionClosed", "relay.net.reconnect"},
    {"peerClosedUnmatched", "relay.net.heartbeat"},
    {"relayConnectFailed", "relay.net.connect"},
    {"semantic_lost", "relay.net.silence"},
};

void TolmNetLog::emit(Event event, LogLevel level, std::optional<std::string> corr, LogFields fields) {
  const Logger logger{std::string(category)};
  logger.log(level, support::rawValue(event), std::move(corr), std::move(fields));
}

void TolmNetLog::emitTimeout(TimeoutKind kind, LogLevel level, std::optional<std::string> corr, LogFields fields) {
  fields.insert_or_assign("gate", observability::public_(std::string(support::rawValue(kind))));
  emit(Event::timeout, level, std::move(corr), std::move(fields));
}

void TolmNetLog::emitHeartbeat(HeartbeatKind kind, const support::Uuid& connID, LogLevel level) {
  std::string conn = connKey(connID);
  LogFields fields{{"kind", observability::public_(std::string(support::rawValue(kind)))},
                   {"conn", observability::public_(conn)}};
  emit(Event::heartbeat, level, std::move(conn), std::move(fields));
}

void TolmNetLog::emitPath(std::string_view edge, std::optional<std::string> corr) {
  emit(Event::path, LogLevel::info, std::move(corr), {{"edge", observability::public_(std::string(edge))}});
}

std::optional<std::string_view> TolmNetLog::resolve(std::string_view earlierName) {
  for (const auto& alias : legacyAlias) {
    if (alias.earlierName == earlierName) return alias.record;
  }
  return std::nullopt;
}

std::string TolmNetLog::connKey(const support::Uuid& connID) { return connID.text().substr(0, 12); }

}  // namespace varn::net
