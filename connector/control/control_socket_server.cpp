/*
 * Answers the requests that arrive on the control socket by asking the engine, its stores,
 * discovery and the update and window hooks, and turns the result or failure into a response. A
 * line from the listener is decoded, checked for its version, then sent by the type of its action
 * to an `ActionRows` overload, which picks the server method behind it. Hooks and the listener
 * pointer are guarded by `slotsMutex_`, the read budget by `reloadMutex_`, and readings of the
 * stores are shared between requests through `readings_`. The server has to be owned by a
 * `shared_ptr`, since the listener's handler and the stores' readings reach it through a weak
 * pointer; `startControlSocket` sees to that and loads the read budget before the socket opens.
 */
#include "connector/control/control_socket_server.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "connector/control/control_export_file.h"
#include "connector/control/control_internal.h"
#include "connector/control/control_socket_listener.h"
#include "connector/discovery/ecosystem_probing.h"
#include "connector/engine/bridging_preferences.h"
#include "connector/engine/connector_engine.h"
#include "connector/engine/engine_service.h"
#include "connector/keys/device_key_storing.h"
#include "observability/caught_error.h"
#include "support/date.h"
#include "support/json_library.h"
#include "support/scope_exit.h"
#include "support/task_handle.h"
#include "support/visit.h"
#include "support/visit_every.h"

namespace varn::connector {

using control_detail::ActionRows;
using control_detail::okPayload;
using support::Task;
namespace act = control_action;

namespace control_detail {
// Rounds down rather than toward zero, so a date before 1970 lands in the second it belongs to:
// -0.5 gives -1, where a bare cast would give 0.
std::int64_t unixSeconds(support::Date date) { return static_cast<std::int64_t>(std::floor(date.unixSeconds())); }
}  // namespace control_detail

namespace {

// Walks `allEcosystems`, not the map it is given, so the answer has an entry for each known
// ecosystem; one missing from `caps` is reported as false.
std::map<std::string, bool> capsByName(const std::map<Ecosystem, bool>& caps) {
  std::map<std::string, bool> out;
  for (const Ecosystem eco : allEcosystems) {
    const auto it = caps.find(eco);
    out[std::string(support::rawValue(eco))] = it != caps.end() && it->second;
  }
  return out;
}

}  // namespace

// What "status" and "doctor" tell of the stores, and when it was read.
struct StoresReading {
  // Taken before the stores are asked, so after a slow read the figures can be newer than this
  // time but not older.
  support::Date readAt;
  std::int64_t devices = 0;
  std::optional<IdentityKeyDates> identity;  // none without a key store
  std::optional<PushSlotSummaryEntry> pushSlot;
};

// The stores' last reading and the one under way (at most one: every
// answer that waits waits for it).
struct ControlSocketServer::StoresReadings {
  std::mutex mutex;
  std::optional<StoresReading> last;                        // guarded by mutex
  std::optional<support::TaskHandle<StoresReading>> under;  // guarded by mutex
};

// Three shapes occur: a fresh reading with `pending` false, the last reading with `pending` true,
// and no reading with `pending` true when none has succeeded yet.
struct ControlSocketServer::StoresAnswer {
  std::optional<StoresReading> reading;  // the fresh one, else the last
  bool pending = false;                  // the stores are still being read
};

// The engine is kept by reference and has to outlive the server. `wiring_` is read without a lock
// throughout, so it must not change after construction.
ControlSocketServer::ControlSocketServer(ConnectorEngine& engine, Wiring wiring)
    : engine_(engine), wiring_(std::move(wiring)), readings_(std::make_shared<StoresReadings>()) {}

// By now the weak pointers to this server have expired, so a request that still reaches the
// handler is answered `engineUnreachable` instead of touching a dying object.
ControlSocketServer::~ControlSocketServer() { stop(); }

std::filesystem::path ControlSocketServer::defaultSocketPath() { return ControlSocketListener::defaultSocketPath(); }

bool ControlSocketServer::anotherInstanceOwns(const std::filesystem::path& socketPath) {
  return ControlSocketListener::anotherInstanceOwns(socketPath);
}

// Makes the listener on the first call and reuses it afterwards, so the options are read from the
// wiring once. A failure is logged and reported through `startFailed`, then thrown on to the
// caller.
void ControlSocketServer::start() {
  std::shared_ptr<ControlSocketListener> listener;
  {
    std::lock_guard guard(slotsMutex_);
    if (!listener_) {
      ControlSocketListener::Options options;
      options.readTimeout = wiring_.readTimeout;
      options.connectionLimit = wiring_.connectionLimit;
      if (wiring_.sentences.busy) options.busyMessage = wiring_.sentences.busy();
      // An aliasing pointer with no owner: it keeps nothing alive, so the engine's clock must
      // outlive the listener and whatever copies it.
      std::shared_ptr<support::Clock> clock(std::shared_ptr<void>(), &engine_.logging().clock());
      // The handler holds the server weakly because the server owns the listener and the listener
      // owns the handler; a strong pointer would close a cycle and the destructor would not run.
      // Once locked, `self` keeps the server alive until its answer is ready.
      listener_ = std::make_shared<ControlSocketListener>(
          engine_.executor(), clock, wiring_.socketPath,
          [weak = weak_from_this()](support::Bytes line) -> Task<ControlResponse> {
            const std::shared_ptr<ControlSocketServer> self = weak.lock();
            if (!self) co_return engineUnreachable();
            co_return co_await self->handle(std::move(line));
          },
          options);
    }
    listener = listener_;
  }
  try {
    // Runs after `slotsMutex_` is released, so requests that need the hooks, and a `startFailed`
    // callback that asks `isListening`, do not block on this thread.
    listener->start();
  } catch (const std::exception& error) {
    noteStartFailure(error);
    throw;
  }
}

// Called in the handler of the start's failure: the error is the one being handled.
void ControlSocketServer::noteStartFailure(const std::exception& error) {
  observability::LogFields fields;
  // `std::current_exception` is null outside a handler, which is why this has to be called from
  // within the catch block.
  if (auto caught = observability::caughtErrorFields("ControlSocketServer.start", std::current_exception())) {
    fields = std::move(*caught);
  }
  // The system's error by its symbolic name ("ELOOP" for a lock planted as a link).
  std::error_code code;
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) code = system->code();
  if (const auto* files = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) code = files->code();
  // A code of another category, `system_category` among them, adds no errno field, and neither
  // does a number for which glibc has no name.
  if (code && code.category() == std::generic_category()) {
    if (const char* name = ::strerrorname_np(code.value())) fields.emplace("errno", observability::public_(name));
  }
  engine_.logging().log(observability::LogLevel::error, "kiv.control", "control socket could not start",
                        "controlSocketFailed", std::move(fields), std::nullopt, std::nullopt);
  if (wiring_.startFailed) wiring_.startFailed(error.what());
}

// Copies the pointer under the lock and stops outside it, so requests being ended can still take
// `slotsMutex_`. Does nothing if `start` was not called; `listener_` stays set afterwards.
void ControlSocketServer::stop() {
  std::shared_ptr<ControlSocketListener> listener;
  {
    std::lock_guard guard(slotsMutex_);
    listener = listener_;
  }
  if (listener) listener->stop();
}

bool ControlSocketServer::isListening() const {
  std::lock_guard guard(slotsMutex_);
  return listener_ && listener_->isListening();
}

// Null is allowed and takes the updater away. The previous handler may be destroyed here with the
// lock held, so its destructor must not call back into this server.
void ControlSocketServer::setUpdateHandler(std::shared_ptr<CompanionUpdateHandling> handler) {
  std::lock_guard guard(slotsMutex_);
  updateHandler_ = std::move(handler);
}

void ControlSocketServer::setShellStateProvider(ShellStateProvider provider) {
  std::lock_guard guard(slotsMutex_);
  shellProvider_ = std::move(provider);
}

void ControlSocketServer::setWindowOpener(WindowOpener opener) {
  std::lock_guard guard(slotsMutex_);
  windowOpener_ = std::move(opener);
}

// Gives out a copy, so that a request can keep the handler alive across its awaits without holding
// the lock, even if another handler is set meanwhile.
std::shared_ptr<CompanionUpdateHandling> ControlSocketServer::updateHandler() {
  std::lock_guard guard(slotsMutex_);
  return updateHandler_;
}

// Static with a fixed text because the socket's handler needs it when no server, and so no wiring,
// is left to ask.
ControlResponse ControlSocketServer::engineUnreachable() {
  return ControlResponse::failure(
      "connectorUnreachable",
      "connector engine is not running; start the VarnTolm app (or enable the connector) and retry");
}

ControlResponse ControlSocketServer::unreachable() const {
  if (!wiring_.sentences.notStarted) return engineUnreachable();
  return ControlResponse::failure("connectorUnreachable", wiring_.sentences.notStarted());
}

// Drops hyphens, lowers ASCII letters whatever the locale, and keeps the first 12 characters left:
// "3F2A-91BC-77DE-0001" gives "3f2a91bc77de". A shorter id comes back whole and an empty one stays
// empty.
std::string ControlSocketServer::shortForm(std::string_view id) {
  std::string out;
  for (const char c : id) {
    if (c == '-') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (out.size() == 12) break;
  }
  return out;
}

// Only a `DecodeError` becomes an answer here; any other exception leaves through the task.
// Decoding comes before the version check, so a line that does not decode is answered as a bad
// request whatever version it names.
Task<ControlResponse> ControlSocketServer::handle(support::Bytes rawRequest) {
  std::optional<ControlRequest> request;
  try {
    request = decodeControlRequest(
        std::string_view(reinterpret_cast<const char*>(rawRequest.data()), rawRequest.size()));
  } catch (const support::DecodeError& error) {
    co_return unreadable(error,
                         std::string_view(reinterpret_cast<const char*>(rawRequest.data()), rawRequest.size()));
  }
  co_return co_await handle(std::move(*request));
}

// Without a `badRequest` sentence the decoder's own description is passed on, with the path when
// there is one. Otherwise the error is sorted into a kind and a key from which the sentence is
// built; what fits no case stays `notARequest`.
ControlResponse ControlSocketServer::unreadable(const support::DecodeError& error, std::string_view line) const {
  if (!wiring_.sentences.badRequest) {
    return badRequestResponse(error.description() +
                              (error.path().empty() ? std::string() : " (at " + error.pathText() + ")"));
  }
  // What the request names, read again for the sentence.
  std::string action;
  try {
    // The decoder threw, so no request object exists to take the action from. A missing action, or
    // one that is not a string, leaves the name empty.
    const support::Json document = support::parseJson(line);
    if (document.is_object() && document.contains("action") && document["action"].is_string()) {
      action = document["action"].get<std::string>();
    }
  } catch (const std::exception&) {
    // Not even JSON: no action to name.
  }
  BadRequestKind kind = BadRequestKind::notARequest;
  std::string key;
  const std::vector<std::string>& path = error.path();
  // Tested before the other cases because the path has to be the action itself. If the decoder
  // reports the action "fly" this way, the key becomes "fly" and `action` is emptied, so the
  // sentence does not get the same word twice.
  if (!path.empty() && path.front() == "action" && error.kind() == support::DecodeErrorKind::dataCorrupted) {
    kind = BadRequestKind::unknownAction;
    key = action;
    action.clear();
  } else if (error.kind() == support::DecodeErrorKind::keyNotFound ||
             error.kind() == support::DecodeErrorKind::valueNotFound) {
    kind = BadRequestKind::missingField;
    if (!path.empty()) {
      key = error.pathText();
    } else if (const auto open = error.description().find('"'); open != std::string::npos) {
      // A key missing at the top: its name is in the description.
      key = error.description().substr(open + 1, error.description().find('"', open + 1) - open - 1);
    }
  } else if (error.kind() == support::DecodeErrorKind::typeMismatch && !path.empty()) {
    kind = BadRequestKind::wrongField;
    key = error.pathText();
  }
  // The action names go along with every kind, so the sentence can list what the user may ask for.
  std::vector<std::string> actions;
  for (const std::string_view name : controlUserActionNames()) actions.emplace_back(name);
  return ControlResponse::failure("badRequest", wiring_.sentences.badRequest(kind, key, action, actions));
}

Task<ControlResponse> ControlSocketServer::handle(ControlRequest request) {
  if (request.v != 1) {
    co_return ControlResponse::failure("unsupportedVersion",
                                       wiring_.sentences.unsupportedVersion
                                           ? wiring_.sentences.unsupportedVersion(request.v)
                                           : "protocol version " + std::to_string(request.v) +
                                                 " unsupported; this socket speaks v1");
  }
  co_return co_await dispatch(std::move(request));
}

Task<ControlResponse> ControlSocketServer::dispatch(ControlRequest request) {
  // The overloads take the action by reference and may suspend, so it has to live in this
  // coroutine's frame.
  const ControlAction action = std::move(request.action);
  // `now()` is read here, once per request, and becomes the `started` from which `finishControl`
  // measures the time taken.
  const ActionRows rows{*this, engine_.logging().now()};
  // Has to be awaited, not returned as a task: `rows` and `action` are locals that the inner
  // coroutine still refers to, and they would be gone once this function returned.
  co_return co_await support::visitEvery(rows, action);
}

// Waits for the answer before calling `finishControl`, so the logged time covers the whole
// service. The two pairing rows below work alike.
Task<ControlResponse> ActionRows::operator()(const act::Status&) const {
  ControlResponse response = co_await server.status();
  co_return server.finishControl("status", std::move(response), started);
}
Task<ControlResponse> ActionRows::operator()(const act::Pair&) const {
  ControlResponse response = co_await server.pair();
  co_return server.finishControl("pair", std::move(response), started);
}
Task<ControlResponse> ActionRows::operator()(const act::PairInviteStatus& invite) const {
  ControlResponse response = co_await server.pairInviteStatus(invite.id);
  co_return server.finishControl("pairInviteStatus", std::move(response), started);
}
Task<ControlResponse> ActionRows::operator()(const act::DevicesList&) const { return server.devicesList(); }
Task<ControlResponse> ActionRows::operator()(const act::DevicesRevoke& revoke) const {
  return server.devicesRevoke(revoke.id);
}
Task<ControlResponse> ActionRows::operator()(const act::Doctor& doctor) const {
  return server.doctor(doctor.exportPath, doctor.replace);
}
Task<ControlResponse> ActionRows::operator()(const act::EcoList&) const {
  // Checked here because `ecoEntries` does not check it: `status` also calls that method while the
  // engine is still starting.
  if (!server.engine_.isStarted()) co_return server.unreachable();
  std::vector<EcoEntry> entries = co_await server.ecoEntries();
  co_return okPayload(EcoListPayload{std::move(entries)});
}
Task<ControlResponse> ActionRows::operator()(const act::EcoEnable& enable) const {
  // The name is resolved before `ecoSet` looks at the engine, so an unknown ecosystem is a bad
  // request even when the engine is not started.
  const std::optional<Ecosystem> eco = ecosystemFromRaw(enable.eco);
  if (!eco) co_return server.unknownEcoAnswer(enable.eco);
  co_return co_await server.ecoSet(*eco, true);
}
Task<ControlResponse> ActionRows::operator()(const act::EcoDisable& disable) const {
  const std::optional<Ecosystem> eco = ecosystemFromRaw(disable.eco);
  if (!eco) co_return server.unknownEcoAnswer(disable.eco);
  co_return co_await server.ecoSet(*eco, false);
}
Task<ControlResponse> ActionRows::operator()(const act::UpdateStatus&) const { return server.updateStatus(); }
Task<ControlResponse> ActionRows::operator()(const act::UpdateCheck& check) const {
  return server.updateCheck(check.background);
}
Task<ControlResponse> ActionRows::operator()(const act::OpenWindow& window) const {
  return server.openWindow(window.window);
}
Task<ControlResponse> ActionRows::operator()(const act::SemanticState&) const { return server.semanticState(); }
Task<ControlResponse> ActionRows::operator()(const act::SemanticAction& semantic) const {
  return server.semanticAction(semantic.idempotencyKey, semantic.kind, semantic.params);
}
Task<ControlResponse> ActionRows::operator()(const act::Semantic&) const {
  co_return ControlResponse::failure("semanticUnavailable", "semantic channel is debug-only");
}
Task<ControlResponse> ActionRows::operator()(const act::GitWatchFault&) const {
  co_return ControlResponse::failure("gitWatchFaultUnavailable",
                                     "Git watcher control requires an isolated stability instance");
}
Task<ControlResponse> ActionRows::operator()(const act::ReloadReadBudget&) const {
  // Runs without suspending, so the mutex taken inside is not held across an await.
  co_return server.reloadReadBudget();
}

// Logs one line for a finished service and hands the response back unchanged. A success is logged
// as info, an `internalError` whose message contains "encode" as an error, and any other failure
// as a warning with the outcome "rejected".
ControlResponse ControlSocketServer::finishControl(std::string_view service, ControlResponse response,
                                                   support::Date started) {
  std::string outcome = "rejected";
  observability::LogLevel level = observability::LogLevel::warning;
  if (response.ok) {
    outcome = "ok";
    level = observability::LogLevel::info;
  } else if (response.code == "internalError" && response.message &&
             response.message->find("encode") != std::string::npos) {
    outcome = "encodeFailed";
    level = observability::LogLevel::error;
  }
  EngineLogging& logging = engine_.logging();
  // Seconds to whole milliseconds, cut and not rounded: 0.25 s is logged as 250, and 1.2345 s as
  // 1234.
  const auto elapsed = static_cast<std::int64_t>(logging.now().secondsSince(started) * 1000.0);
  observability::LogFields fields;
  fields.emplace("service", observability::public_(std::string(service)));
  fields.emplace("outcome", observability::public_(outcome));
  logging.log(level, "kiv.service", "kiv service completed", "serviceCompleted", std::move(fields), std::nullopt,
              elapsed);
  return response;
}

// --- status and doctor ---

Task<ControlSocketServer::StoresAnswer> ControlSocketServer::storesReading() {
  // The reading may outlive the request that began it, so it captures a weak pointer and its own
  // share of the readings instead of `this`. If the server is gone by the time it runs, it ends as
  // cancelled.
  std::weak_ptr<ControlSocketServer> weak = weak_from_this();
  std::shared_ptr<StoresReadings> readings = readings_;
  auto read = [weak, readings]() -> Task<StoresReading> {
    const std::shared_ptr<ControlSocketServer> self = weak.lock();
    if (!self) support::throwCancellation();
    StoresReading reading;
    reading.readAt = self->engine_.logging().now();
    reading.devices = static_cast<std::int64_t>(self->engine_.devicePublicKeys().size());
    if (self->wiring_.keyStore) reading.identity = self->wiring_.keyStore->identityKeyDates();
    const std::optional<PushDesk::SlotSummary> slot = co_await self->engine_.pushSlotSummary();
    if (slot) reading.pushSlot = PushSlotSummaryEntry{slot->version, slot->privacy, slot->stale};
    // Locked only after the last await, so the mutex is not held while suspended. The result is
    // stored and the place cleared in one step; in between, a request would see a finished reading
    // as still under way.
    std::lock_guard guard(readings->mutex);
    readings->last = reading;
    readings->under.reset();
    co_return reading;
  };
  // Stores that never wait are read where the request runs.
  if (!wiring_.storesExecutor) co_return StoresAnswer{co_await read(), false};
  // A copy of the handle, so that this request can wait without the lock and keeps its result even
  // after the reading has cleared `under`.
  support::TaskHandle<StoresReading> under;
  {
    // Held over both the test and the spawn, so two requests cannot each start a reading. A
    // reading that finishes at once has to wait for this lock to clear its place, so the handle is
    // still there to copy below.
    std::lock_guard guard(readings->mutex);
    // A reading that failed is done without clearing its place: the next one starts anew.
    if (!readings->under || readings->under->isDone()) readings->under = support::spawn(*wiring_.storesExecutor, read);
    under = *readings->under;
  }
  std::optional<StoresReading> fresh;
  try {
    // Waits at most `storesWait` on the engine's clock, so a keyring that is slow to answer holds
    // up a request no longer than that.
    fresh = co_await support::withTimeout(engine_.logging().clock(), wiring_.storesWait, under.value());
  } catch (const std::exception& error) {
    // A cancellation while the reading still runs is aimed at this request and has to travel on.
    // One that arrives with the reading done came from the reading itself and counts as a failed
    // reading.
    if (support::isCancellation(error) && !under.isDone()) throw;
    // A reading that failed answers as one not made: the last stands.
  }
  if (fresh) co_return StoresAnswer{std::move(fresh), false};
  // Reached after a timeout and after a failed reading alike, so both are answered as pending.
  // `last` is empty until a first reading has succeeded.
  std::lock_guard guard(readings->mutex);
  co_return StoresAnswer{readings->last, true};
}

namespace {

// The sentence of answers whose stores' figures are their last reading.
std::optional<std::string> keyringSentence(const ControlSentences& sentences, bool pending, bool prompting,
                                           const std::optional<support::Date>& readAt) {
  if (!pending) return std::nullopt;
  if (sentences.keyringBusy) return sentences.keyringBusy(prompting, readAt);
  // With no prompt open and no earlier reading, this gives "the keyring is being asked and has not
  // answered yet; the devices and keys have not been read yet".
  std::string sentence = prompting ? "the keyring's password prompt is open, waiting for you"
                                   : "the keyring is being asked and has not answered yet";
  return sentence + (readAt ? "; the devices and keys are as read at " + support::formatIso8601(*readAt)
                            : std::string("; the devices and keys have not been read yet"));
}

}  // namespace

// Each await gives the engine time to move on, so its state is read after the caps and the stores
// and may differ from what the first check saw. `caps` and `effCaps` come from separate reads and
// can differ for the same reason.
Task<ControlResponse> ControlSocketServer::status() {
  // An application that says how its start stands answers while it starts
  // too: the engine not started yet, the stores as last read.
  if (!engine_.isStarted() && !wiring_.startWait) co_return unreachable();
  const std::map<Ecosystem, bool> caps = co_await engine_.refreshCaps();
  const StoresAnswer stores = co_await storesReading();
  StatusPayload payload;
  payload.caps = capsByName(caps);
  payload.engineState = std::string(support::rawValue(engine_.state()));
  payload.engineStarted = engine_.isStarted();
  if (wiring_.startWait) payload.starting = wiring_.startWait();
  payload.buildVersion = wiring_.buildVersion;
  payload.protocolVersion = wiring_.protocolVersion;
  payload.effCaps = co_await ecoEntries();
  std::optional<support::Date> readAt;
  // With no reading at all, the push slot and the reading time stay unset, and the keyring
  // sentence tells why.
  if (stores.reading) {
    payload.pushSlot = stores.reading->pushSlot;
    readAt = stores.reading->readAt;
    payload.storesReadAt = support::formatIso8601(*readAt);
  }
  payload.keyring = keyringSentence(wiring_.sentences, stores.pending,
                                    wiring_.keyringPrompting && wiring_.keyringPrompting(), readAt);
  payload.pushDispatching = engine_.isPushDispatchingWired();
  co_return okPayload(payload);
}

ControlResponse ControlSocketServer::exportRefused(ExportRefusal refusal, const std::string& path,
                                                   int systemError) const {
  std::string name;
  // Only a failed write carries a system error worth naming; the other refusals pass an empty
  // name. A number glibc does not know is written as "errno" and the number.
  if (refusal == ExportRefusal::writeFailed && systemError != 0) {
    const char* symbolic = ::strerrorname_np(systemError);
    name = symbolic ? symbolic : "errno " + std::to_string(systemError);
  }
  std::string message = wiring_.sentences.exportRefused ? wiring_.sentences.exportRefused(refusal, path, name)
                                                        : control_detail::plainExportRefusal(refusal, path, name);
  return ControlResponse::failure(std::string(control_detail::exportRefusalCode(refusal)), std::move(message));
}

// Unlike `status`, does not refuse when the engine is not started: the payload reports that state
// instead. An unusable export path is refused before any of the work is done.
Task<ControlResponse> ControlSocketServer::doctor(std::optional<std::string> exportPath, bool replace) {
  // Tested before the check for an absolute path, which an empty path would fail too and so be
  // refused as relative.
  if (exportPath && exportPath->empty()) co_return exportRefused(ExportRefusal::emptyPath, *exportPath);
  // A relative path would land wherever the companion happened to be started.
  if (exportPath && !std::filesystem::path(*exportPath).is_absolute()) {
    co_return exportRefused(ExportRefusal::relativePath, *exportPath);
  }
  const std::map<Ecosystem, bool> caps = co_await engine_.refreshCaps();
  DoctorPayload payload;
  payload.starting = wiring_.startWait ? wiring_.startWait() : std::nullopt;
  // The stores as last read: a keyring that waits holds no answer.
  std::optional<StoresAnswer> stores = co_await storesReading();
  if (stores && stores->reading) {
    payload.devices = stores->reading->devices;
    payload.storesReadAt = support::formatIso8601(stores->reading->readAt);
  }
  if (stores) {
    payload.keyring = keyringSentence(wiring_.sentences, stores->pending,
                                      wiring_.keyringPrompting && wiring_.keyringPrompting(),
                                      stores->reading ? std::optional(stores->reading->readAt) : std::nullopt);
  }
  if (stores && stores->reading && stores->reading->identity) {
    const IdentityKeyDates dates = *stores->reading->identity;
    IdentityEntry identity;
    // Warns when the signing key is newer than the pairing key while devices are paired: with 2
    // devices, pairing at 100 and signing at 200 it warns; with equal dates, a missing date or no
    // devices it does not. Relies on `payload.devices` having been set above.
    if (dates.pairing && dates.signing && *dates.signing > *dates.pairing && payload.devices > 0) {
      identity.warnings.push_back("identityIncoherent");
    }
    if (dates.pairing) identity.pairingKeyAt = support::formatIso8601(*dates.pairing);
    if (dates.signing) identity.signingKeyAt = support::formatIso8601(*dates.signing);
    payload.identity = std::move(identity);
  }
  if (wiring_.listenerState) {
    payload.listener = wiring_.listenerState();
    // The message is added beside the failure, not in its place, and only when the wiring has a
    // sentence for it.
    if (payload.listener->lastFailure && wiring_.sentences.pairingUnavailable) {
      payload.listener->lastFailureMessage = wiring_.sentences.pairingUnavailable(payload.listener->lastFailure);
    }
  }
  payload.engineStarted = engine_.isStarted();
  payload.engineState = std::string(support::rawValue(engine_.state()));
  payload.caps = capsByName(caps);
  const ConnectorStats stats = engine_.stats();
  // Filled by position, so the order must match the fields of `StatsEntry`; two counters of the
  // same type swapped here would compile and be reported under each other's names.
  payload.stats = StatsEntry{stats.seqGapsDetected,     stats.resyncSignalsEmitted, stats.revokedFrameDrops,
                             stats.unknownSessionDrops, stats.badFrames,            stats.framesDecrypted,
                             stats.framesEncrypted,     stats.commandsHandled};
  if (!exportPath) co_return okPayload(payload);
  std::string pretty;
  try {
    // The text is complete before the file is touched, so a payload that fails to encode leaves
    // the export path as it was.
    pretty = support::writeJson(support::encodeJson(payload), support::JsonWriteStyle{.pretty = true});
  } catch (const support::Error&) {
    co_return ControlResponse::failure("internalError", "doctor export encode failed");
  }
  // A failed write answers with the refusal alone, without the payload, so the client cannot take
  // it for a finished export.
  if (const std::optional<control_detail::ExportFailure> failed =
          control_detail::writeExportFile(*exportPath, pretty, replace)) {
    co_return exportRefused(failed->refusal, *exportPath, failed->systemError);
  }
  co_return okPayload(payload);
}

// --- ecosystems ---

Task<std::vector<EcoEntry>> ControlSocketServer::ecoEntries() {
  std::vector<EcosystemStatus> statuses;
  // Without discovery the list stays empty: each ecosystem then reads as not discovered, with
  // health "unknown". The caps are read after this await so that they are current.
  if (wiring_.discovery) statuses = co_await wiring_.discovery->discover();
  const std::map<Ecosystem, bool> caps = engine_.currentCaps();
  std::map<Ecosystem, bool> preferences;
  if (wiring_.bridging) preferences = wiring_.bridging->bridgingEnabled();
  std::vector<EcoEntry> entries;
  for (const Ecosystem eco : allEcosystems) {
    EcoEntry entry;
    entry.eco = std::string(support::rawValue(eco));
    const auto found =
        std::find_if(statuses.begin(), statuses.end(), [eco](const EcosystemStatus& s) { return s.eco == eco; });
    // A status that says the tool is not installed found nothing.
    entry.discovered = found != statuses.end() && found->state.isInstalled();
    const auto preference = preferences.find(eco);
    // A missing preference counts as on, while a missing cap below counts as off. An ecosystem
    // found in none of the sources is thus enabled, but neither discovered nor effective.
    entry.enabled = preference == preferences.end() || preference->second;
    const auto cap = caps.find(eco);
    entry.effective = cap != caps.end() && cap->second;
    entry.health = "unknown";
    // `healthy` has three cases: when it is unset, "unknown" stands, so an unprobed tool is not
    // called unhealthy.
    if (found != statuses.end() && found->healthy) entry.health = *found->healthy ? "healthy" : "unhealthy";
    entries.push_back(std::move(entry));
  }
  co_return entries;
}

Task<ControlResponse> ControlSocketServer::ecoSet(Ecosystem eco, bool enabled) {
  if (!engine_.isStarted()) co_return unreachable();
  // Asked before `setBridging`, so that it tells how the preference stood when the request came.
  bool wasOff = false;
  if (wiring_.bridging) {
    const std::map<Ecosystem, bool> preferences = wiring_.bridging->bridgingEnabled();
    const auto it = preferences.find(eco);
    wasOff = it != preferences.end() && !it->second;
  }
  const std::map<Ecosystem, bool> effective = engine_.setBridging(eco, enabled);
  const auto it = effective.find(eco);
  // `enabled` repeats what was asked, and the next field tells whether it took effect. The last is
  // true only for a switch from an explicit off to on: enabling an ecosystem with no stored
  // preference gives false.
  EcoSetPayload payload{std::string(support::rawValue(eco)), enabled, it != effective.end() && it->second,
                        wasOff && enabled};
  co_return okPayload(payload);
}

ControlResponse ControlSocketServer::unknownEcoAnswer(std::string_view eco) const {
  if (!wiring_.sentences.unknownEcosystem) return unknownEco(eco);
  return ControlResponse::failure("badRequest", wiring_.sentences.unknownEcosystem(std::string(eco)));
}

ControlResponse ControlSocketServer::noSuchDevice(const std::string& id) const {
  return ControlResponse::failure("target_not_found", wiring_.sentences.noSuchDevice
                                                          ? wiring_.sentences.noSuchDevice(id)
                                                          : std::string("No paired device matches the ID"));
}

// The names are spelled out here and not built from `allEcosystems`, so a new ecosystem needs this
// text changed as well.
ControlResponse ControlSocketServer::unknownEco(std::string_view eco) {
  return ControlResponse::failure("badRequest", "unknown eco " + std::string(eco) +
                                                    "; expected one of happy/paseo/herdr/opencode");
}

// --- updates and the window ---

Task<ControlResponse> ControlSocketServer::updateStatus() {
  const std::shared_ptr<CompanionUpdateHandling> handler = updateHandler();
  // No updater is a plain answer here, with false and no summary; `updateCheck` treats the same
  // case as a failure because it cannot do what was asked.
  if (!handler) co_return okPayload(UpdateStatusPayload{false, std::nullopt});
  std::string summary = co_await handler->updateStatusSummary();
  co_return okPayload(UpdateStatusPayload{true, std::move(summary)});
}

Task<ControlResponse> ControlSocketServer::updateCheck(bool background) {
  (void)background;  // the check is the same either way
  const std::shared_ptr<CompanionUpdateHandling> handler = updateHandler();
  if (!handler) {
    co_return ControlResponse::failure(
        "connectorUnreachable", wiring_.sentences.noUpdater
                                    ? wiring_.sentences.noUpdater()
                                    : "companion auto-update is not enabled (assembled without update credentials)");
  }
  // Awaited before the summary is asked for, so the summary can tell of this check.
  co_await handler->checkForUpdates();
  std::string summary = co_await handler->updateStatusSummary();
  co_return okPayload(UpdateCheckPayload{true, std::move(summary)});
}

Task<ControlResponse> ControlSocketServer::openWindow(std::string window) {
  // Copied out so that the opener, which may suspend or set another one, runs without the lock.
  WindowOpener opener;
  {
    std::lock_guard guard(slotsMutex_);
    opener = windowOpener_;
  }
  // An empty list means that any name goes to the opener. The name is judged before the opener is
  // looked for, so a wrong name is answered `unknownWindow` even when no opener is set.
  if (!wiring_.windows.empty() &&
      std::find(wiring_.windows.begin(), wiring_.windows.end(), window) == wiring_.windows.end()) {
    std::string names;
    for (const std::string& name : wiring_.windows) names += (names.empty() ? "" : ", ") + name;
    co_return ControlResponse::failure("unknownWindow", wiring_.sentences.unknownWindow
                                                            ? wiring_.sentences.unknownWindow(window, wiring_.windows)
                                                            : "no window " + window + "; open one of " + names);
  }
  if (!opener) {
    co_return ControlResponse::failure("windowOpenerUnavailable", wiring_.sentences.noWindow
                                                                      ? wiring_.sentences.noWindow()
                                                                      : "window opener not wired (shell not assembled)");
  }
  // The name is still needed for the answer; it is moved into the payload only once the opener has
  // finished.
  std::string note = co_await opener(window);
  co_return okPayload(OpenWindowPayload{std::move(window), std::move(note)});
}

// --- the read budget ---

std::string ControlSocketServer::applyProductionReadBudget() {
  // The caller must hold `reloadMutex_`, so that reading the file and replacing the budget are one
  // step and a slower reload cannot put back older values.
  const FixedReadBudgetFile::Body body = FixedReadBudgetFile::read(wiring_.socketPath);
  const auto fallback = [&](std::string outcome) {
    // A missing or invalid file puts the fallback in place instead of keeping what was there:
    // after a good file was applied, deleting it and reloading brings the fallback back.
    engine_.replaceReadBudget(pairing::ReadBudgetWire::productionTimeoutFallback);
    return outcome;
  };
  return std::visit(support::Overloaded{ [&](const FixedReadBudgetFile::Missing&) { return fallback("missing"); },
      [&](const FixedReadBudgetFile::Invalid&) { return fallback("invalid"); },
      [&](const FixedReadBudgetFile::Ready& ready) {
        // Bytes that could be read may still fail to parse as a production document; that is
        // answered "invalid", the same as a file the reader itself turns down.
        const std::optional<pairing::ReadBudgetProductionDocument> document =
            pairing::ReadBudgetWire::productionStartup(ready.bytes);
        if (!document) return fallback("invalid");
        engine_.replaceReadBudget(document->timeouts);
        return std::string("applied");
      }}, body);
}

// The outcome is dropped because nobody is asking yet; a budget is in place either way, since the
// fallback covers a missing or invalid file.
void ControlSocketServer::loadFixedReadBudgetTrial() {
  std::lock_guard guard(reloadMutex_);
  (void)applyProductionReadBudget();
}

ControlResponse ControlSocketServer::reloadReadBudget() {
  std::lock_guard guard(reloadMutex_);
  // A missing or invalid file is still a successful reload: the payload carries "applied",
  // "missing" or "invalid", and the client has to look at it.
  return okPayload(ReadBudgetReloadPayload{applyProductionReadBudget()});
}

// Returns the server even when the socket could not start, so the caller can keep it and has the
// reason in `failure`. Exceptions from building the server or loading the budget are not caught
// here.
ControlSocketStart startControlSocket(ConnectorEngine& engine, ControlSocketServer::Wiring wiring) {
  ControlSocketStart started;
  started.server = std::make_shared<ControlSocketServer>(engine, std::move(wiring));
  // Comes before `start`, so that the first request already meets an engine with its read budget
  // in place.
  started.server->loadFixedReadBudgetTrial();
  try {
    started.server->start();
  } catch (const std::exception& error) {
    // `start` has already logged the failure and called `startFailed` before throwing, so only the
    // message is kept here.
    started.failure = error.what();
  }
  return started;
}

}  // namespace varn::connector
