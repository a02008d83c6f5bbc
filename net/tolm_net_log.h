#pragma once
// The "relay.net" event log: one small vocabulary for everything the
// connection-leg toolkit and its users record about the health of relay legs.
//
// Each operation emits one record, no more, via a "relay.net" `Logger`
// (observability/logger.h); the record's message is the raw value of an
// `Event`. The operations keep no state, never fail and may be called from any
// thread; ordering and writing records are the logger's business.
//
//   TolmNetLog::emitTimeout(TolmNetLog::TimeoutKind::heartbeat, LogLevel::warning, conn, {});
//   TolmNetLog::emitHeartbeat(TolmNetLog::HeartbeatKind::keepaliveSent, keepaliveId, LogLevel::debug);

#include <optional>
#include <string>
#include <string_view>

#include "observability/log_record.h"
#include "support/enum_names.h"
#include "support/uuid.h"

namespace varn::net {

struct TolmNetLog {
  // The category of every record written here.
  static constexpr std::string_view category = "relay.net";

  // The record names; the raw value is the record's message.
  enum class Event { connect, timeout, silence, heartbeat, path, reconnect };
  friend constexpr auto varnEnumNames(Event) {
    return support::makeEnumNames<Event>("TolmNetLog.Event", {{Event::connect, "relay.net.connect"},
                                                              {Event::timeout, "relay.net.timeout"},
                                                              {Event::silence, "relay.net.silence"},
                                                              {Event::heartbeat, "relay.net.heartbeat"},
                                                              {Event::path, "relay.net.path"},
                                                              {Event::reconnect, "relay.net.reconnect"}});
  }

  // Which timer expired, written as the field "gate".
  enum class TimeoutKind { heartbeat, silence, handshake };
  friend constexpr auto varnEnumNames(TimeoutKind) {
    return support::makeEnumNames<TimeoutKind>("TolmNetLog.TimeoutKind", {{TimeoutKind::heartbeat, "heartbeat"},
                                                                          {TimeoutKind::silence, "silence"},
                                                                          {TimeoutKind::handshake, "handshake"}});
  }

  // What a heartbeat record reports, written as the field "kind".
  enum class HeartbeatKind { sessionBeat, sessionMiss, keepaliveSent, keepaliveFailed };
  friend constexpr auto varnEnumNames(HeartbeatKind) {
    return support::makeEnumNames<HeartbeatKind>("TolmNetLog.HeartbeatKind",
                                                 {{HeartbeatKind::sessionBeat, "session-beat"},
                                                  {HeartbeatKind::sessionMiss, "session-miss"},
                                                  {HeartbeatKind::keepaliveSent, "keepalive-sent"},
                                                  {HeartbeatKind::keepaliveFailed, "keepalive-failed"}});
  }

  // One record with the event's name as message and exactly the caller's
  // correlation key and fields.
  static void emit(Event event, observability::LogLevel level, std::optional<std::string> corr,
                   observability::LogFields fields);

  // A "relay.net.timeout" record: the caller's fields with "gate" set to the
  // kind's raw value (replacing a "gate" the caller passed).
  static void emitTimeout(TimeoutKind kind, observability::LogLevel level, std::optional<std::string> corr,
                          observability::LogFields fields);

  // A "relay.net.heartbeat" record whose correlation key and field "conn" are
  // `connKey(connID)`, with the field "kind".
  static void emitHeartbeat(HeartbeatKind kind, const support::Uuid& connID, observability::LogLevel level);

  // A "relay.net.path" record at level info with the one field "edge".
  static void emitPath(std::string_view edge, std::optional<std::string> corr);

  // The "relay.net" record that an earlier event name stands for, by exact
  // text; none for other texts. "relay.net.timeout(heartbeat)" stands for a
  // timeout record with gate "heartbeat", never for a message.
  static std::optional<std::string_view> resolve(std::string_view earlierName);

  // The six earlier event names and the records they map to.
  struct LegacyAlias {
    std::string_view earlierName;
    std::string_view record;
  };
  static const LegacyAlias legacyAlias[6];

  // How connection ids appear in records: the first 12 characters of the
  // canonical upper-case text ("00000000-000" for the all-zero id).
  static std::string connKey(const support::Uuid& connID);
};

}  // namespace varn::net
