/*
 * Creates HTTP sessions on first use and shares them through two maps with string keys, one for
 * plain and one for recovery sessions. The getters pass a key and a factory to `once`, which looks
 * up or creates under the mutex. Key prefixes keep purposes apart, so one lane can have separate
 * pipeline, recovery and idle sessions. Sessions obtained directly from the make functions are not
 * stored, so `cancelAll` does not reach them.
 */
#include "relay/relay_sessions.h"

#include "relay/relay_http_recovery_session.h"

namespace varn::relay {

using namespace std::chrono_literals;

RelaySessions::RelaySessions(RelayHTTPEnvironment environment) : environment_(std::move(environment)) {}

RelaySessions::~RelaySessions() { cancelAll(); }

std::shared_ptr<support::Clock> RelaySessions::clock() const {
  return environment_.clock ? environment_.clock : support::systemClock();
}

std::shared_ptr<net::HTTPSession> RelaySessions::makeSession(net::HTTPSessionConfiguration configuration) const {
  // Replaces any clock or trust the caller set; unlike `clock()`, this may pass on a null clock.
  configuration.clock = environment_.clock;
  configuration.trust = environment_.trust;
  return net::HTTPSession::make(environment_.executor, std::move(configuration));
}

std::shared_ptr<RelayHTTPRecoverySession> RelaySessions::makeRecoverySession(bool idleRead) const {
  return RelayHTTPRecoverySession::make(environment_, idleRead);
}

template <class T, class Make>
std::shared_ptr<T> RelaySessions::once(const std::string& key, std::map<std::string, std::shared_ptr<T>>& store,
                                       Make make) {
  // The factory runs under this non-recursive lock, so it must not call a getter or `cancelAll`.
  // If it throws, the slot stays null and the next call tries again.
  std::lock_guard lock(mutex_);
  auto& slot = store[key];
  if (!slot) slot = make();
  return slot;
}

std::shared_ptr<RelayHTTPRecoverySession> RelaySessions::operationSession(Operation which) {
  return once("operation/" + std::to_string(static_cast<int>(which)), recovery_,
              [this] { return makeRecoverySession(false); });
}

std::shared_ptr<net::HTTPSession> RelaySessions::readSession(RelayReadLane lane) {
  const bool pairing = lane == RelayReadLane::pairing;
  // The first caller's factory configures the shared session, so its settings may depend only on
  // what the key distinguishes.
  return once(pairing ? "read/pairing" : "read", plain_, [this, pairing] {
    net::HTTPSessionConfiguration configuration;
    configuration.resourceTimeout = pairing ? 30s : 16s;
    return makeSession(configuration);
  });
}

std::shared_ptr<RelayHTTPRecoverySession> RelaySessions::pipelineClaimSession(RelayReadLane lane) {
  // Returning before `once` keeps null entries out of the map that `cancelAll` dereferences.
  if (lane == RelayReadLane::pairing) return nullptr;
  return once("pipeline/" + std::string(support::rawValue(lane)), recovery_,
              [this] { return makeRecoverySession(false); });
}

std::shared_ptr<RelayHTTPRecoverySession> RelaySessions::recoverySession(RelayReadLane lane) {
  if (!isRecoveryLane(lane)) return nullptr;
  return once("recovery/" + std::string(support::rawValue(lane)), recovery_,
              [this] { return makeRecoverySession(false); });
}

std::shared_ptr<RelayHTTPRecoverySession> RelaySessions::idleReadSession(RelayReadLane lane) {
  if (!isRecoveryLane(lane)) return nullptr;
  return once("idle/" + std::string(support::rawValue(lane)), recovery_, [this] { return makeRecoverySession(true); });
}

std::shared_ptr<RelayHTTPRecoverySession> RelaySessions::timelineSession(Timeline which) {
  return once("timeline/" + std::to_string(static_cast<int>(which)), recovery_,
              [this] { return makeRecoverySession(false); });
}

std::shared_ptr<net::HTTPSession> RelaySessions::pairingStatusSession() {
  return once("pairing-status", plain_, [this] { return makeSession({}); });
}

void RelaySessions::cancelAll() {
  // Entries stay in the maps, so later getters return the same session objects.
  std::lock_guard lock(mutex_);
  for (auto& [key, session] : plain_) session->cancelAll();
  // Also the sessions a recovery session replaced, which finish their
  // exchanges, and its foreground backups.
  for (auto& [key, session] : recovery_) session->cancelAll();
}

}  // namespace varn::relay
