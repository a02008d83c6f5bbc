// The semantic state document and the semantic actions of the control
// server: idempotent by key (the 64 most recent keys remembered), audited,
// answered with a small string-to-string result.
#include <algorithm>
#include <cmath>

#include "connector/control/control_internal.h"
#include "connector/control/control_socket_server.h"
#include "connector/engine/components/engine_pairing.h"
#include "connector/engine/connector_engine.h"
#include "connector/engine/engine_service.h"
#include "support/clock.h"

namespace varn::connector {

using control_detail::okPayload;
using control_detail::payloadOf;
using support::Task;

namespace {

// The kinds let through to the dispatch in `semanticAction`. Its last branch runs the update check
// without testing the name, so a kind added here without its own branch would run that check. The
// refusal message spells the names out separately and has to be kept in step.
constexpr std::string_view semanticKinds[] = {"pair", "devicesRevoke", "ecoEnable", "ecoDisable", "updateCheck"};

ControlResponse semanticResult(std::string kind, std::map<std::string, std::string> result) {
  SemanticActionPayload payload;
  payload.kind = std::move(kind);
  payload.result = std::move(result);
  return okPayload(payload);
}

// An empty text counts as missing. `semanticDevicesRevoke` depends on this: an empty prefix would
// match every device, and with a single paired device would revoke it.
std::optional<std::string> param(const std::map<std::string, std::string>& params, const std::string& key) {
  const auto it = params.find(key);
  if (it == params.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace

Task<ControlResponse> ControlSocketServer::semanticState() {
  if (!engine_.isStarted()) co_return unreachable();
  const std::map<Ecosystem, bool> caps = co_await engine_.refreshCaps();
  const std::map<Ecosystem, bool> cursors = co_await engine_.syncCursorPresence();
  const std::optional<PushDesk::SlotSummary> slot = co_await engine_.pushSlotSummary();
  ShellStateProvider provider;
  {
    // The provider is copied under the lock and awaited after it is released. Holding the mutex
    // across a suspension would block other users of the slot and could unlock it on a different
    // thread.
    std::lock_guard guard(slotsMutex_);
    provider = shellProvider_;
  }
  std::optional<SemanticShellStatePayload> shell;
  if (provider) shell = co_await provider();
  SemanticStatePayload payload;
  // Read after the awaits above, so it shows the engine's state at this point, which may differ
  // from the one tested on entry.
  payload.engineState = std::string(support::rawValue(engine_.state()));
  for (const Ecosystem eco : allEcosystems) {
    const auto it = caps.find(eco);
    // An ecosystem without an answer is left out of `caps`, whereas the cursor list below has an
    // entry for each one, with false where nothing is known.
    if (it != caps.end()) payload.caps[std::string(support::rawValue(eco))] = it->second;
  }
  payload.effCaps = co_await ecoEntries();
  for (const SessionSummary& session : engine_.sessionSummaries()) {
    payload.sessions.push_back(SemanticSessionEntry{shortForm(session.connID.text()), shortForm(session.deviceID),
                                                    static_cast<std::int64_t>(session.establishedAt.unixSeconds())});
  }
  for (const Ecosystem eco : allEcosystems) {
    const auto it = cursors.find(eco);
    payload.syncCursors.push_back(
        SemanticSyncCursorEntry{std::string(support::rawValue(eco)), it != cursors.end() && it->second});
  }
  if (slot) payload.pushSlot = SemanticPushSlotEntry{slot->version};
  payload.shell = std::move(shell);
  co_return okPayload(payload);
}

// The arguments are taken by value so that they live in the coroutine's frame across suspensions.
// The helpers may borrow `params` by reference because they are awaited here, while that frame
// exists.
Task<ControlResponse> ControlSocketServer::semanticAction(std::string idempotencyKey, std::string kind,
                                                          std::map<std::string, std::string> params) {
  support::Clock& clock = engine_.logging().clock();
  // Durations come from the monotonic clock, which a change of the wall clock does not disturb;
  // the audit line's timestamp uses the logging time instead.
  const support::Instant started = clock.monotonicNow();
  // Requests refused by this check or the next consume no key and leave no audit line.
  if (idempotencyKey.empty()) co_return ControlResponse::failure("badRequest", "idempotencyKey is required");
  if (std::find(std::begin(semanticKinds), std::end(semanticKinds), kind) == std::end(semanticKinds)) {
    co_return ControlResponse::failure("badRequest", "unknown semantic action kind " + kind +
                                                         "; expected one of pair/devicesRevoke/ecoEnable/"
                                                         "ecoDisable/updateCheck");
  }
  bool duplicate = false;
  {
    // Looking up and recording the key happen under one lock, so of two simultaneous requests with
    // the same key just one executes. The key is consumed before the action runs: if the action
    // then fails, repeating the request with that key gives "duplicate", and a new attempt needs a
    // new key.
    std::lock_guard guard(semanticMutex_);
    if (consumedKeys_.contains(idempotencyKey)) {
      duplicate = true;
    } else {
      consumedKeys_.insert(idempotencyKey);
      consumedOrder_.push_back(idempotencyKey);
      // The set answers lookups and the queue keeps arrival order, so both must change together.
      // With 64 keys remembered, the 65th pushes out the first, which would then be accepted
      // again. A duplicate does not renew its key's place.
      while (consumedOrder_.size() > semanticKeyMemory) {
        consumedKeys_.erase(consumedOrder_.front());
        consumedOrder_.pop_front();
      }
    }
  }
  ControlResponse response;
  if (duplicate) {
    response = ControlResponse::failure("duplicate", "idempotencyKey already consumed; no second execution");
  } else if (kind == "pair") {
    response = co_await semanticPair();
  } else if (kind == "devicesRevoke") {
    response = co_await semanticDevicesRevoke(params);
  } else if (kind == "ecoEnable" || kind == "ecoDisable") {
    response = co_await semanticEcoSet(kind, params);
  } else {
    response = co_await semanticUpdateCheck(params);
  }
  // Reached by duplicates as well, which are logged as failed with the code "duplicate".
  if (wiring_.auditLog) {
    observability::SemanticActionAuditLine line;
    line.ts = engine_.logging().now();
    line.key = shortForm(idempotencyKey);
    line.action = kind;
    line.ok = response.ok;
    if (!response.ok) line.failureCode = response.code;
    // The cast truncates, so an action of 1.9 ms is logged as 1.
    line.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - started).count();
    wiring_.auditLog(std::move(line));
  }
  co_return response;
}

Task<ControlResponse> ControlSocketServer::semanticPair() {
  ControlResponse response = co_await pair();
  const std::optional<PairPayload> paired = payloadOf<PairPayload>(response);
  // With no pairing payload to read, the answer of `pair` is passed on unchanged, keeping its own
  // code and message.
  if (!paired) co_return response;
  const std::optional<pairing::PairingCode> code = pairing::PairingCode::parse(paired->payload, engine_.logging().now());
  // A payload that does not parse is reported as "absent", the same as one without a token.
  const bool token = code && code->token;
  co_return semanticResult("pair", {{"payload", paired->payload},
                                    {"expiresAt", std::to_string(paired->expiresAt)},
                                    {"deviceToken", token ? "present" : "absent"}});
}

Task<ControlResponse> ControlSocketServer::semanticDevicesRevoke(const std::map<std::string, std::string>& params) {
  const std::optional<std::string> prefix = param(params, "id");
  if (!prefix) co_return ControlResponse::failure("badRequest", "devicesRevoke requires params.id (deviceID prefix)");
  std::optional<std::vector<DeviceRecord>> records;
  // With the `pairedDevices` wiring the list comes from the listener and the engine need not be
  // started; otherwise the engine supplies it. The same test below chooses who revokes, so both
  // must stay alike for the record to be revoked where it was found.
  if (wiring_.pairedDevices) {
    records = co_await listenerDevices();
    if (!records) co_return ControlResponse::failure("action_rejected", "Could not read paired devices");
  } else if (!engine_.isStarted()) {
    co_return unreachable();
  } else {
    records = engine_.devicePublicKeys();
  }
  std::vector<DeviceRecord> matches;
  for (const DeviceRecord& record : *records) {
    if (record.deviceID().starts_with(*prefix)) matches.push_back(record);
  }
  if (matches.empty()) {
    co_return ControlResponse::failure("target_not_found", "no paired device matches id prefix " + *prefix);
  }
  // The prefix has to single out one device. With IDs ab12 and ab34, "ab" matches two and is
  // rejected, while "ab1" goes on with the first.
  if (matches.size() > 1) {
    co_return ControlResponse::failure("action_rejected", "id prefix " + *prefix + " matches " +
                                                              std::to_string(matches.size()) +
                                                              " devices; supply the full deviceID");
  }
  if (wiring_.pairedDevices) {
    const bool revoked = co_await listenerRevoke(matches.front());
    if (!revoked) co_return ControlResponse::failure("action_rejected", "Could not finish revoking access");
  } else {
    // The engine's outcome may be incomplete; that is answered as a failure, so success is claimed
    // only for a finished revocation.
    const DeviceRevocation outcome = co_await engine_.revoke(matches.front().deviceID());
    if (!outcome.complete) co_return ControlResponse::failure("action_rejected", "Could not finish revoking access");
  }
  co_return semanticResult("devicesRevoke", {{"deviceIDPrefix", shortForm(matches.front().deviceID())}});
}

Task<ControlResponse> ControlSocketServer::semanticEcoSet(std::string kind,
                                                          const std::map<std::string, std::string>& params) {
  const std::optional<std::string> name = param(params, "eco");
  if (!name) co_return ControlResponse::failure("badRequest", kind + " requires params.eco");
  const std::optional<Ecosystem> eco = ecosystemFromRaw(*name);
  if (!eco) {
    co_return ControlResponse::failure("target_not_found",
                                       "unknown eco " + *name + "; expected one of happy/paseo/herdr/opencode");
  }
  const bool enable = kind == "ecoEnable";
  const std::vector<EcoEntry> entries = co_await ecoEntries();
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const EcoEntry& e) { return e.eco == *name; });
  // The comparison uses the effective state. An ecosystem with no entry counts as disabled, so
  // disabling it is rejected as already done, while enabling it goes ahead.
  const bool effective = entry != entries.end() && entry->effective;
  if (effective == enable) {
    co_return ControlResponse::failure("action_rejected", "eco " + *name + " is already " +
                                                              (enable ? "enabled" : "disabled") + " (effective)");
  }
  ControlResponse response = co_await ecoSet(*eco, enable);
  const std::optional<EcoSetPayload> set = payloadOf<EcoSetPayload>(response);
  if (!set) co_return response;
  co_return semanticResult(kind, {{"eco", set->eco}, {"restartRequired", set->restartRequired ? "true" : "false"}});
}

Task<ControlResponse> ControlSocketServer::semanticUpdateCheck(const std::map<std::string, std::string>& params) {
  const auto background = params.find("background");
  // Looked up directly rather than through `param`, so an empty text is refused here instead of
  // passing as absent. Leaving the key out is accepted.
  if (background != params.end() && background->second != "true" && background->second != "false") {
    co_return ControlResponse::failure("badRequest", "params.background must be \"true\" or \"false\"");
  }
  ControlResponse response = co_await updateCheck(false);
  const std::optional<UpdateCheckPayload> checked = payloadOf<UpdateCheckPayload>(response);
  if (!checked) co_return response;
  co_return semanticResult("updateCheck",
                           {{"triggered", checked->triggered ? "true" : "false"}, {"status", checked->status}});
}

}  // namespace varn::connector
