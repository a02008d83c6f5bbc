#include "connector/scheduling/outbound_send_order.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "support/async_stream.h"
#include "support/detail/strand_types.h"
#include "support/parked_task.h"
#include "support/task_strand.h"

namespace varn::connector {

using support::Instant;
using support::Task;
using support::Uuid;

struct OutboundSendOrder::Lanes {
  // A work's id and its batch's are the order's own: nothing outside reads
  // them, so a work's id is a count (a random id drew 16 bytes for nothing)
  // and a work of no batch names none (no lookup when it completes).
  using WorkID = std::uint64_t;
  struct Work {
    WorkID id = 0;  // counted in queue order: also the order across a lane's priorities
    Job job;
    std::optional<Uuid> batchID;
    Instant queuedAt;
  };
  // The waiting works of one connection, oldest first within each priority
  // (picking only ever needs the oldest of each).
  struct Lane {
    std::deque<Work> control, response, state;
    std::int64_t responseStreak = 0;
    std::int64_t controlStreak = 0;

    std::deque<Work>& of(Priority priority) {
      switch (priority) {
        case Priority::control:
          return control;
        case Priority::state:
          return state;
        case Priority::response:
          break;
      }
      return response;
    }
    bool empty() const { return control.empty() && response.empty() && state.empty(); }
  };
  struct Flight {
    Flight(WorkID id_, std::optional<std::uint64_t> generation_, Work&& work_)
        : id(id_), generation(generation_), work(std::move(work_)) {}
    // A lone job, made into the work in flight where it stands (its id and
    // generation set by the caller).
    explicit Flight(Job&& job) : work{0, std::move(job), std::nullopt, Instant{}} {}

    WorkID id = 0;
    std::optional<std::uint64_t> generation;
    Work work;
  };
  struct Batch {
    std::int64_t remaining = 0;
    support::StreamContinuation<bool> completion;
  };

  Lanes(std::int64_t controlBurst_, std::int64_t responseBurst_)
      : controlBurst(controlBurst_), responseBurst(responseBurst_) {}

  bool retired(const Job& job) const {
    return job.legGeneration && retiredAny && *job.legGeneration <= retiredThrough;
  }

  // The lane of `id`, made when it has none. A lane that emptied is kept
  // (up to kSpareLanes of them) and given to the next connection that needs
  // one: a lane's three queues cost six allocations to make, and most
  // connections empty their lane with every write.
  Lane& laneFor(const Uuid& id) {
    auto lane = lanes.find(id);
    if (lane != lanes.end()) return lane->second;
    rotation.push_back(id);
    if (spareLanes.empty()) return lanes.try_emplace(id).first->second;
    auto node = std::move(spareLanes.back());
    spareLanes.pop_back();
    node.key() = id;
    return lanes.insert(std::move(node)).position->second;
  }

  // Drops the empty lane of `id` (which must have one) from the lanes and the
  // rotation.
  void dropLane(const Uuid& id) {
    auto node = lanes.extract(id);
    removeFromRotation(id);
    if (spareLanes.size() >= kSpareLanes) return;
    node.mapped().responseStreak = 0;
    node.mapped().controlStreak = 0;
    spareLanes.push_back(std::move(node));
  }

  void removeFromRotation(const Uuid& id) {
    rotation.erase(std::remove(rotation.begin(), rotation.end(), id), rotation.end());
    if (rotation.empty()) cursor = 0;
  }

  // The priority to pick from in `lane`, with its streaks updated.
  Priority select(Lane& lane) const {
    const bool c = !lane.control.empty(), r = !lane.response.empty(), s = !lane.state.empty();
    if (c && lane.controlStreak < controlBurst) {
      ++lane.controlStreak;
      return Priority::control;
    }
    if (r && s && lane.responseStreak >= responseBurst) {
      lane.responseStreak = 0;
      lane.controlStreak = 0;
      return Priority::state;
    }
    if (r) {
      lane.responseStreak = std::min(lane.responseStreak + 1, responseBurst);
      lane.controlStreak = 0;
      return Priority::response;
    }
    if (s) {
      lane.responseStreak = 0;
      lane.controlStreak = 0;
      return Priority::state;
    }
    lane.controlStreak = 1;  // only control work, burst used up
    return Priority::control;
  }

  // A lane is in `rotation` exactly while it has waiting work (every step
  // that empties a lane removes it), so the ready connections are `rotation`.
  // The next work is handed to `take`, which moves it where it goes (no
  // copy of it on the way); false when none waits.
  template <class Take>
  bool takeNext(Take take) {
    if (rotation.empty()) return false;
    const Uuid id = rotation[static_cast<std::size_t>(cursor % static_cast<std::int64_t>(rotation.size()))];
    ++cursor;
    Lane& lane = lanes.at(id);
    auto& queue = lane.of(select(lane));
    take(queue.front());
    queue.pop_front();
    if (lane.empty()) dropLane(id);
    return true;
  }

  void reclaimEmpty() {
    std::vector<Uuid> emptied;
    for (const auto& [id, lane] : lanes) {
      if (lane.empty()) emptied.push_back(id);
    }
    for (const Uuid& id : emptied) dropLane(id);
  }

  // Counts a work towards its batch once. A work released from flight is
  // counted with releaseID false and its id kept until its operation reports.
  void completeOnce(const Work& work, bool releaseID) {
    // An id in `finished` was counted before. Only a work released from
    // flight is entered there, so a work counted once and for all (nearly
    // every write) costs no node.
    if (releaseID) {
      if (!finished.empty() && finished.erase(work.id) > 0) return;
    } else if (!finished.insert(work.id).second) {
      return;
    }
    if (!work.batchID) return;
    const auto batch = batches.find(*work.batchID);
    if (batch == batches.end()) return;
    if (--batch->second.remaining <= 0) {
      auto completion = std::move(batch->second.completion);
      batches.erase(batch);
      completion.yield(true);
    }
  }

  std::unordered_map<Uuid, Lane> lanes;
  static constexpr std::size_t kSpareLanes = 16;
  std::vector<std::unordered_map<Uuid, Lane>::node_type> spareLanes;  // empty, for reuse
  std::vector<Uuid> rotation;  // round-robin order: order of lane creation
  std::int64_t cursor = 0;
  std::unordered_map<Uuid, Batch> batches;
  const std::int64_t controlBurst;
  const std::int64_t responseBurst;
  std::uint64_t retiredThrough = 0;
  bool retiredAny = false;
  std::optional<Flight> flight;
  std::unordered_set<WorkID> finished;
  WorkID nextID = 0;
};

// The writes run on long-lived tasks on the writes' strand, each taking the
// next write when it has finished one: a write costs no co_spawn (its entry
// frame, thread and completion). One write runs at a time, and two beside
// each other only after a retirement released one from flight, so at most
// kIdle tasks wait; a write that finds none waiting gets a new one. A waiting
// task is owned by its parked handler, which these lists own: dropping it
// ends the task.
struct OutboundSendOrder::Writers {
  using Wake = support::ParkedTask;
  static constexpr std::size_t kIdle = 2;
  // What a task is handed: the write and the id it reports its end with.
  struct Turn {
    Write write;
    std::uint64_t id = 0;
  };
  struct Waiting {
    Wake wake;
    Turn* turn;  // in the waiting task's frame
  };
  std::vector<Waiting> idle;  // writes' strand only
  // The write in flight whose end the order need not hear of at once: nothing
  // waited behind it when it was picked and no batch counts it (a reply on an
  // idle order, nearly always). Its id is set by the order as it picks it
  // (0: report the end); its task, once the write has ended, marks it ended
  // (kEnded) instead of entering the order's strand to say so, and the order
  // takes that end up when it next looks at its flight (a hand-over, a
  // retirement, a pump), taking the id back with an exchange first, so that
  // a write still running then reports its end as any other does.
  static constexpr std::uint64_t kEnded = std::uint64_t{1} << 63;
  std::atomic<std::uint64_t> quietFlight{0};

  // Ends the waiting tasks (their frames unwind through the executor).
  void stop() {
    std::vector<Waiting> dropped;
    dropped.swap(idle);
  }
};

// The jobs handed over (`submit`, `enqueue`, `sendBatch`) on their way to
// the strand, in the order they came. They wait here rather than in the
// closure of a turn each: the turn's closure is then a pointer's size and
// takes a block of the thread's recycled ones (a closure that held a job did
// not fit them, and cost a heap block of its own and its release), and a
// submitted job is moved twice on its way to its lane, where it was moved
// five times. The first hand-over that finds the inbox empty posts the turn,
// under the inbox's lock, and that turn takes everything there (or a
// retirement, which takes what the inbox holds before it retires, took it
// first): a retirement asked after a hand-over finds its jobs queued, and
// the jobs of one caller keep their order.
struct OutboundSendOrder::Inbox {
  // Jobs that count towards a batch: `count` jobs from `from` on.
  struct Mark {
    std::size_t from = 0;
    std::size_t count = 0;
    std::optional<Uuid> batchID;
    std::optional<Lanes::Batch> opens;  // a batch to open first, under a new id
  };
  std::mutex mutex;
  std::vector<Job> jobs;         // under the mutex
  std::vector<Mark> marks;       // under the mutex; by `from`
  static constexpr std::size_t kSpare = 64;  // the largest capacity kept
  std::vector<Job> spareJobs;    // strand only: empty lists that keep their capacity
  std::vector<Mark> spareMarks;  // strand only
};

namespace {
// Runs `push` on the inbox under its lock, and `post` too when the inbox was
// empty before (otherwise the turn that takes it is posted already). Where
// `post` throws, what `push` added goes again (no turn would take it, nor
// anything after it), dropped unlocked: a job's end may take other locks.
// Moves `jobs` to the end of `to`; the list itself when `to` is empty.
void appendJobs(std::vector<OutboundSendOrder::Job>& to, std::vector<OutboundSendOrder::Job>& jobs) {
  if (to.empty()) {
    to.swap(jobs);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
}

template <class Push, class Post>
void handOver(OutboundSendOrder::Inbox& inbox, Push push, Post post) {
  std::unique_lock lock(inbox.mutex);
  const bool wasEmpty = inbox.jobs.empty() && inbox.marks.empty();
  push(inbox);
  if (!wasEmpty || (inbox.jobs.empty() && inbox.marks.empty())) return;
  try {
    post();
  } catch (...) {
    const std::vector<OutboundSendOrder::Job> jobs = std::move(inbox.jobs);
    const std::vector<OutboundSendOrder::Inbox::Mark> marks = std::move(inbox.marks);
    inbox.jobs.clear();
    inbox.marks.clear();
    lock.unlock();
    throw;
  }
}
}  // namespace

namespace {
// The order's strand and the writes' are strands over the io_context's own
// executor wherever the order is made on one. Entered through the strand's
// own type, a closure becomes the strand's operation as it is; through
// Executor it is first wrapped in a type-erased function (a recycled block
// more, of another size) and the executor converted on the way.
using support::detail::IoStrand;

// Dispatches `f` to `strand` (kDispatch) or posts it there.
template <bool kDispatch, class F>
void toStrand(const support::Executor& strand, F f) {
  const auto* io = strand.target<IoStrand>();
  if constexpr (kDispatch) {
    io ? boost::asio::dispatch(*io, std::move(f)) : boost::asio::dispatch(strand, std::move(f));
  } else {
    io ? boost::asio::post(*io, std::move(f)) : boost::asio::post(strand, std::move(f));
  }
}

// A write picked by a pump that a turn of the writes' strand entered in
// place (the take's turn): handed back to that turn, which starts it once
// it has left the order's section, instead of being posted to a turn of its
// own. Set on the thread only while that turn's dispatch into the order's
// strand runs; a pump that runs anywhere else sees none (or one of another
// order's) and posts its write.
struct Handover {
  const OutboundSendOrder* order = nullptr;
  OutboundSendOrder::Write write;
  std::uint64_t id = 0;
  bool handed = false;
};
thread_local Handover* pendingHandover = nullptr;

// Offers `handover` to the pumps run while it lives, and withdraws it however
// the scope is left (an abandon callback may throw out of the pump).
class HandoverScope {
 public:
  explicit HandoverScope(Handover& handover) : outer_(pendingHandover) { pendingHandover = &handover; }
  ~HandoverScope() { pendingHandover = outer_; }
  HandoverScope(const HandoverScope&) = delete;
  HandoverScope& operator=(const HandoverScope&) = delete;

 private:
  Handover* const outer_;
};
}  // namespace

// Dispatched, not posted: from the writes' strand the order's strand is
// entered at once when it is free (a write's end needs no turn of its own;
// the next write it picks is still posted to the writes' strand, so it never
// starts inside this section), and queued behind its work when it is busy.
void OutboundSendOrder::reportWriteDone(const std::weak_ptr<OutboundSendOrder>& weak, std::uint64_t workID) {
  if (auto self = weak.lock()) {
    boost::asio::dispatch(self->strand(), [weak, workID] {
      if (auto owner = weak.lock()) owner->operationDone(workID);
    });
  }
}

// Runs `operation`, then each write handed to it while it waits, reporting
// each end to the order.
Task<void> OutboundSendOrder::runWrites(std::weak_ptr<OutboundSendOrder> weak, std::weak_ptr<Writers> lists,
                                        Write write, std::uint64_t workID) {
  Writers::Turn turn{std::move(write), workID};
  for (;;) {
    {
      // The operation, and what it points into, held until it has ended.
      const Write run = std::move(turn.write);  // leaves the turn's empty
      try {
        co_await run.operation();
      } catch (...) {
        // An operation reports its own outcome: its end is all the order needs.
      }
    }
    auto writers = lists.lock();
    std::uint64_t quiet = turn.id;
    if (!writers || !writers->quietFlight.compare_exchange_strong(quiet, turn.id | Writers::kEnded,
                                                                  std::memory_order_acq_rel)) {
      reportWriteDone(weak, turn.id);
    }
    if (!writers || weak.expired() || writers->idle.size() >= Writers::kIdle) co_return;
    Writers::Turn* const slot = &turn;
    // Parked in this frame (no operation's frame made and freed per wait).
    co_await support::parkTask([&writers, slot](Writers::Wake wake) {
      writers->idle.push_back(Writers::Waiting{std::move(wake), slot});
      writers.reset();  // a waiting task holds no list
    });
  }
}

std::shared_ptr<OutboundSendOrder> OutboundSendOrder::make(const support::Executor& executor,
                                                           std::shared_ptr<support::Clock> clock,
                                                           std::int64_t controlBurst, std::int64_t responseBurst) {
  return std::shared_ptr<OutboundSendOrder>(
      new OutboundSendOrder(executor, std::move(clock), controlBurst, responseBurst));
}

OutboundSendOrder::OutboundSendOrder(const support::Executor& executor, std::shared_ptr<support::Clock> clock,
                                     std::int64_t controlBurst, std::int64_t responseBurst)
    : Actor(executor),
      writes_(support::taskStrand(executor)),
      writers_(std::make_shared<Writers>()),
      clock_(std::move(clock)),
      lanes_(std::make_unique<Lanes>(controlBurst, responseBurst)),
      inbox_(std::make_unique<Inbox>()) {}

OutboundSendOrder::~OutboundSendOrder() {
  boost::asio::post(writes_, [writers = writers_] { writers->stop(); });
}

void OutboundSendOrder::enqueue(std::vector<Job> jobs, std::optional<Uuid> batchID) {
  if (jobs.empty()) return;
  handOver(
      *inbox_,
      [&](Inbox& inbox) {
        if (batchID) inbox.marks.push_back(Inbox::Mark{inbox.jobs.size(), jobs.size(), std::move(batchID), std::nullopt});
        appendJobs(inbox.jobs, jobs);
      },
      [this] { postTake(); });
}

// One job needs no list: it waits in the inbox itself (a list was a heap
// block of its own, made and freed for every reply).
void OutboundSendOrder::submit(Job&& job) {
  handOver(
      *inbox_, [&](Inbox& inbox) { inbox.jobs.push_back(std::move(job)); }, [this] { postTake(); });
}

// The take's turn: a later turn, on the writes' strand, that enters the
// order's strand (in place when it is free, as it nearly always is) to queue
// what the inbox holds and pick, and starts the picked write itself once the
// pick's section is over, outside the order's strand. A retirement asked
// after the hand-over is queued on the order's strand before this turn
// enters it, and takes the inbox itself first: it finds the works queued.
// Where the order's strand is busy the take and the pick run there later,
// and the pick posts its write as any pump does.
void OutboundSendOrder::postTake() {
  // The closure holds the order weakly and nothing more, so that it fits a
  // block of the thread's recycled ones (the order's strand and writers are
  // read from it).
  toStrand<false>(writes_, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    Handover handover;
    handover.order = self.get();
    {
      const HandoverScope offered(handover);
      toStrand<true>(self->strand(), [weak] {
        if (auto owner = weak.lock()) owner->takeAndPick();
      });
    }
    if (handover.handed) startWrite(weak, self->writers_, self->writes_, std::move(handover.write), handover.id);
  });
}

// A lone job handed to an idle order (nothing in flight or queued, as a
// reply nearly always finds it) goes into the flight as it is: the pick any
// lane would make, without a lane made, queued into and dropped for it (a
// lone work's lane, fresh, picks it whatever its priority and leaves no
// streak behind), and without the clock read for its queueing time, which
// only a retirement of queued works reads.
void OutboundSendOrder::takeAndPick() {
  Lanes& l = *lanes_;
  takeQuietEnd();
  if (!l.flight && l.rotation.empty()) {
    // Moved from the inbox into the flight itself (no copy of it on the way).
    bool lone = false;
    {
      Inbox& inbox = *inbox_;
      const std::lock_guard lock(inbox.mutex);
      if (inbox.jobs.size() == 1 && inbox.marks.empty()) {
        l.flight.emplace(std::move(inbox.jobs.front()));
        inbox.jobs.clear();
        lone = true;
      }
    }
    if (lone) {
      Lanes::Flight& flight = *l.flight;
      flight.id = flight.work.id = ++l.nextID;
      flight.generation = flight.work.job.legGeneration;
      if (l.retired(flight.work.job)) {
        // Out of the flight before it is abandoned (its callback may throw).
        Lanes::Work work = std::move(flight.work);
        l.flight.reset();
        if (work.job.onAbandon) work.job.onAbandon();
        l.completeOnce(work, true);
        return;
      }
      launchFlight();
      return;
    }
  }
  takeInbox();
  pump();
}

void OutboundSendOrder::takeInbox() {
  Inbox& inbox = *inbox_;
  std::vector<Job> jobs = std::move(inbox.spareJobs);
  std::vector<Inbox::Mark> marks = std::move(inbox.spareMarks);
  jobs.clear();
  marks.clear();
  {
    const std::lock_guard lock(inbox.mutex);
    jobs.swap(inbox.jobs);
    marks.swap(inbox.marks);
  }
  const Instant now = clock_->monotonicNow();
  std::size_t next = 0;
  for (Inbox::Mark& mark : marks) {
    for (; next < mark.from; ++next) queueOnStrand(jobs[next], std::nullopt, now);
    if (mark.opens) {
      const Uuid batch = Uuid::random();
      lanes_->batches.emplace(batch, std::move(*mark.opens));
      mark.batchID = batch;
    }
    for (; next < mark.from + mark.count; ++next) queueOnStrand(jobs[next], mark.batchID, now);
  }
  for (; next < jobs.size(); ++next) queueOnStrand(jobs[next], std::nullopt, now);
  // A list kept for its capacity is a small one: a large list handed over
  // whole goes now rather than with the order.
  jobs.clear();
  marks.clear();
  if (jobs.capacity() <= Inbox::kSpare) inbox.spareJobs = std::move(jobs);
  if (marks.capacity() <= Inbox::kSpare) inbox.spareMarks = std::move(marks);
}

void OutboundSendOrder::queueOnStrand(Job& job, const std::optional<Uuid>& batchID, Instant now) {
  Lanes& l = *lanes_;
  auto& queue = l.laneFor(job.connectionID).of(job.priority);
  queue.push_back(Lanes::Work{++l.nextID, std::move(job), batchID, now});
}

Task<void> OutboundSendOrder::sendBatch(std::vector<Job> jobs) {
  if (jobs.empty()) co_return;
  // Not a structured binding: a lambda below captures the continuation.
  auto made = support::makeAsyncStream<bool>(support::StreamBuffering::unbounded());
  auto& stream = made.first;
  auto& completion = made.second;
  // The batch holds the only producer: its end ends the wait.
  handOver(
      *inbox_,
      [&](Inbox& inbox) {
        inbox.marks.push_back(Inbox::Mark{inbox.jobs.size(), jobs.size(), std::nullopt,
                                          Lanes::Batch{static_cast<std::int64_t>(jobs.size()), std::move(completion)}});
        appendJobs(inbox.jobs, jobs);
      },
      [this] { postTake(); });
  const auto done = co_await stream.next();
  (void)done;
}

bool OutboundSendOrder::takeQuietEnd() {
  Lanes& l = *lanes_;
  if (!l.flight) return false;
  const std::uint64_t id = l.flight->id;
  if (writers_->quietFlight.exchange(0, std::memory_order_acq_rel) != (id | Writers::kEnded)) return false;
  // A quiet write counts towards no batch: counting it completes nothing
  // that could call back here, so it is counted in the flight itself.
  l.completeOnce(l.flight->work, true);
  l.flight.reset();
  return true;
}

// Runs on the strand: starts the next write unless one is in flight.
void OutboundSendOrder::pump() {
  Lanes& l = *lanes_;
  if (l.flight) takeQuietEnd();
  while (!l.flight) {
    // A retired work is taken out before it is abandoned (its callback may
    // throw out of the pump); a picked one goes into the flight at once.
    std::optional<Lanes::Work> retired;
    const bool found = l.takeNext([&](Lanes::Work& work) {
      if (l.retired(work.job)) {
        retired.emplace(std::move(work));
      } else {
        l.flight.emplace(work.id, work.job.legGeneration, std::move(work));
      }
    });
    if (!found) {
      l.reclaimEmpty();
      return;
    }
    if (retired) {
      if (retired->job.onAbandon) retired->job.onAbandon();
      l.completeOnce(*retired, true);
      continue;
    }
    launchFlight();
  }
}

// Starts the write of the work just put in flight (strand only).
void OutboundSendOrder::launchFlight() {
  Lanes& l = *lanes_;
  Lanes::Work& work = l.flight->work;
  const Lanes::WorkID id = work.id;
  // Moved out, not copied: the work in flight keeps only what a retirement
  // reads (its generation and priority). Its `onAbandon`, which a work in
  // flight never runs, goes now: a flight whose end is taken up later keeps
  // nothing of the job meanwhile.
  work.job.onAbandon = nullptr;
  writers_->quietFlight.store(!work.batchID && l.rotation.empty() ? id : 0, std::memory_order_release);
  // Run by a writes' task; nothing cancels it or waits for it. Posted to
  // the writes' strand first: the write starts on a later turn, never
  // inside this strand's section (a call it made into the order would run
  // here, in the middle of a pick), and a waiting task, resumed from that
  // turn, enters the write at once (as a co_spawn there would). Its end,
  // whatever it threw (an operation reports its own outcome), is reported
  // to the order by the task. Picked inside the take's turn, it is handed
  // to that turn of the writes' strand instead, which starts it the same way
  // once this section is over.
  if (Handover* const handover = pendingHandover; handover && handover->order == this && !handover->handed) {
    handover->handed = true;
    handover->write.shared = std::move(work.job.shared);
    handover->write.operation = std::move(work.job.operation);
    handover->id = id;
    return;
  }
  Write write{std::move(work.job.shared), std::move(work.job.operation)};
  boost::asio::post(writes_, [weak = weak_from_this(), write = std::move(write), id, writes = writes_,
                              writers = writers_]() mutable { startWrite(weak, writers, writes, std::move(write), id); });
}

// On the writes' strand: hands the write to a waiting task, or to a new one.
void OutboundSendOrder::startWrite(const std::weak_ptr<OutboundSendOrder>& weak,
                                   const std::shared_ptr<Writers>& writers, const support::Executor& writes,
                                   Write&& write, std::uint64_t id) {
  if (!write.operation) {
    reportWriteDone(weak, id);
    return;
  }
  if (!writers->idle.empty()) {
    Writers::Waiting waiting = std::move(writers->idle.back());
    writers->idle.pop_back();
    waiting.turn->write = std::move(write);
    waiting.turn->id = id;
    std::move(waiting.wake).resume();  // resumed here, on its strand
    return;
  }
  auto task = runWrites(weak, writers, std::move(write), id);
  boost::asio::co_spawn(writes, std::move(task), boost::asio::detached);
}

void OutboundSendOrder::operationDone(std::uint64_t workID) {
  Lanes& l = *lanes_;
  if (l.flight && l.flight->id == workID) {
    Lanes::Work work = std::move(l.flight->work);
    l.flight.reset();
    l.completeOnce(work, true);
    pump();
    return;
  }
  // Released from flight by a retirement: it was counted then; forget its id.
  Lanes::Work released;
  released.id = workID;
  l.completeOnce(released, true);
}

Task<OutboundSendOrder::Retirement> OutboundSendOrder::retire(std::uint64_t legGeneration) {
  return onStrand([this, legGeneration]() -> Task<Retirement> {
    Lanes& l = *lanes_;
    // What was handed over before this retirement was asked is queued first
    // (its take's turn may still be on its way); and a write that ended
    // unreported is no longer in flight.
    takeInbox();
    const bool quietEnd = takeQuietEnd();
    l.retiredThrough = l.retiredAny ? std::max(l.retiredThrough, legGeneration) : legGeneration;
    l.retiredAny = true;
    std::vector<Lanes::Work> abandoned;
    std::vector<Uuid> emptied;
    for (auto& [id, lane] : l.lanes) {
      const std::size_t laneStart = abandoned.size();
      for (auto* queue : {&lane.control, &lane.response, &lane.state}) {
        std::deque<Lanes::Work> kept;
        for (auto& work : *queue) {
          if (l.retired(work.job)) {
            abandoned.push_back(std::move(work));
          } else {
            kept.push_back(std::move(work));
          }
        }
        queue->swap(kept);
      }
      std::sort(abandoned.begin() + static_cast<std::ptrdiff_t>(laneStart), abandoned.end(),
                [](const Lanes::Work& a, const Lanes::Work& b) { return a.id < b.id; });
      if (lane.empty()) emptied.push_back(id);
    }
    for (const auto& id : emptied) l.dropLane(id);
    Retirement report;
    const bool flightRetired = l.flight && l.flight->generation && l.retired(l.flight->work.job);
    if (flightRetired) report.inFlightPriority = l.flight->work.job.priority;
    report.queuedCount = static_cast<std::int64_t>(abandoned.size());
    if (!abandoned.empty()) {
      Instant oldest = abandoned.front().queuedAt;
      for (const auto& work : abandoned) {
        report.knownQueuedBytes += work.job.plaintextBytes;
        oldest = std::min(oldest, work.queuedAt);
      }
      report.oldestQueuedMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(clock_->monotonicNow() - oldest).count();
    }
    for (auto& work : abandoned) {
      if (work.job.onAbandon) work.job.onAbandon();
      l.completeOnce(work, true);
    }
    boost::asio::post(writes_, [writers = writers_] { writers->stop(); });
    if (flightRetired) {
      // The write runs on; the queue no longer waits for it.
      Lanes::Work work = std::move(l.flight->work);
      l.flight.reset();
      l.completeOnce(work, false);
      pump();
    } else if (quietEnd) {
      pump();
    }
    co_return report;
  });
}

}  // namespace varn::connector
