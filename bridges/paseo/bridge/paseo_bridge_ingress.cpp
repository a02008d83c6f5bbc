// Everything the Paseo daemon sends reaches the rest of the system here: one
// ingress task drains the bounded frame stream in arrival order and hands
// each frame to `consume`. That drops stale frames, offers creation and
// provider-refresh replies to their claimants, decodes the rest, spots the hello
// reply, settles the replies the bridge matches itself, informs the owner's
// callbacks, feeds the sync state and publishes its events. Capture taps and
// replay intake live here too.

#include "bridges/paseo/bridge/paseo_bridge.h"
#include "bridges/paseo/bridge/paseo_link.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_match.h"
#include "bridges/paseo/wire/paseo_text.h"
#include "support/json_library.h"
#include "support/utf8.h"

namespace varn::paseo {

using domain::ConnectionState;
using domain::SyncEvent;
using support::Task;
namespace se = domain::sync_event;

namespace {

std::uint64_t uptimeNanoseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(support::ContinuousClock::now().time_since_epoch()).count());
}

// The "type" of a session envelope's message, for a trace's kind.
std::string messageType(const PaseoServerEnvelope& envelope) {
  // A message that is missing, not an object, empty or without a string "type" leaves this null,
  // and the trace built in `consume` is then labelled "session/unknown".
  const PaseoJsonObject* message = envelope.message ? envelope.message->objectValue() : nullptr;
  const std::string* type = message && !message->empty() ? PaseoRawJSON::stringAt(*message, "type") : nullptr;
  return type ? *type : std::string("unknown");
}

}  // namespace

void PaseoBridge::startIngressIfNeeded() {
  std::lock_guard lock(mutex_);
  // Calling this again while a task still drains an open stream changes nothing. If the stream was
  // closed or the task has ended, both are made anew, because a finished task would leave a
  // reopened stream unread.
  if (frames_.isOpen() && ingressTask_ && !ingressTask_.isDone()) return;
  // A new stream each time the old one was finished (by disconnect): frames
  // of a later link must reach the sync state too.
  support::AsyncStream<InboundFrame> frames = frames_.open();
  // The task owns the stream but holds the bridge weakly. It locks the bridge after a frame has
  // arrived and lets go at the end of the round, so waiting for frames does not keep the bridge
  // alive. It ends when the stream ends or the bridge is gone.
  ingressTask_ = support::spawn(executor_, [weak = weak(), frames = std::move(frames)]() mutable -> Task<void> {
    for (;;) {
      std::optional<InboundFrame> frame = co_await frames.next();
      if (!frame) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      bool dropped = false;
      {
        std::lock_guard lock(self->mutex_);
        dropped = self->frames_.takeDropsSinceLook();
      }
      // Frames were lost before this one: what the subscribers hold may have
      // gaps, so they read the host again.
      if (dropped) self->emit(se::ResyncRequired{});
      // The next frame is not pulled until this one is done, including its suspensions inside the
      // sync state. Spawning `consume` instead would let a later frame overtake an earlier one.
      co_await self->consume(std::move(*frame));
    }
  });
}

// Tells the capture side that a recorded frame will yield no decoded trace. Frames without a wire
// reference were not recorded and are passed over. The hook is copied under the lock and called
// after it is released, so a hook that calls back into the bridge does not meet a held `mutex_`.
void PaseoBridge::zeroDecoded(const InboundFrame& frame) {
  if (!frame.wire) return;
  ZeroDecodedFrameHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = observers_.zeroDecodedFrame;
  }
  if (hook) hook(*frame.wire);
}

Task<void> PaseoBridge::consume(InboundFrame frame) {
  const bool replaying = isReplay();
  bool stale = false;
  {
    std::lock_guard lock(mutex_);
    // A frame tagged with epoch 4 is dropped once `connectionEpoch_` is 5. A frame with no epoch
    // passes, and so does any frame during replay, where the epochs come from the recording and
    // need not match this bridge.
    stale = !replaying && frame.connectionEpoch && *frame.connectionEpoch != connectionEpoch_;
  }
  if (stale) {
    zeroDecoded(frame);
    co_return;
  }
  const std::optional<PaseoServerEnvelope> envelope = PaseoWireCodec::decodeEnvelope(frame.text);
  // The claimants run before the check for a failed decode, so both must accept an empty envelope;
  // they answer false to it. A true answer ends the frame's path here: it reaches neither the
  // callbacks nor the sync state.
  if (consumeCreationLifecycle(envelope) || consumeRefreshProvidersSnapshot(envelope)) {
    zeroDecoded(frame);
    co_return;
  }
  if (!envelope) {
    zeroDecoded(frame);
    // Text that does not decode is announced to the subscribers, while a readable envelope that is
    // not a session message, or has no message, is passed over silently just below.
    emit(se::SynchronizationFailed{domain::TranscriptSyncError::identityConflict});
    co_return;
  }
  if (envelope->type != "session" || !envelope->message) {
    zeroDecoded(frame);
    co_return;
  }
  const PaseoInboundSession session = PaseoInboundSession::parse(*envelope->message);

  // The hello reply.
  if (const auto* status = session.as<inbound::Status>(); status && status->status == "server_info") {
    // The hello reply is not consumed by this block: after the state change it runs on through the
    // capture, the callbacks and the sync state like other session messages.
    failHelloIfPendingAsSuccess();
    setState(ConnectionState::online);
    bool resync = false;
    std::optional<std::string> skewed;
    DaemonVersionSkewHandler onSkew;
    {
      std::lock_guard lock(mutex_);
      // Reading and clearing the flag under one lock means one request for a resync gives one
      // event. The event is emitted further down, after the state has been set to online and the
      // lock released.
      resync = resyncOnNextOnline_;
      resyncOnNextOnline_ = false;
      if (status->serverVersion) {
        const std::optional<std::string> previous = daemonVersion_;
        daemonVersion_ = status->serverVersion;
        // The handler hears of a version when it differs from the last one recorded, so
        // reconnecting to an unchanged daemon does not repeat the notice. The new version is
        // stored whether or not it counts as skewed.
        if (previous != status->serverVersion && isVersionSkew(status->serverVersion, pinnedDaemonVersion)) {
          skewed = status->serverVersion;
          onSkew = observers_.daemonVersionSkew;
        }
      }
    }
    if (resync) emit(se::ResyncRequired{});
    if (skewed && onSkew) onSkew(*skewed, std::string(pinnedDaemonVersion));
  }

  // The capture's decoded stage.
  std::optional<PaseoDecodedTrace> trace;
  CaptureStageHook onStage;
  ZeroDecodedFrameHook onZero;
  std::optional<std::string> lineage;
  std::int64_t epochNow = 0;
  {
    // Hooks, lineage and epoch are copied together, so the trace and the calls below work from one
    // consistent set even if the observers are replaced meanwhile.
    std::lock_guard lock(mutex_);
    onStage = observers_.captureStage;
    onZero = observers_.zeroDecodedFrame;
    lineage = observers_.captureLineageAgentID;
    epochNow = connectionEpoch_;
  }
  const std::optional<std::string> concerned = PaseoFrameLabels::agentID(session);
  // A trace needs both a listener and a wire reference. A replayed frame brings its own epoch and
  // time; the current epoch and clock fill in where a frame carries none. `reportBridgeEmitted`
  // later reuses this trace to tie the events to their frame.
  if (onStage && frame.wire) {
    trace = PaseoDecodedTrace{*frame.wire,
                              frame.connectionEpoch.value_or(epochNow),
                              concerned,
                              "session/" + messageType(*envelope),
                              PaseoFrameLabels::canonicalPayload(frame.text),
                              frame.decodedMonoNs.value_or(uptimeNanoseconds())};
  }
  // With a lineage set, a frame about a different agent is also reported to the zero-decoded hook.
  // Its processing goes on regardless; a frame that concerns no agent is not reported.
  if (lineage && frame.wire && concerned && *concerned != *lineage && onZero) onZero(*frame.wire);
  if (trace) onStage(PaseoCaptureStage::wireDecoded, trace, std::nullopt);

  // Replies the bridge settles itself, and the owner's callbacks.
  const bool live = frame.connectionEpoch.has_value();
  const std::weak_ptr<PaseoBridge> weakSelf = weak();
  match(
      session.value,
      [&](const inbound::GlobalProviderSnapshot& m) {
        GlobalProviderSnapshotHandler handler;
        {
          std::lock_guard lock(mutex_);
          handler = observers_.globalProviderSnapshot;
        }
        if (!replaying && live && handler) {
          const std::int64_t epoch = *frame.connectionEpoch;
          // The handler receives a predicate it can call later to learn whether the snapshot's
          // connection is still the current one. The epoch is captured by value because the frame
          // will be gone by then, and the bridge weakly so that a stored predicate does not keep
          // it alive. A released bridge answers false.
          handler(m.entries, epoch, [weakSelf, epoch] {
            auto self = weakSelf.lock();
            if (!self) return false;
            std::lock_guard lock(self->mutex_);
            return self->connectionEpoch_ == epoch;
          });
        }
      },
      [&](const inbound::FetchAgentsResponse& m) {
        const PaseoJsonObject* message = envelope->message->objectValue();
        const PaseoJsonObject* payload = message ? PaseoRawJSON::objectAt(*message, "payload") : nullptr;
        if (payload) {
          // The waiter gets the raw payload object, not the parsed entries, so fields the parser
          // does not model survive. Without a payload object the waiter is failed at once instead
          // of being left to its time limit.
          fulfillPayload(m.requestId, PaseoRawJSON::plainObject(*payload), false);
        } else {
          failPayload(m.requestId,
                      paseoFailure(PaseoBridgeError::unsupportedPayload, "invalid agents response"),
                      false);
        }
        // The set folds duplicates and the prefix test keeps absolute paths: two agents in
        // "/src/app" and one in "tmp" give the single path "/src/app". The handler is not called
        // for an empty set.
        std::set<std::string> paths;
        for (const PaseoAgentEntry& entry : m.entries) {
          if (entry.cwd && entry.cwd->starts_with('/')) paths.insert(*entry.cwd);
          if (entry.project && entry.project->checkoutCWD && entry.project->checkoutCWD->starts_with('/')) {
            paths.insert(*entry.project->checkoutCWD);
          }
        }
        ObservedProjectPathsHandler handler;
        {
          std::lock_guard lock(mutex_);
          handler = observers_.observedProjectPaths;
        }
        if (!paths.empty() && handler) handler(std::move(paths));
      },
      [&](const inbound::ConfigApplyResponse& m) {
        fulfillPayload(m.requestId, support::Json{{"requestId", m.requestId}, {"agentId", m.agentId}, {"accepted", m.accepted}},
                       false);
      },
      [&](const inbound::RequestPayload& m) {
        fulfillPayload(m.requestId, PaseoRawJSON::plainObject(m.payload), false);
      },
      [&](const inbound::RpcError& m) {
        failPayload(m.requestId, paseoFailure(PaseoBridgeError::rpcFailure, m.message), false);
      },
      [&](const inbound::ProjectUpdate&) {
        ProjectCatalogChangedHandler handler;
        {
          std::lock_guard lock(mutex_);
          handler = observers_.projectCatalogChanged;
        }
        if (!replaying && live && handler) {
          const std::int64_t epoch = *frame.connectionEpoch;
          handler([weakSelf, epoch] {
            auto self = weakSelf.lock();
            if (!self) return false;
            std::lock_guard lock(self->mutex_);
            // Stricter than the snapshot's predicate: the same epoch is not enough, the bridge
            // must also be online at the moment of asking.
            return self->connectionEpoch_ == epoch && self->currentState_.get() == ConnectionState::online;
          });
        }
        scheduleDirectoryRefetch();
      },
      [](const inbound::Status&) {},
      [](const inbound::AgentStatus&) {},
      [](const inbound::PermissionRequest&) {},
      [](const inbound::AgentStream&) {},
      [](const inbound::SendMessageResponse&) {},
      [](const inbound::TimelineResponse&) {},
      [](const inbound::ProviderSubagentList&) {},
      [](const inbound::ProviderSubagentUpdated&) {},
      [](const inbound::Unknown&) {});

  // The sync state's events, live stream messages grouped into one record.
  const std::shared_ptr<PaseoSyncState> state = syncState_;
  std::vector<SyncEvent> events = co_await state->translate(session, frame.connectionEpoch);
  // Events of a sequenced stream message are split: [a, control, b] becomes one record holding a
  // and b, followed by the control. A message with controls alone yields no record. If the sync
  // state knows no epoch for the agent, no record id can be built and the events go out as they
  // came.
  if (const auto* stream = session.as<inbound::AgentStream>(); stream && stream->seq) {
    const std::optional<std::string> epoch = co_await state->epoch(stream->agentId);
    if (epoch) {
      std::vector<SyncEvent> content;
      std::vector<SyncEvent> controls;
      for (SyncEvent& event : events) {
        (event.as<se::ControlObserved>() ? controls : content).push_back(std::move(event));
      }
      events.clear();
      if (!content.empty()) {
        events.push_back(se::Record{domain::SyncRecord{PaseoIdentity::liveRecordID(stream->agentId, *epoch, *stream->seq),
                                                       std::move(content), std::nullopt}});
      }
      for (SyncEvent& control : controls) events.push_back(std::move(control));
    }
  }
  // The capture sees the events before the subscribers do, and in their final grouping, so this
  // must stay after the regrouping above.
  reportBridgeEmitted(events, trace);
  for (const SyncEvent& event : events) emit(event);

  // A timeline page that shows provider subagent calls: ask for their subagents.
  if (const auto* timeline = session.as<inbound::TimelineResponse>(); timeline && !replaying && live) {
    const bool spawns = std::any_of(timeline->entries.begin(), timeline->entries.end(), [](const PaseoTimelineEntry& e) {
      return e.isProviderSubagentTool && e.callID && !e.callID->empty();
    });
    if (spawns) {
      // The connection may change while this is awaited, so the epoch is compared again
      // afterwards; if it has moved on, the request is not sent. An empty lookup likewise means
      // there is nothing to send.
      const std::optional<std::string> lookup =
          co_await state->beginProviderSubagentLookup(timeline->agentId, timeline->epoch, *frame.connectionEpoch);
      bool current = false;
      {
        std::lock_guard lock(mutex_);
        current = connectionEpoch_ == *frame.connectionEpoch;
      }
      if (lookup && current) {
        if (auto sent = prepareRawSend(client_message::Session{outbound::ListProviderSubagents{*lookup, timeline->agentId}},
                                       std::nullopt)) {
          sent->link->send(std::move(sent->text));
        }
      }
    }
  }
}

// Replay skips the frame stream and feeds `consume` directly, so the caller awaits each frame's
// full processing. Payloads that are not valid UTF-8 are skipped without an event. The recorded
// wire reference, time and epoch travel with the frame, so traces show the recorded values.
Task<void> PaseoBridge::ingestReplay(PaseoReplayEnvelope envelope) {
  const std::string text = support::toString(envelope.payload);
  if (!support::isValidUtf8(text)) co_return;
  InboundFrame frame{text, envelope.wire, envelope.capturedMonoNs, envelope.connectionEpoch};
  co_await consume(std::move(frame));
}

std::optional<PaseoWireReference> PaseoBridge::tapInbound(const std::string& text) {
  TransportFrameHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = observers_.transportFrame;
  }
  if (!hook) return std::nullopt;
  // The text is decoded merely to recognise the one excluded type, and that cost is paid only with
  // a hook installed. Text that does not decode is still captured as it arrived.
  if (const auto envelope = PaseoWireCodec::decodeEnvelope(text)) {
    const PaseoJsonObject* message = envelope->message ? envelope->message->objectValue() : nullptr;
    const std::string* type = message ? PaseoRawJSON::stringAt(*message, "type") : nullptr;
    if (type && *type == "agent.fork_context.response") return std::nullopt;  // fork contexts are never captured
  }
  std::int64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    epoch = connectionEpoch_;
  }
  return hook(PaseoTransportFrame{PaseoTransportDirection::daemonToTolm, epoch, PaseoCaptureStorage::rawPlaintext,
                                  support::toBytes(text), uptimeNanoseconds(), "session", std::nullopt, {}});
}

void PaseoBridge::tapOutbound(const std::string& text, const std::string& kind, const std::optional<std::string>& route,
                              const std::vector<std::string>& correlationIDs) {
  // Hook and epoch are read under one lock, and the frame is labelled with the epoch current at
  // that moment. The wire reference the hook returns is not needed for outbound frames.
  TransportFrameHook hook;
  std::int64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    hook = observers_.transportFrame;
    epoch = connectionEpoch_;
  }
  if (!hook) return;
  hook(PaseoTransportFrame{PaseoTransportDirection::tolmToDaemon, epoch, PaseoCaptureStorage::rawPlaintext,
                           support::toBytes(text), uptimeNanoseconds(), kind, route, correlationIDs});
}

void PaseoBridge::reportBridgeEmitted(const std::vector<SyncEvent>& emitted, const std::optional<PaseoDecodedTrace>& trace) {
  CaptureStageHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = observers_.captureStage;
  }
  if (!hook || !trace || emitted.empty()) return;
  // Records and controls are reported one by one; if no record was among them, a closing call
  // without an event follows. One record and one control make two calls, two controls alone make
  // three, and a list of other events makes one.
  bool record = false;
  for (const SyncEvent& event : emitted) {
    if (event.as<se::ControlObserved>() || event.as<se::Record>()) {
      hook(PaseoCaptureStage::bridgeEmitted, trace, event);
      record = record || event.as<se::Record>() != nullptr;
    }
  }
  if (!record) hook(PaseoCaptureStage::bridgeEmitted, trace, std::nullopt);
}

}  // namespace varn::paseo
