/*
 * Answers the engine's small questions by running short lambdas over its guarded boxes and copying
 * the result out. Capabilities take one path: discovery results go through the debouncer, are
 * combined with the user's switches by effectiveCaps, and a difference between the values before
 * and after goes to emitDiscoveryLog. The tail of the code turns a request's JSON into a scheduler
 * key and touches no engine state, only a small per-thread memo.
 */
#include "connector/engine/engine_queries.h"
#include "support/json_library.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "connector/engine/bridge_registry.h"
#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/bridging_preferences.h"
#include "connector/engine/contracts/discovery.h"
#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/model/data_plane_codec.h"
#include "crypto/key_agreement.h"
#include "domain/tolm_snapshot.h"
#include "observability/log_store.h"
#include "support/error.h"
#include "support/utf8.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// --- state, counters, capabilities ---------------------------------------------------------

EngineState EngineQueries::state() {
  return core_.withState([](EngineBox& box) { return box.state; });
}

ConnectorStats EngineQueries::stats() {
  return core_.withState([](EngineBox& box) { return box.stats; });
}

bool EngineQueries::isStarted() {
  // Reads the leg box, not the state box, so this answer and one from state() come from two
  // separate sections and may describe different moments.
  return core_.withLegs([](LegBox& legs) { return legs.started; });
}

std::map<Ecosystem, bool> EngineQueries::currentCaps() {
  // Runs no discovery: the answer is what the debouncer last settled on, combined with the current
  // switches.
  return core_.withState([](EngineBox& box) { return effectiveCaps(box.debouncer.current(), box.userEnabled); });
}

support::Task<std::map<Ecosystem, bool>> EngineQueries::refreshCaps() {
  const std::vector<EcosystemStatus> statuses = co_await core_.discovery()->discover();
  CapsDebouncer::Caps raw;
  // emplace keeps the first status when an ecosystem is reported twice. The find_if below also
  // takes the first, so installation and health come from the same report.
  for (const auto& status : statuses) raw.emplace(status.eco, status.state.isInstalled());
  std::vector<DiscoveryLogEntry> entries;
  // The values before and after are computed in the same section as the debounce step, so a switch
  // flipped concurrently by setBridging cannot be mistaken for a change made by this refresh.
  auto after = core_.withState([&](EngineBox& box) {
    const auto before = effectiveCaps(box.debouncer.current(), box.userEnabled);
    const auto debounced = box.debouncer.apply(raw);
    auto result = effectiveCaps(debounced, box.userEnabled);
    for (Ecosystem eco : allEcosystems) {
      // at() throws on a missing key, so effectiveCaps has to return an entry for each member of
      // allEcosystems.
      const bool was = before.at(eco);
      const bool is = result.at(eco);
      const auto reported = raw.find(eco);
      // Say a capability was on and discovery now reports the tool as not installed. While the
      // debouncer still answers true, was and is are both true and the withdrawal is noted as
      // held; once it answers false, the change from true to false is recorded instead. An
      // ecosystem absent from the discovery result gets no held record.
      if (was != is) {
        entries.push_back(discovery_log_entry::CapsChanged{eco, was, is});
      } else if (is && reported != raw.end() && !reported->second) {
        entries.push_back(discovery_log_entry::CapsWithdrawalHeld{eco});
      }
      std::optional<bool> health;
      const auto first = std::find_if(statuses.begin(), statuses.end(), [eco](const auto& s) { return s.eco == eco; });
      if (first != statuses.end()) health = first->healthy;
      const auto stored = box.lastHealthy.find(eco);
      // A flip needs two known values in consecutive refreshes. The line that stores health also
      // stores an unknown one, so the sequence true, unknown, false records no flip.
      if (stored != box.lastHealthy.end() && stored->second && health && *stored->second != *health) {
        entries.push_back(discovery_log_entry::HealthFlipped{eco, *stored->second, *health});
      }
      box.lastHealthy[eco] = health;
    }
    return result;
  });
  for (const auto& entry : entries) emitDiscoveryLog(entry);
  co_return after;
}

std::map<Ecosystem, bool> EngineQueries::setBridging(Ecosystem eco, bool enabled) {
  // A switch the store could not save still applies for this run; the store
  // logged the failure.
  (void)core_.bridging()->setBridging(eco, enabled);
  bool before = false;
  bool after = false;
  // The switch takes effect in the same section that reads the old and new values. Flipping a
  // switch that leaves the effective capability as it was produces no record.
  auto result = core_.withState([&](EngineBox& box) {
    before = effectiveCaps(box.debouncer.current(), box.userEnabled).at(eco);
    box.userEnabled[eco] = enabled;
    auto map = effectiveCaps(box.debouncer.current(), box.userEnabled);
    after = map.at(eco);
    return map;
  });
  if (before != after) emitDiscoveryLog(discovery_log_entry::CapsChanged{eco, before, after});
  return result;
}

void EngineQueries::emitDiscoveryLog(const DiscoveryLogEntry& entry) {
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        const std::string eco(support::rawValue(e.eco));
        if constexpr (std::is_same_v<E, discovery_log_entry::CapsWithdrawalHeld>) {
          core_.log(LogLevel::debug, "discovery.caps",
                    "caps withdrawal pending within debounce window; holding last known value", "capsWithdrawalHeld",
                    {{"eco", public_(eco)}});
        } else {
          // This branch serves the two entry types that carry from and to. An alternative added to
          // the variant would land here too and be written as a health flip unless it gets a case
          // of its own.
          const bool changed = std::is_same_v<E, discovery_log_entry::CapsChanged>;
          // Gaining a capability or health is info; losing it is a warning.
          core_.log(e.to ? LogLevel::info : LogLevel::warning, "discovery.caps",
                    changed ? "caps declaration changed (debounced)" : "ecosystem health flipped",
                    changed ? "capsChanged" : "healthFlipped",
                    {{"eco", public_(eco)}, {"from", public_(boolText(e.from))}, {"to", public_(boolText(e.to))}});
        }
      },
      entry);
}

// --- identity ----------------------------------------------------------------------------------

void EngineQueries::rejectNewHellos() {
  // Only the flag changes; the sessions already in the box are left as they are.
  core_.withState([](EngineBox& box) { box.rejectHellos = true; });
}

void EngineQueries::acceptNewHellos() {
  core_.withState([](EngineBox& box) { box.rejectHellos = false; });
}

void EngineQueries::clearIdentityMismatch() {
  core_.withState([](EngineBox& box) { box.state = clearingIdentityMismatch(box.state); });
}

support::Bytes EngineQueries::connectorPublicKey() {
  // The public key is derived from the stored private key on each call, so no copy here can fall
  // out of step with the key store.
  const support::Bytes privateKey = core_.keyStore()->connectorPrivateKey();
  return crypto::x25519PublicKey(privateKey);
}

std::vector<DeviceRecord> EngineQueries::devicePublicKeys() { return core_.keyStore()->deviceRecords(); }

// --- session views ----------------------------------------------------------------------

std::vector<SessionSummary> EngineQueries::sessionSummaries() {
  std::vector<SessionSummary> out = core_.withState([](EngineBox& box) {
    std::vector<SessionSummary> list;
    // Summaries are built inside the section because the sessions may change as soon as it ends;
    // the sort works on the copied list and needs no lock.
    for (const auto& [conn, session] : box.sessions) list.push_back(SessionSummary::of(session));
    return list;
  });
  // By the ids' text: their bytes compare in the same order, without formatting.
  std::stable_sort(out.begin(), out.end(),
                   [](const SessionSummary& a, const SessionSummary& b) { return a.connID < b.connID; });
  return out;
}

support::Task<std::map<Ecosystem, bool>> EngineQueries::syncCursorPresence() {
  std::map<Ecosystem, bool> out;
  for (Ecosystem eco : allEcosystems) {
    // Set before the lookup, so an ecosystem with no bridge, or with a bridge that is not a
    // BridgeTunnel, still appears in the result as false.
    out[eco] = false;
    auto tunnel = std::dynamic_pointer_cast<BridgeTunnel>(core_.bridges().bridge(eco));
    if (!tunnel) continue;
    // The local shared pointer keeps the tunnel alive across this suspension. Tunnels are asked
    // one after another, so the map is not a picture of a single moment.
    const domain::TolmSnapshot snapshot = co_await tunnel->snapshot();
    out[eco] = snapshot.cursor.has_value();
  }
  co_return out;
}

// --- the host page cache's log records --------------------------------------------------------------

void EngineQueries::writeHostCache(observability::LogSink& log, support::Date now, const HostCacheLog& entry) {
  observability::LogFields fields{{"phase", public_(entry.phase)}, {"kind", public_(entry.kind)}};
  // A value that is none leaves its field out altogether, so a reader of the log can tell an
  // unknown count from a count of zero.
  const auto text = [&](const char* name, const std::optional<std::string>& value) {
    if (value) fields[name] = public_(*value);
  };
  const auto number = [&](const char* name, const auto& value) {
    if (value) fields[name] = public_(std::to_string(*value));
  };
  text("eco", entry.eco);
  text("outcome", entry.outcome);
  text("reason", entry.reason);
  text("key", entry.key);
  number("coalescedCount", entry.coalescedCount);
  number("pathCount", entry.pathCount);
  number("added", entry.added);
  number("removed", entry.removed);
  number("droppedGitCount", entry.droppedGitCount);
  number("pendingCount", entry.pendingCount);
  number("materializedCount", entry.materializedCount);
  text("state", entry.state);
  number("entryCount", entry.entryCount);
  number("ageMs", entry.ageMs);
  number("generation", entry.generation);
  number("resolverEpoch", entry.resolverEpoch);
  observability::LogRecord record;
  record.ts = now;
  // Only the exact text "warning" raises the level; no level, or any other text, is written as
  // info.
  record.level = entry.level == std::optional<std::string>("warning") ? LogLevel::warning : LogLevel::info;
  record.category = "relay.data";
  record.message = "host cache";
  record.event = "hostCache";
  record.durationMs = entry.durationMs;
  record.fields = std::move(fields);
  log.write(record);
}

// --- looking into requests and replies -----------------------------------------------------------

namespace {

// A null object, a missing member and a member that is not a string all give the empty string, so
// callers cannot tell these apart from a member that is really empty.
std::string memberText(const support::Json* object, const char* key) {
  if (!object || !object->is_object()) return {};
  auto it = object->find(key);
  if (it == object->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool isOneOf(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

constexpr std::string_view commandKeyPrefix = "cmd:";

// The last connection's command key on one thread.
struct LastCommandKey {
  // None until the first call on a thread, which therefore always formats the text.
  std::optional<support::Uuid> connID;
  // 4 characters of prefix and 36 of id make 40, with no terminating zero; the text must be read
  // with its size.
  std::array<char, commandKeyPrefix.size() + 36> text;
};

// Written in one allocation: the common key of every command. Its text is
// the same for every command of a connection, so the last connection's is
// kept on each thread (the calls of one thread come one at a time) rather
// than formatted again.
EngineQueries::AdmissionKey commandKey(const support::Uuid& connID) {
  thread_local LastCommandKey last;
  // Threads that alternate between connections format again at each switch; the result is the
  // same, only the saving is lost.
  if (last.connID != connID) {
    const std::array<char, 36> id = connID.chars();
    std::copy(commandKeyPrefix.begin(), commandKeyPrefix.end(), last.text.begin());
    std::copy(id.begin(), id.end(), last.text.begin() + commandKeyPrefix.size());
    last.connID = connID;
  }
  return {std::string(last.text.data(), last.text.size()), true};
}

}  // namespace

// The kind chooses the family of the key, and the family decides what else goes into it: the
// project for creation, the connection for option reads and commands, the operation for other
// reads. Kinds not listed here, and objects without a kind, end up with the connection's exclusive
// command key.
EngineQueries::AdmissionKey EngineQueries::admissionKey(const support::Json* request, const support::Uuid& connID) {
  // What is no JSON object (a command frame read straight into its request
  // comes without one) names no kind: a command's key, no member looked for.
  if (!request || !request->is_object()) return commandKey(connID);
  const std::string kind = memberText(request, "kind");
  const std::string eco = memberText(request, "eco");
  auto op = request->find("operationID");
  // operationID wins when it is a string, even an empty one; otherwise requestID is used, and with
  // neither the text is empty.
  const std::string operation =
      op != request->end() && op->is_string() ? op->get<std::string>() : memberText(request, "requestID");
  if (isOneOf(kind, {"threadCreate", "threadLookup", "threadCreationConfiguration", "threadCreationStatus"})) {
    // Without a projectID in the selection the operation's id stands in, so creations that name no
    // project share a key only when their ids match.
    std::string project = operation;
    auto selection = request->find("selection");
    if (selection != request->end() && selection->is_object()) {
      auto id = selection->find("projectID");
      if (id != selection->end() && id->is_string()) project = id->get<std::string>();
    }
    // The connection is not part of this key: a threadCreate and a threadLookup for eco "paseo"
    // and project "p1" both get "create:paseo:p1", whichever devices sent them.
    return {"create:" + eco + ":" + project, true};
  }
  if (isOneOf(kind, {"providerStatus", "creationOptions"})) return {"options-read:" + connID.text(), true};
  if (isOneOf(kind, {"threadCatalog", "historyPage", "paneList", "paneRead", "gitFacts", "gitDiffRequest",
                     "gitBranchCatalogRequest"})) {
    // The one family that is not exclusive. A paneRead for "claude" with requestID "r1" gets
    // "read:paneRead:claude:r1", so reads with different ids have different keys.
    return {"read:" + kind + ":" + eco + ":" + operation, false};
  }
  return commandKey(connID);
}

}  // namespace varn::connector
