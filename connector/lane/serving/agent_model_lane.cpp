// Admission of the frames a served lane leg receives, and the tasks of the
// budget reply and of admitted reads.

#include "connector/lane/serving/agent_model_lane.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "connector/engine/lane_engine.h"
#include "connector/ingress/response_send.h"
#include "connector/lane/core/lane_read_budget.h"
#include "connector/lane/core/lane_sections.h"
#include "connector/lane/serving/lane_replies.h"
#include "connector/model/data_plane_codec.h"
#include "pairing/agent_model_lane_wire.h"
#include "pairing/read_budget_wire.h"

namespace varn::connector {

namespace {

using observability::LogLevel;
using observability::public_;
namespace AdmissionWire = pairing::AgentModelLaneWire;
namespace OperationWire = pairing::BusinessOperationWire;

// Carries a sealed lane frame from its checks to its answer. Admission copies the session key,
// opens and classifies the payload outside the session section, then enters the section again,
// pinned to the same generation, to apply the checks that depend on session state. What passes
// becomes one shared immutable record that the hello, budget and read paths work from. Hellos are
// answered inline, while budget replies and reads run on launched tasks that hold the engine. A
// read's cap unit is taken before its task is launched and given back by that task, so the two
// ends must stay paired.
VARN_ENUM(LaneCapVerdict, dropped, busy, admitted)

// The class budget of a read: its member of the snapshot, ten minutes when unset.
std::uint64_t classBudgetMs(const pairing::ReadBudgetSnapshot& snapshot, std::string_view kind) {
  // Starts from the agent/model budget and replaces it for the two kinds with a budget of their
  // own. A threadCatalog read whose catalog budget is unset therefore gets the default, not the
  // agent/model value.
  std::optional<std::uint64_t> budget = snapshot.agentModel;
  if (kind == "threadCatalog") budget = snapshot.catalog;
  if (kind == "gitFacts") budget = snapshot.git;
  return budget.value_or(AdmissionWire::defaultBudget);
}

// Gives back the lane cap unit an admitted read took, however its task ends.
class ReadCapUnit {
 public:
  // Takes no unit itself: the counter was already raised in admitRead. The project flag must come
  // from the same test used there, or the wrong counter is lowered.
  ReadCapUnit(std::shared_ptr<LaneEngine> engine, bool project) : engine_(std::move(engine)), project_(project) {}
  // A copy would give the same unit back twice.
  ReadCapUnit(const ReadCapUnit&) = delete;
  ReadCapUnit& operator=(const ReadCapUnit&) = delete;
  ~ReadCapUnit() {
    engine_->withReadCaps([this](LaneReadCaps& caps) {
      std::int64_t& counter = project_ ? caps.projectReads : caps.reads;
      // The guard keeps a counter from going below zero, which would let extra reads past the cap.
      if (counter > 0) --counter;
    });
  }

 private:
  // Holds the engine until the destructor has lowered its counter.
  std::shared_ptr<LaneEngine> engine_;
  bool project_;
};

}  // namespace

// Filled in by admitAgentModelRead and then passed on as a pointer to const, so a launched task
// can go on reading it after admission has returned.
struct AgentModelLane::Admitted {
  pairing::RelayFrameHeader header;
  // Kept whole because the command decoder and the read handlers decode the request from it again.
  support::Bytes plaintext;
  std::shared_ptr<AgentModelAttachment> attachment;
  // Taken before any check, so decryption and the wait for the handshake count against the
  // request's budget.
  support::Instant start;
  support::Uuid generation;  // the session incarnation whose key opened the frame
  std::string kind;
  std::optional<support::Uuid> helloID;
  bool businessOperations = false;
  // Unset means the class budget applies unreduced.
  std::optional<std::uint64_t> remainingMs;
  std::optional<std::string> requestID;
};

// Engine, budget and book are kept by reference and must outlive the lane.
AgentModelLane::AgentModelLane(LaneEngine& engine, LaneReadBudget& budget, PairingBook& book,
                               LaneReadHandlers handlers)
    : engine_(engine),
      budget_(budget),
      book_(book),
      handlers_(std::move(handlers)),
      gitOperations_(std::make_shared<git::GitOperationRegistry>(engine.executor(), engine.sharedClock())) {}

// Two visits to the session make up this check. The first yields a key and the generation it
// belongs to; the second insists on that generation, so a session replaced during decryption is
// refused as sessionRetired instead of being charged for a frame meant for its predecessor.
support::Task<void> AgentModelLane::admitAgentModelRead(pairing::RelayFrameHeader header, support::Bytes payload,
                                                        std::shared_ptr<AgentModelAttachment> attachment) {
  const support::Instant start = engine_.clock().monotonicNow();
  // Only logs; the caller still has to return after it.
  const auto reject = [&](std::string_view reason) { logReadV2Rejection(header, *attachment, reason); };
  // The header and size decide before any decryption.
  if (header.version != pairing::RelayFrameHeader::currentVersion || header.type != pairing::RelayFrameType::data ||
      payload.size() > AdmissionWire::maximumFrameBytes) {
    reject("invalidFrame");
    co_return;
  }
  const bool dataLeg = attachment->connID.has_value();
  struct Keyed {
    SessionKey key;
    support::Uuid generation;
  };
  // No generation is asked for here, so whichever incarnation is current supplies the key. The key
  // is copied out so that opening the payload does not run inside the section.
  const std::optional<Keyed> keyed = engine_.sessions().withSession(
      header.connID, std::nullopt, [&](SessionSection& section) -> std::optional<Keyed> {
        const Session* session = section.session();
        if (!session || session->agentModelReadV2 != dataLeg || !session->agentModelKey) return std::nullopt;
        return Keyed{*session->agentModelKey, session->generation};
      });
  if (!keyed) {
    reject("sessionUnavailable");
    co_return;
  }

  auto frame = std::make_shared<Admitted>();
  frame->header = header;
  frame->attachment = attachment;
  frame->start = start;
  frame->generation = keyed->generation;
  // A payload that does not open ends here, before the lane sequence is looked at, so it cannot
  // move the sequence.
  try {
    frame->plaintext = AdmissionWire::open(payload, header, AdmissionWire::Direction::request, keyed->key.bytes());
  } catch (...) {
    reject("decryptFailed");
    co_return;
  }

  std::variant<LaneRequest, LaneRequestRefusal> classified = classifyLaneRequest(frame->plaintext);
  if (const auto* refusal = std::get_if<LaneRequestRefusal>(&classified)) {
    reject(support::rawValue(*refusal));
    co_return;
  }
  // Refers into the classified variant, whose kind and request ID are moved out below; read those
  // from the frame afterwards.
  LaneRequest& request = std::get<LaneRequest>(classified);
  frame->kind = std::move(request.kind);
  frame->helloID = request.helloID;
  frame->businessOperations = request.businessOperations;
  frame->remainingMs = request.remainingMs;
  frame->requestID = std::move(request.requestID);

  const LaneRequestClass cls = request.requestClass;
  const bool project = cls == LaneRequestClass::read && isProjectRead(frame->kind);
  // Runs as one section, so no other change to the session falls between a check and its effect.
  // Refusals return before the sequence is admitted and leave it where it was. The reasons are
  // string literals, so the views stay valid after the section ends.
  const auto admitFrame = [&](SessionSection& section) -> std::optional<std::string_view> {
    if (!section.session()) return "sessionRetired";
    Session& session = *section.session();
    // Only asks whether the number is fresh; it is recorded at the end, once nothing else can
    // refuse the frame.
    if (!session.laneSequenceFresh(header.seq)) return "sequenceRejected";
    if (cls == LaneRequestClass::read) {
      if (frame->kind == "providerStatus" && session.providerStatus != Session::negotiatedYes) {
        return "capabilityUnavailable";
      }
      if (project && !session.projectReads) return "capabilityUnavailable";
    }
    if (cls == LaneRequestClass::hello && !(session.agentModelReady && session.handshakeReady)) {
      return "primaryHandshakePending";
    }
    // The flag on the attachment is set by answerHello, so a leg has to send a hello asking for
    // business operations before its commands are accepted.
    if (cls == LaneRequestClass::command) {
      const bool operations = attachment->state.with([](AgentModelAttachmentState& s) { return s.gitOperations; });
      if (!session.handshakeReady || !operations) return "capabilityUnavailable";
    }
    // Claiming uses up the session's one budget sync, so it comes after the freshness check: a
    // repeated frame cannot spend it.
    if (cls == LaneRequestClass::budgetRequest && !session.claimBudgetSync()) return "budgetSyncUnavailable";
    session.admitLaneSequence(header.seq);
    return std::nullopt;
  };
  const std::optional<std::string_view> refusal =
      engine_.sessions().withSession(header.connID, keyed->generation, admitFrame);
  if (refusal) {
    reject(*refusal);
    co_return;
  }

  // Named, so no converted temporary is handed to an awaited coroutine.
  const std::shared_ptr<const Admitted> admitted = frame;
  switch (cls) {
    case LaneRequestClass::command: {
      // Decoded after admission, so a malformed command is refused although its sequence number
      // has already been taken.
      std::optional<OperationWire::Command> command =
          support::tryDecode([&] { return OperationWire::decodeCommand(frame->plaintext); });
      if (!command) {
        reject("invalidOperation");
        co_return;
      }
      co_await admitGitOperation(std::move(*command), header.connID, keyed->generation, attachment);
      co_return;
    }
    case LaneRequestClass::hello: co_await answerHello(admitted); co_return;
    // Launched rather than awaited, because it may wait for the handshake and would hold up this
    // frame's caller meanwhile.
    case LaneRequestClass::budgetRequest: startBudgetReply(admitted); co_return;
    case LaneRequestClass::read: co_await admitRead(admitted); co_return;
  }
}

void AgentModelLane::logReadV2Rejection(const pairing::RelayFrameHeader& header,
                                        const AgentModelAttachment& attachment, std::string_view reason) const {
  // An attachment without a connection ID is the primary lane.
  if (!attachment.connID) return;
  engine_.log(LogLevel::info, "relay.data", "read-v2 frame rejected", std::string("readV2FrameRejected"),
              {{"seq", public_(std::to_string(header.seq))},
               {"reason", public_(std::string(reason))},
               {"legGeneration", public_(std::to_string(attachment.generation))}},
              header.connID.text().substr(0, 12));
}

support::Task<void> AgentModelLane::answerHello(std::shared_ptr<const Admitted> frame) {
  std::vector<std::string> offered;
  if (frame->attachment->connID && frame->businessOperations) {
    // Set before the reply is queued, so a command sent in response to the offer finds it already
    // on.
    frame->attachment->state.with([](AgentModelAttachmentState& s) { s.gitOperations = true; });
    offered.emplace_back(OperationWire::gitFacts);
  }
  // Revision and snapshot are encoded in one visit to the budget, so the document cannot pair the
  // revision of one state with the values of another.
  std::optional<support::Bytes> document = budget_.with([&](const LaneReadBudget::State& budget) {
    return pairing::ReadBudgetWire::encode(budget.revision, budget.snapshot, frame->helloID, offered);
  });
  if (!document) co_return;
  LaneReply reply;
  reply.payload = std::move(*document);
  reply.connID = frame->header.connID;
  reply.generation = frame->generation;
  reply.attachment = frame->attachment;
  // Counted from the frame's arrival and saturating, so a large sum stops at the latest instant
  // instead of wrapping into the past.
  reply.cutoff = support::addSaturating(frame->start, laneMilliseconds(AdmissionWire::bootstrapBudget));
  reply.helloID = frame->helloID;
  (void)co_await enqueueAgentModelReply(engine_, std::move(reply));
}

namespace {

// `budget` is the engine's: alive while `core` is held.
support::Task<void> laneBudgetReply(std::shared_ptr<LaneEngine> core, LaneReadBudget* budget,
                                    pairing::RelayFrameHeader header, support::Uuid generation,
                                    std::shared_ptr<AgentModelAttachment> attachment, support::Instant cutoff) {
  // False means the session was not ready on this leg by the cutoff; the request then gets no
  // reply.
  const bool ready = co_await awaitAgentModelSessionReady(*core, header.connID, generation, attachment, cutoff);
  if (!ready) co_return;
  // Encoded after the wait, so the reply carries the budget as it stands when sent, not as it was
  // when requested.
  std::optional<support::Bytes> document = budget->with([](const LaneReadBudget::State& budget) {
    return pairing::ReadBudgetWire::encode(budget.revision, budget.snapshot);
  });
  if (!document) co_return;
  LaneReply reply;
  reply.payload = std::move(*document);
  reply.connID = header.connID;
  reply.generation = generation;
  reply.attachment = std::move(attachment);
  reply.cutoff = cutoff;
  (void)co_await enqueueAgentModelReply(*core, std::move(reply));
}

}  // namespace

// The closure holds the engine, which keeps the raw budget pointer valid, and copies the few
// fields it needs instead of the whole frame. The coroutine takes its arguments by value, so it
// does not depend on the closure either.
void AgentModelLane::startBudgetReply(std::shared_ptr<const Admitted> frame) {
  const support::Instant cutoff =
      support::addSaturating(frame->start, laneMilliseconds(AdmissionWire::bootstrapBudget));
  (void)engine_.launch([core = engine_.held(), budget = &budget_, header = frame->header,
                        generation = frame->generation, attachment = frame->attachment,
                        cutoff]() { return laneBudgetReply(core, budget, header, generation, attachment, cutoff); });
}

// Decides the read's fate in one visit to the caps, then fixes its cutoff, and finally answers
// busy inline or launches runRead.
support::Task<void> AgentModelLane::admitRead(std::shared_ptr<const Admitted> frame) {
  const bool project = isProjectRead(frame->kind);
  const LaneCapVerdict verdict = engine_.withReadCaps([&](LaneReadCaps& lane) {
    const auto [active, replies] = frame->attachment->state.with(
        [](AgentModelAttachmentState& s) { return std::make_pair(s.active, s.replies); });
    // An ended leg is checked first: there is nobody to answer, so the read is dropped without a
    // busy notice and without taking a unit.
    if (!active) return LaneCapVerdict::dropped;
    if (replies >= AgentModelAttachmentState::maximumReplies) return LaneCapVerdict::busy;
    std::int64_t& counter = project ? lane.projectReads : lane.reads;
    // Counters at 0 and 1 admit and become 1 and 2; a third read finds 2 and is told busy.
    if (counter > 1) return LaneCapVerdict::busy;
    // From here a unit is owed, and runRead's ReadCapUnit is what gives it back.
    ++counter;
    return LaneCapVerdict::admitted;
  });
  if (verdict == LaneCapVerdict::dropped) co_return;

  const std::uint64_t classBudget = classBudgetMs(budget_.snapshot(), frame->kind);
  // With a class budget of 600000 ms and a remainingMs of 20000 the read gets 20000, a cutoff
  // twenty seconds after arrival. A remainingMs above the class budget has no effect.
  const std::uint64_t effective = std::min(classBudget, frame->remainingMs.value_or(classBudget));
  const support::Instant cutoff = support::addSaturating(frame->start, laneMilliseconds(effective));

  // Replies get a weak handle, so an unsent reply does not by itself keep the engine alive.
  const std::weak_ptr<LaneEngine> engine = engine_.weakSelf();
  LaneReadOrigin origin{frame->header, frame->attachment, frame->generation, frame->kind, frame->plaintext};
  // No unit was taken on this path, so it must return before the launch below, whose task would
  // give one back.
  if (verdict == LaneCapVerdict::busy) {
    const LaneBusyNotice notice = makeLaneBusyNotice(engine, std::move(origin));
    co_await notice(cutoff);
    co_return;
  }

  const support::Uuid connID = frame->header.connID;
  // A missing or unparsable request ID just skips the routing record; the read goes on.
  if (const std::optional<support::Uuid> requestID =
          frame->requestID ? support::Uuid::parse(*frame->requestID) : std::nullopt) {
    recordReadRouted(engine_.replying(), connID, frame->kind, *requestID, frame->header.seq, frame->start,
                     AdmissionWire::path);
  }
  std::optional<std::uint64_t> noticeOrder;
  if (frame->kind == "gitFacts") {
    // Numbered at admission, before the task is launched, so the order follows the frames'
    // admission and not whichever task runs first. A counter at 4 gives this read 5. Sessions
    // without git notices, or already replaced, get no number.
    noticeOrder = engine_.sessions().withSession(
        connID, frame->generation, [](SessionSection& section) -> std::optional<std::uint64_t> {
          Session* session = section.session();
          if (!session || !session->gitNotice) return std::nullopt;
          return ++session->nextGitScopeOrder;
        });
  }
  AgentModelReply reply = makeAgentModelReply(engine, std::move(origin));
  (void)engine_.launch([this, self = engine_.held(), frame, reply = std::move(reply), noticeOrder, cutoff]() {
    return runRead(frame, reply, noticeOrder, cutoff);
  });
}

support::Task<void> AgentModelLane::runRead(std::shared_ptr<const Admitted> frame, AgentModelReply reply,
                                            std::optional<std::uint64_t> noticeOrder, support::Instant cutoff) {
  const std::shared_ptr<LaneEngine> core = engine_.held();
  // Created before the first suspension, so every way out below gives the unit back, including a
  // failed wait, a missing handler and an exception.
  const ReadCapUnit unit(core, isProjectRead(frame->kind));
  const support::Uuid connID = frame->header.connID;
  // On false the task ends without calling a handler or the reply.
  const bool ready = co_await awaitAgentModelSessionReady(*core, connID, frame->generation, frame->attachment, cutoff);
  if (!ready) co_return;
  try {
    if (frame->kind == "gitFacts") {
      if (!handlers_.gitFacts) co_return;
      GitFactsRead read{frame->plaintext, connID, frame->generation, std::move(reply), cutoff, noticeOrder,
                        std::nullopt,     IngressBinding{}};
      co_await handlers_.gitFacts(std::move(read));
    } else if (frame->kind == "threadCatalog") {
      const std::optional<DataPlaneCodec::DeviceRequest> decoded =
          support::tryDecode([&] { return DataPlaneCodec::decodeDeviceRequest(frame->plaintext); });
      // Points into the decoded request above, which has to live until the read has been built. A
      // payload that decodes to another request type gives null and ends the read.
      const auto* catalog = decoded ? std::get_if<DataPlaneCodec::request::ThreadCatalog>(&*decoded) : nullptr;
      if (!catalog || !handlers_.catalog) co_return;
      // The snapshot is read afresh after the wait, so a class budget changed meanwhile applies
      // here. The catalog handler receives this duration and the frame's start, not the cutoff
      // worked out at admission.
      const std::uint64_t classBudget = classBudgetMs(budget_.snapshot(), frame->kind);
      CatalogRead read{catalog->eco,
                       catalog->requestID,
                       catalog->force,
                       std::min(classBudget, frame->remainingMs.value_or(classBudget)),
                       connID,
                       frame->generation,
                       frame->start,
                       core->now(),
                       std::move(reply),
                       IngressBinding{}};
      co_await handlers_.catalog->handleCatalogRequest(std::move(read));
    } else if (handlers_.options) {
      // Passes the frame's start instead of a cutoff; the options handler decodes the budget from
      // the payload itself.
      OptionsRead read{frame->plaintext, connID, frame->generation, frame->start, std::move(reply), IngressBinding{}};
      // The other branch takes whatever kind is left, which is providerStatus among the four
      // reads. A new read kind needs its own branch before this one.
      if (frame->kind == "creationOptions") {
        co_await handlers_.options->dispatchCreationOptionsRead(std::move(read));
      } else {
        co_await handlers_.options->handleProviderStatusRequest(std::move(read));
      }
    }
  } catch (...) {
    // Handlers answer every failure themselves and never throw; a cancelled
    // read ends here, and nothing a handler throws reaches the engine.
  }
}

}  // namespace varn::connector
