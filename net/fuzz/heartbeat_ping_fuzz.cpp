/*
 * Runs the same bytes through HeartbeatDirector::isPing and through a separate throwing parse, and
 * reports a disagreement as std::logic_error, which ends the fuzz run as an uncaught exception.
 */
#include "net/fuzz/heartbeat_ping_fuzz.h"
#include "support/json_library.h"

#include <stdexcept>
#include <string>

#include "net/heartbeat_director.h"

namespace varn::net::fuzzing {

namespace {

// A parse of its own, one that throws on a bad document.
bool pingByJson(support::ByteView data) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(data.begin(), data.end());
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  // The order matters: contains guards at, which would throw on a missing key.
  return value.is_object() && value.contains("type") && value.at("type") == nlohmann::json("ping");
}

}  // namespace

void checkHeartbeatPing(support::ByteView data) {
  const bool ping = HeartbeatDirector::isPing(data);
  if (HeartbeatDirector::isPing(data) != ping) throw std::logic_error("the same payload read differently");
  if (ping != pingByJson(data)) {
    throw std::logic_error(ping ? "a ping that is not a JSON object of type \"ping\""
                                : "a JSON object of type \"ping\" not taken for a ping");
  }
}

}  // namespace varn::net::fuzzing
