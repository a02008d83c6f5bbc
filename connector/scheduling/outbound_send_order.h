#pragma once
// The order in which writes towards devices run.
//
// A write of any kind (sealed reply, notice, broadcast, control frame)
// arrives as a `Job`: its connection, a priority, the leg generation it was
// made for, the write, and a fallback for when it is given up. Each
// connection has its own FIFO lane; lanes take turns round-robin, a lane's
// next job is chosen by priority under two burst limits, and only one write
// runs at any moment:
//   - control goes first, but after `controlBurst` control picks in a row it
//     yields one turn whenever other work waits;
//   - responses go before state work, but after `responseBurst` response picks
//     in a row (no state pick between), waiting state work gets one turn.
// Retiring leg generation g abandons every queued job made for g or an older
// generation (`onAbandon` instead of `operation`), also jobs queued later for
// such a generation, and releases a write in flight for one (it runs on, but
// no longer holds up the queue). Jobs without a generation are never retired.
//
// An actor: its state lives on its strand. `enqueue` and `submit` may be called
// from any thread and return at once; jobs of one caller keep their order.
// Operations run outside the strand, on tasks of the order's that wait for
// the next write between writes (on one strand of the order's writes);
// `onAbandon` runs on
// the strand, synchronously, and must not wait for the send order. Owned by
// `std::shared_ptr` (`make`); operations in flight hold it weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "support/actor.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/uuid.h"

namespace varn::connector {

// Raw values "control", "state", "response"; picked control, then response,
// then state (not declaration order).
VARN_ENUM(SendPriority, control, state, response)

class OutboundSendOrder : public support::Actor, public std::enable_shared_from_this<OutboundSendOrder> {
 public:
  using Priority = SendPriority;

  struct Job {
    support::Uuid connectionID;  // selects the lane
    Priority priority = Priority::response;
    std::optional<std::uint64_t> legGeneration;  // none: never retired
    std::int64_t plaintextBytes = 0;             // only summed into retirement reports
    std::function<void()> onAbandon;             // called instead of the operation when given up
    std::function<support::Task<void>()> operation;  // the write; its outcome is its own business
    // What the two callbacks point into, when they do not own it themselves
    // (none: they own what they use). The order keeps it as long as either
    // may still run: with the queued job, then with the write in flight. A
    // closure of one plain pointer is kept inside its std::function, so a
    // job whose callbacks share one object this way costs that object's
    // block alone, where two closures that each held it were two more.
    std::shared_ptr<void> shared;
  };

  struct Retirement {
    std::int64_t queuedCount = 0;       // waiting works abandoned
    std::int64_t knownQueuedBytes = 0;  // sum of their plaintextBytes
    std::optional<std::int64_t> oldestQueuedMs;  // how long the oldest of them waited
    std::optional<Priority> inFlightPriority;    // of the write in flight, when it was retired
    friend bool operator==(const Retirement&, const Retirement&) = default;
  };

  static std::shared_ptr<OutboundSendOrder> make(const support::Executor& executor,
                                                 std::shared_ptr<support::Clock> clock, std::int64_t controlBurst,
                                                 std::int64_t responseBurst);
  ~OutboundSendOrder();

  // Queues the jobs (in list order) and returns at once. Works of a batch id
  // given here count towards that batch; otherwise they complete silently.
  void enqueue(std::vector<Job> jobs, std::optional<support::Uuid> batchID = std::nullopt);
  void submit(Job&& job);  // moved once, into the inbox
  // Queues the jobs and returns once every one is done: its operation
  // ended, it was abandoned, or a retirement let it out of flight. An
  // empty list returns at once.
  support::Task<void> sendBatch(std::vector<Job> jobs);
  // Raises the retirement watermark to `legGeneration` (it never goes down)
  // and abandons what it now covers. The tasks waiting for writes end with
  // it (nothing should keep the executor busy after a retirement) and with
  // the order.
  support::Task<Retirement> retire(std::uint64_t legGeneration);

  struct Lanes;    // internal
  struct Writers;  // internal
  struct Inbox;    // internal
  // A write as a writes' task runs it: the job's operation and what it
  // points into.
  struct Write {
    std::shared_ptr<void> shared;  // declared first: it outlives the operation
    std::function<support::Task<void>()> operation;
  };

 private:
  OutboundSendOrder(const support::Executor& executor, std::shared_ptr<support::Clock> clock,
                    std::int64_t controlBurst, std::int64_t responseBurst);

  // Posts the turn that takes what the inbox holds (takeInbox) and picks.
  void postTake();
  // Queues what the inbox holds, in the order it was handed over.
  void takeInbox();
  // The take's turn on the strand: what the inbox holds queued, and picked.
  void takeAndPick();
  void queueOnStrand(Job& job, const std::optional<support::Uuid>& batchID, support::Instant now);
  void pump();
  void launchFlight();
  static void startWrite(const std::weak_ptr<OutboundSendOrder>& weak, const std::shared_ptr<Writers>& writers,
                         const support::Executor& writes, Write&& write, std::uint64_t id);
  void operationDone(std::uint64_t workID);
  // Takes up the end of the write in flight when its task marked it ended
  // instead of reporting it; true when it did. From here on that write's
  // task reports its end, if it has not ended yet.
  bool takeQuietEnd();
  // Tells the order (on its strand) that the write `workID` has ended.
  static void reportWriteDone(const std::weak_ptr<OutboundSendOrder>& weak, std::uint64_t workID);
  static support::Task<void> runWrites(std::weak_ptr<OutboundSendOrder> weak, std::weak_ptr<Writers> lists, Write write,
                                       std::uint64_t workID);

  // One strand for the writes' tasks, made once: the order runs one write at
  // a time (a write released from flight by a retirement runs on beside the
  // next, interleaving only at its awaits), so a strand per write bought
  // nothing but its making.
  const support::Executor writes_;
  // The tasks that run the writes, kept waiting between them (writes' strand
  // only).
  const std::shared_ptr<Writers> writers_;
  const std::shared_ptr<support::Clock> clock_;
  std::unique_ptr<Lanes> lanes_;  // strand only
  const std::unique_ptr<Inbox> inbox_;
};

}  // namespace varn::connector
