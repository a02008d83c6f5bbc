// Control state re-projection: every stored control state sent again, one
// sealed data frame per agent, to one session (through replay work that
// coalesces repeated requests) or to all of them.

#include "connector/engine/engine_core.h"
#include "connector/engine/control_mirror.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/transports/engine_transports.h"
#include "connector/engine/transports/transports_internal.h"
#include "connector/model/data_plane_changes.h"
#include "connector/transport/session_crypto.h"
#include "support/task_handle.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using namespace transports_detail;

namespace {

void logReprojection(EngineCore& core, const std::string& trigger, std::size_t keys,
                     const std::optional<support::Uuid>& connID) {
  const std::string count = decimal(static_cast<std::int64_t>(keys));
  observability::LogFields fields{
      {"trigger", public_(trigger)}, {"agents", public_(count)}, {"frames", public_(count)}};
  if (connID) {
    core.log(LogLevel::info, "relay.data", "control state re-projected to session", "controlReprojection",
             std::move(fields), connID->text());
  } else {
    core.log(LogLevel::info, "relay.data", "control state re-projected (broadcast)", "controlReprojection",
             std::move(fields));
  }
}

}  // namespace

std::vector<EngineTransports::ReprojectionKey> EngineTransports::controlReprojectionKeys() {
  const ControlMirror::Controls controls = core_.controlMirror().snapshot();
  std::vector<ReprojectionKey> keys;
  for (Ecosystem eco : allEcosystems) {
    auto it = controls.find(eco);
    if (it == controls.end()) continue;
    for (const auto& [agentID, state] : it->second) keys.emplace_back(eco, agentID);  // ascending: a std::map
  }
  return keys;
}

OutboundSendOrder::Job EngineTransports::makeControlReprojectionJob(const support::Uuid& connID,
                                                                    const support::Uuid& generation,
                                                                    const ReprojectionKey& key) {
  const std::optional<std::uint64_t> legGeneration =
      core_.withState([&](EngineBox& box) -> std::optional<std::uint64_t> {
        const Session* session = box.session(connID, generation);
        if (!session) return std::nullopt;
        return session->legGeneration;
      });
  OutboundSendOrder::Job job;
  job.connectionID = connID;
  job.priority = OutboundSendOrder::Priority::state;
  job.legGeneration = legGeneration;
  job.plaintextBytes = 0;
  job.onAbandon = [] {};
  if (!legGeneration) {
    job.operation = []() -> support::Task<void> { co_return; };
    return job;
  }
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  const std::uint64_t leg = *legGeneration;
  job.operation = [weak, connID, generation, key, leg]() -> support::Task<void> {
    auto core = weak.lock();
    if (!core) co_return;
    struct Taken {
      std::uint32_t seq = 0;
      SessionKey sessionKey;
      domain::ThreadControlState state;
    };
    // The mirror's lock is taken inside the state lock (their ranks' order),
    // so the number is taken only for a control still mirrored.
    std::optional<Taken> taken = core->withState([&](EngineBox& box) -> std::optional<Taken> {
      if (box.state == EngineState::idle) return std::nullopt;
      Session* session = box.session(connID, generation);
      if (!session) return std::nullopt;
      std::optional<domain::ThreadControlState> state = core->controlMirror().control(key.first, key.second);
      if (!state) return std::nullopt;
      return Taken{session->takeOutboundSeq(), session->key, std::move(*state)};
    });
    if (!taken) co_return;
    const auto countBad = [&core] { core->withState([](EngineBox& box) { ++box.stats.badFrames; }); };
    support::Bytes plaintext;
    try {
      plaintext = DataPlaneCodec::encodeChange(domain::change::ControlChanged{key.second, taken->state}, key.first);
    } catch (const std::exception&) {
      countBad();
      core->log(LogLevel::warning, "relay.data", "control re-projection encode failed",
                "controlReprojectionEncodeFailed", {{"eco", public_(std::string(support::rawValue(key.first)))}});
      co_return;
    }
    support::Bytes sealed;
    try {
      sealed = SessionCrypto::seal(plaintext, taken->sessionKey.bytes(), pairing::RelayFrame::headerSize);
    } catch (const std::exception&) {
      countBad();
      co_return;
    }
    pairing::RelayFrameHeader header;
    header.version = 1;
    header.type = pairing::RelayFrameType::data;
    header.connID = connID;
    header.seq = taken->seq;
    bool written = true;
    try {
      co_await transportsOf(*core).performLegWrite(header, std::move(sealed), leg, nullptr, {});
    } catch (...) {
      written = false;
    }
    core->withState([written](EngineBox& box) {
      if (written) {
        ++box.stats.framesEncrypted;
      } else {
        ++box.stats.badFrames;
      }
    });
  };
  return job;
}

support::Task<void> EngineTransports::sendControlReprojection(support::Uuid connID, support::Uuid generation,
                                                              std::string trigger) {
  const std::vector<ReprojectionKey> keys = controlReprojectionKeys();
  std::vector<OutboundSendOrder::Job> jobs;
  jobs.reserve(keys.size());
  for (const ReprojectionKey& key : keys) jobs.push_back(makeControlReprojectionJob(connID, generation, key));
  if (!jobs.empty()) co_await core_.outboundOrder().sendBatch(std::move(jobs));
  logReprojection(core_, trigger, keys.size(), connID);
}

support::Task<void> EngineTransports::broadcastControlReprojection(std::string trigger) {
  const std::vector<ReprojectionKey> keys = controlReprojectionKeys();
  std::vector<std::pair<support::Uuid, support::Uuid>> sessions = core_.withState([](EngineBox& box) {
    std::vector<std::pair<support::Uuid, support::Uuid>> out;
    for (const auto& [connID, session] : box.sessions) out.emplace_back(connID, session.generation);
    return out;
  });
  std::vector<OutboundSendOrder::Job> jobs;
  for (const auto& [connID, generation] : sessions) {
    for (const ReprojectionKey& key : keys) jobs.push_back(makeControlReprojectionJob(connID, generation, key));
  }
  if (!jobs.empty()) co_await core_.outboundOrder().sendBatch(std::move(jobs));
  logReprojection(core_, trigger, keys.size(), std::nullopt);
}

void EngineTransports::scheduleControlReprojection(const support::Uuid& connID, std::string trigger,
                                                   bool includeCatalog) {
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  std::optional<support::TaskHandle<void>> replaced;
  core_.withState([&](EngineBox& box) {
    if (box.state == EngineState::idle) return;
    const Session* session = box.session(connID);
    if (!session) return;
    const support::Uuid generation = session->generation;
    auto work = box.controlReplayWork.find(connID);
    if (work != box.controlReplayWork.end() && work->second.generation == generation) {
      work->second.merge(includeCatalog, std::move(trigger));
      return;
    }
    if (work != box.controlReplayWork.end()) replaced = std::move(work->second.task);
    ControlReplayWork fresh = ControlReplayWork::make(generation, includeCatalog, std::move(trigger));
    const support::Uuid workID = fresh.id;
    // The task is launched inside the section: its first step is posted, so it
    // cannot run before the work is stored and the lock is released.
    fresh.task = core_.launch([weak, connID, workID, generation]() -> support::Task<void> {
      auto core = weak.lock();
      if (!core) co_return;
      co_await transportsOf(*core).runControlReplayWork(connID, workID, generation);
    });
    box.controlReplayWork.insert_or_assign(connID, std::move(fresh));
  });
  if (replaced) replaced->cancel();
}

support::Task<void> EngineTransports::runControlReplayWork(support::Uuid connID, support::Uuid workID,
                                                           support::Uuid generation) {
  // Removes this work (not a newer one) when the loop stops otherwise (a
  // cancellation, a failure, a session gone).
  struct Cleanup {
    EngineCore& core;
    support::Uuid connID;
    support::Uuid workID;
    ~Cleanup() {
      core.withState([&](EngineBox& box) {
        auto it = box.controlReplayWork.find(connID);
        if (it != box.controlReplayWork.end() && it->second.id == workID) box.controlReplayWork.erase(it);
      });
    }
  } cleanup{core_, connID, workID};
  for (;;) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) co_return;
    std::optional<ControlReplayWork::Taken> taken =
        core_.withState([&](EngineBox& box) -> std::optional<ControlReplayWork::Taken> {
          auto work = box.controlReplayWork.find(connID);
          if (work == box.controlReplayWork.end() || work->second.id != workID) return std::nullopt;
          if (!box.session(connID, generation)) return std::nullopt;
          std::optional<ControlReplayWork::Taken> pending = work->second.take();
          // Nothing pending: the work goes in this same section, so that a
          // request after it starts new work instead of merging into this
          // one, which its task is leaving.
          if (!pending) box.controlReplayWork.erase(work);
          return pending;
        });
    if (!taken) co_return;
    co_await sendControlReprojection(connID, generation, taken->trigger);
    if (!taken->includeCatalog) continue;
    const bool stopped = support::isCancelled(co_await support::cancellationState);
    if (stopped) co_return;
    const bool current = core_.withState([&](EngineBox& box) {
      return box.session(connID, generation) != nullptr;
    });
    if (current) co_await core_.notices().announceAgentConfigCatalog(connID);
  }
}

}  // namespace varn::connector
