// Git operations on the lane: admission of a command, the route its events
// take back over the lane, and the work that runs the git facts read.

#include <limits>
#include <mutex>
#include <utility>

#include "connector/engine/lane_engine.h"
#include "connector/lane/core/lane_read_budget.h"
#include "connector/lane/serving/agent_model_lane.h"
#include "connector/lane/serving/lane_replies.h"
#include "connector/model/git_facts_wire.h"
#include "connector/pairing/pairing_book.h"
#include "pairing/archive_read_wire.h"
#include "support/error.h"

namespace varn::connector {

namespace {

using observability::LogLevel;
using observability::public_;
namespace GitOpWire = pairing::BusinessOperationWire;
using Registry = git::GitOperationRegistry;

// Without a git budget an operation may run ten minutes.
constexpr support::Duration defaultOperationLimit = std::chrono::seconds(600);

// Turns the git part of a budget snapshot into a duration: no value gives 600 seconds, 30000 gives
// 30 seconds, and a value too large for the clock is held at the largest duration.
support::Duration operationLimit(const pairing::ReadBudgetSnapshot& budget) {
  if (!budget.git) return defaultOperationLimit;
  return laneMilliseconds(*budget.git);
}

// What admission knew of the session.
struct OperationSnapshot {
  std::string device;
  // True only when the session's force setting equals negotiatedYes; any other state counts as no.
  bool force = false;
  bool readBudget = false;
  support::Duration limit{};
};

// Sends one event and reports whether its frame was written, not merely queued. A lost engine, an
// ended leg or a failed encoding all give false, so the caller sees one kind of failure and no
// exception from the encoder.
support::Task<bool> sendOperationEvent(std::weak_ptr<LaneEngine> engine,
                                       std::weak_ptr<AgentModelAttachment> weakAttachment, support::Uuid connID,
                                       support::Uuid generation, GitOpWire::Event event) {
  auto core = engine.lock();
  auto attachment = weakAttachment.lock();
  if (!core || !attachment) co_return false;
  // An early exit that saves the encoding. The leg can still end after this, so the reservation
  // and the write job look at the state again.
  const bool active = attachment->state.with([](AgentModelAttachmentState& s) { return s.active; });
  if (!active) co_return false;
  support::Bytes encoded;
  try {
    encoded = GitOpWire::encode(event);
  } catch (...) {
    co_return false;
  }
  LaneReply reply;
  reply.payload = std::move(encoded);
  reply.connID = connID;
  reply.generation = generation;
  reply.attachment = std::move(attachment);
  // The request id and the update's type are read here and on the next line, before the event is
  // moved into the reply; moving it earlier would leave both reading a moved-from object.
  reply.read = DownlinkReadTrace{"gitOperation", event.requestID.text()};
  // A DataUpdate travels as an ordinary reply at response priority. Every other update takes an
  // operation slot at control priority, so bulk data does not use up the slots of control events.
  reply.operationControl = !std::holds_alternative<GitOpWire::DataUpdate>(event.update);
  reply.operationEvent = std::move(event);
  reply.waitForWrite = true;
  const bool written = co_await enqueueAgentModelReply(*core, std::move(reply));
  co_return written;
}

// The answer a git facts read gave, the last one counting.
struct CapturedAnswer {
  std::mutex mutex;
  // Stays empty when the reader finishes without answering, which runOperationWork reports as
  // unavailable.
  std::optional<support::Bytes> bytes;
};

// The sink behind the reader's reply. A second call overwrites the first, and the lock covers no
// suspension point.
support::Task<void> captureAnswer(std::shared_ptr<CapturedAnswer> capture, support::Bytes payload) {
  std::lock_guard lock(capture->mutex);
  capture->bytes = std::move(payload);
  co_return;
}

// All that one run needs, copied out of the lane so that the run does not depend on the lane
// object. It is shared as const: a run copies from it and leaves it unchanged.
struct OperationWork {
  std::weak_ptr<LaneEngine> engine;
  GitFactsReader reader;
  support::Bytes data;
  support::Uuid connID;
  support::Uuid generation;
  support::Duration limit{};
  bool force = false;
  bool readBudget = false;
};

support::Task<Registry::WorkResult> runOperationWork(std::shared_ptr<const OperationWork> work) {
  auto core = work->engine.lock();
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (!core || cancelled || !work->reader) co_return GitOpWire::Failure::unavailable;
  // The limit counts from the start of the work, not from admission. The addition saturates
  // because the limit may be the largest duration, which would overflow a plain sum.
  const support::Instant cutoff = support::addSaturating(core->clock().monotonicNow(), work->limit);
  // Shared with the sink, so a reader that keeps its reply function after returning still writes
  // to live memory.
  auto capture = std::make_shared<CapturedAnswer>();
  AgentModelReply sink = [capture](support::Bytes payload, std::optional<support::Instant>,
                                   std::optional<DownlinkReadTrace>) { return captureAnswer(capture, std::move(payload)); };
  GitFactsRead read{work->data,
                    work->connID,
                    work->generation,
                    std::move(sink),
                    cutoff,
                    std::nullopt,
                    GitDetachedAuthorization{work->force, work->readBudget},
                    IngressBinding{}};
  co_await work->reader(std::move(read));
  std::optional<support::Bytes> answer;
  {
    // The lock is held just for the move; splitting the answer happens outside it.
    std::lock_guard lock(capture->mutex);
    answer = std::move(capture->bytes);
  }
  if (!answer) co_return GitOpWire::Failure::unavailable;
  try {
    co_return pairing::GitOperationResultWire::split(*answer);
  } catch (const support::Error& e) {
    // Only the too-large error has a failure of its own. Any other support::Error leaves this
    // handler and reaches the final unavailable, as do the exceptions caught below.
    if (e.is(pairing::GitOperationResultWire::InvalidResult::tooLarge)) co_return GitOpWire::Failure::resultTooLarge;
  } catch (...) {
    // Any other failure: the answer is unavailable.
  }
  co_return GitOpWire::Failure::unavailable;
}

}  // namespace

// Packs the arguments and a copy of the git facts handler into a callable. It captures neither
// this nor a strong engine pointer, so work that is still waiting keeps neither alive.
Registry::Work AgentModelLane::gitOperationWork(support::Bytes data, support::Uuid connID, support::Uuid generation,
                                                support::Duration limit, bool force, bool readBudget) {
  auto work = std::make_shared<const OperationWork>(OperationWork{engine_.weakSelf(), handlers_.gitFacts,
                                                                  std::move(data), connID, generation, limit, force,
                                                                  readBudget});
  return [work]() { return runOperationWork(work); };
}

void AgentModelLane::logOperationRejected(const support::Uuid& connID, const support::Uuid& requestID) {
  engine_.log(LogLevel::info, "relay.data", "invalid git operation parameters", std::string("gitOperationRejected"),
              {{"request", public_(requestID.text().substr(0, 12))}}, connID.text().substr(0, 12));
}

// Reads the session once, builds the event route and the authorization check, attaches work if the
// command is a valid request, and hands everything to the registry. If the session is gone or its
// generation was replaced, the command is dropped without an answer.
support::Task<void> AgentModelLane::admitGitOperation(GitOpWire::Command command, support::Uuid connID,
                                                      support::Uuid generation,
                                                      std::shared_ptr<AgentModelAttachment> attachment) {
  // Read once, so the work and the registry get the same limit even if the budget changes
  // meanwhile.
  const support::Duration limit = operationLimit(budget_.snapshot());
  const std::optional<OperationSnapshot> snapshot = engine_.sessions().withSession(
      connID, generation, [&](SessionSection& section) -> std::optional<OperationSnapshot> {
        const Session* session = section.session();
        if (!session) return std::nullopt;
        return OperationSnapshot{session->deviceID, session->gitFactsForce == Session::negotiatedYes,
                                 session->readBudget, limit};
      });
  if (!snapshot) co_return;

  std::weak_ptr<LaneEngine> engine = engine_.weakSelf();
  // The sender lives in the registry's route, so a strong pointer here could keep an ended leg
  // alive as long as the route.
  std::weak_ptr<AgentModelAttachment> weakAttachment = attachment;
  // A plain lambda that calls a coroutine: the captures are passed by value into the coroutine's
  // frame, so a started send does not depend on the lambda surviving.
  Registry::Route::EventSender sender = [engine, weakAttachment, connID, generation](GitOpWire::Event event) {
    return sendOperationEvent(engine, weakAttachment, connID, generation, std::move(event));
  };
  Registry::Route route(attachment->operationRouteID, false, std::move(sender));
  // The book is the engine's: alive while `engine` locks.
  Registry::Authorization authorized = [engine, book = &book_, connID, generation, device = snapshot->device] {
    auto core = engine.lock();
    return core && core->sessions().hasSession(connID, generation) && !book->isRevoked(device);
  };

  std::optional<Registry::Work> work;
  if (const auto* request = std::get_if<GitOpWire::RequestCommand>(&command)) {
    // A request with invalid parameters is logged and still passed on, with no work attached, so
    // the registry sees the command either way. Commands of other types also arrive there without
    // work.
    if (GitFactsWire::isOperationRequest(request->gitFacts, request->requestID)) {
      work = gitOperationWork(request->gitFacts, connID, generation, snapshot->limit, snapshot->force,
                              snapshot->readBudget);
    } else {
      logOperationRejected(connID, request->requestID);
    }
  }
  // A local copy of the pointer keeps the registry alive while this coroutine is suspended in
  // receive.
  const std::shared_ptr<Registry> registry = gitOperations_;
  // The request pointer above points into command, so nothing may use it once command is moved
  // here.
  co_await registry->receive(std::move(command), snapshot->device, std::move(route), snapshot->limit,
                             std::move(authorized), std::move(work));
}

}  // namespace varn::connector
