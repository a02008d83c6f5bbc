// Ordered writes on the connector leg: every frame is one job of the engine's
// send order whose bytes are charged to the transport scheduler and given back
// exactly once, written only while its leg generation is current, bounded by
// the write deadline on legs without one of their own; and what a charge that
// crossed a retained-bytes limit leads to.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>
#include <variant>

#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/transports/engine_transports.h"
#include "connector/engine/transports/transports_internal.h"
#include "connector/scheduling/transport_scheduler.h"
#include "connector/transport/relay_signal.h"
#include "net/url_transport_error.h"
#include "support/error.h"
#include "support/parked_task.h"
#include "support/task_handle.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using namespace transports_detail;

namespace transports_detail {

std::exception_ptr legUnavailableError(std::string detail) {
  return std::make_exception_ptr(support::Error(RelayTransportError::legUnavailable, std::move(detail)));
}

bool isUnsubmittedWriteTimeout(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const support::Error& e) {
    return e.as<RelayUnsubmittedWriteTimeout>().has_value();
  } catch (...) {
    // Any other error: the write was submitted.
  }
  return false;
}

namespace {
// The readable name of an exception's dynamic type ("std::runtime_error").
std::string typeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}
}  // namespace

std::string transportErr(const std::exception_ptr& error) {
  if (support::isCancellation(error)) return "cancelled";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const support::Error& e) {
    if (e.as<RelayTransportError>()) return e.code();
    return e.domain();
  } catch (const net::URLTransportError& e) {
    if (e.isURLError()) return "NSURLError " + std::to_string(e.code());
    return typeName(typeid(e));
  } catch (const std::exception& e) {
    return typeName(typeid(e));
  } catch (...) {
    // Not an exception type: nothing to name.
  }
  return "unknown";
}

std::int64_t wholeMs(support::Instant from, support::Instant to) {
  if (to <= from) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

support::Task<std::optional<RelayLegFrame>> nextLegFrame(support::AsyncStream<RelayLegFrame>& frames) {
  std::optional<RelayLegFrame> frame = co_await frames.next();
  if (!frame) co_return std::nullopt;
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled) support::throwCancellation();
  co_return frame;
}

EngineTransports& transportsOf(EngineCore& core) { return static_cast<EngineTransports&>(core.transports()); }

}  // namespace transports_detail

namespace {

// The outcome of an awaited write: the first one stored wins.
struct WriteOutcome {
  std::mutex mutex;
  bool stored = false;
  std::exception_ptr error;

  void store(std::exception_ptr outcome) {
    std::lock_guard lock(mutex);
    if (stored) return;
    stored = true;
    error = std::move(outcome);
  }
  // Nothing stored reads as the leg being unavailable (the job was cut loose).
  std::exception_ptr read() {
    std::lock_guard lock(mutex);
    if (!stored) {
      stored = true;
      error = legUnavailableError("the write did not finish before its leg was retired");
    }
    return error;
  }
};

struct WriteRace;

// A long-lived task that runs leg sends one after the other on one executor
// (the send order's writes' strand), so that a send costs no co_spawn (its
// entry frame, thread, cancellation state and completion). Its cancellation
// signal cancels the send it runs, and only that one.
struct SendRunner {
  explicit SendRunner(support::Executor executor_) : executor(std::move(executor_)) {}
  const support::Executor executor;
  boost::asio::cancellation_signal signal;  // the task's slot; on `executor` only
  const WriteRace* current = nullptr;       // the send running; on `executor` only
};

// One leg write's race between the send and the deadline, and what either
// side needs of the other: one shared state, so that the send's task, the
// waiting write and the deadline's entry each hold a single pointer (the
// deadline's entry is the race itself, no closures around it). The write
// waits parked as its own coroutine's handler in it (no completion object,
// type-erased handler or coroutine frame around the wait). No lock: the
// first outcome is taken by an exchange of `resumed`, and the outcome and
// the parked write meet through `met`, each side storing its own before it
// counts itself in; the second to arrive resumes the write.
struct WriteRace final : EngineTransports::WatchedWrite, std::enable_shared_from_this<WriteRace> {
  using Resume = support::ParkedTask;

  WriteRace(std::weak_ptr<EngineCore> core_, std::uint64_t legGeneration_, std::shared_ptr<SendRunner> runner_)
      : core(std::move(core_)), legGeneration(legGeneration_), runner(std::move(runner_)) {}

  // Resumes the write once, with the first outcome; a broken leg is retired
  // before the write hears of it. `onExecutor`: the caller runs on the
  // write's executor (the send's task), so the write resumes here, in the
  // caller's turn, rather than on a turn of its own; from anywhere else (the
  // deadline's watch) it is posted there.
  void complete(std::exception_ptr error, bool retire, bool onExecutor) {
    if (resumed.exchange(true, std::memory_order_acq_rel)) return;
    if (retire) {
      if (auto engine = core.lock()) engine->transports().retireLegIfCurrent(legGeneration, true);
    }
    outcome = std::move(error);
    // First to arrive: the write finds the outcome when it parks.
    if (met.fetch_add(1, std::memory_order_acq_rel) == 0) return;
    Resume write = std::move(*parked);
    parked.reset();
    if (onExecutor) {
      std::move(write).resume();
    } else {
      resumeLater(std::move(write));
    }
  }

  // The write, parked (parkTask) until the outcome is there; on a later turn
  // when it already is. A send task handed this write's send while it waited
  // on the write's executor starts it now, in place: the deadline is armed
  // and the write waits, as a posted wake-up had them (the write's own
  // part is over). Its send may end the write, and this race with it, so
  // it runs last.
  void park(support::ParkedTask write) override {
    std::optional<Resume> send = std::exchange(sendWake, std::nullopt);
    parked.emplace(std::move(write));
    if (met.fetch_add(1, std::memory_order_acq_rel) != 0) {
      // The outcome came first: nothing else touches the parked write now.
      Resume decided = std::move(*parked);
      parked.reset();
      resumeLater(std::move(decided));
    }
    if (send) std::move(*send).resume();
  }
  // Called by the write once resumed: the outcome was stored, once and for
  // all, before it was resumed (in the same turn, or before the turn that
  // resumes it was posted).
  void rethrowOutcome() override {
    if (outcome) std::rethrow_exception(outcome);
  }

  void resumeLater(Resume write) {
    boost::asio::post(runner->executor, [write = std::move(write)]() mutable { std::move(write).resume(); });
  }
  // The deadline's watch asks of every entry it passes: once true, `resumed`
  // stays true, and an outcome taken a moment later is refused by `complete`
  // all the same.
  bool pending() override { return !resumed.load(std::memory_order_acquire); }
  void deadlinePassed() override {
    cancelSend(shared_from_this());
    complete(legUnavailableError("the write deadline passed"), true, false);
  }
  // Cancels the send, on its executor, as every use of its task's signal is:
  // the send its task runs now, or this one as soon as it starts.
  static void cancelSend(const std::shared_ptr<WriteRace>& race);

  const std::weak_ptr<EngineCore> core;
  const std::uint64_t legGeneration;
  // The task that runs the send, on the executor the write waits on too;
  // and whether the send was cancelled, on that executor only.
  const std::shared_ptr<SendRunner> runner;
  // A waiting send task handed this send, woken once the write has parked
  // (set before the write parks, on the write's executor).
  std::optional<Resume> sendWake;
  bool sendCancelled = false;
  std::atomic<bool> resumed{false};  // an outcome was taken (by the one exchange that found it false)
  std::atomic<int> met{0};           // how many of the outcome and the parked write are stored
  std::exception_ptr outcome;        // the taker's until it counts itself in `met`
  std::optional<Resume> parked;      // the write's until it counts itself in `met`
};

bool isPingFrame(const pairing::RelayFrameHeader& header, support::ByteView payload) {
  static const support::Bytes ping = RelaySignal::pingPayload();
  return header.type == pairing::RelayFrameType::control && payload.size() == ping.size() &&
         std::equal(payload.begin(), payload.end(), ping.begin());
}

void WriteRace::cancelSend(const std::shared_ptr<WriteRace>& race) {
  boost::asio::post(race->runner->executor, [race] {
    race->sendCancelled = true;
    if (race->runner->current == race.get()) {
      race->runner->signal.emit(boost::asio::cancellation_type::terminal);
    }
  });
}

}  // namespace

// The send tasks waiting for a send (at most kIdle: the writes run one at a
// time, and a stalled send keeps its own task), each parked as its own
// handler, so dropping one ends its task. Handed a send, a task is woken when
// the write has parked to wait for it (WriteRace::park), in place, since it
// waits on the write's executor: the send never starts inside the write's
// section, and costs no posted turn.
struct EngineTransports::SendTasks {
  using Wake = support::ParkedTask;
  static constexpr std::size_t kIdle = 2;
  struct Send {
    std::shared_ptr<RelayLeg> leg;
    pairing::RelayFrameHeader header;
    support::Bytes payload;
    std::function<bool()> shouldSubmit;
    OnceAction onSendFinished;
    std::shared_ptr<WriteRace> race;
  };
  struct Waiting {
    Wake wake;
    std::shared_ptr<SendRunner> runner;
    std::optional<Send>* next;  // in the waiting task's frame
  };
  std::mutex mutex;
  std::vector<Waiting> idle;  // under `mutex`

  void dropIdle() {
    std::vector<Waiting> dropped;
    std::lock_guard lock(mutex);
    dropped.swap(idle);
  }
};

namespace {

// Runs `first`, then each send handed to it while it waits; each resumes its
// write with its outcome.
support::Task<void> runSends(std::weak_ptr<EngineTransports::SendTasks> weak, std::shared_ptr<SendRunner> runner,
                             EngineTransports::SendTasks::Send first) {
  // Started on a later turn, never inside the write's section: the deadline
  // is armed and the write waits before the send begins.
  co_await boost::asio::post(boost::asio::use_awaitable);
  std::optional<EngineTransports::SendTasks::Send> next{std::move(first)};
  for (;;) {
    {
      // Run where it was handed over (in this frame), and dropped once done.
      EngineTransports::SendTasks::Send& send = *next;
      WriteRace& race = *send.race;
      runner->current = &race;
      // Cancelled before it began: its first await throws, as it did in a
      // task of its own.
      if (race.sendCancelled) runner->signal.emit(boost::asio::cancellation_type::terminal);
      if (send.shouldSubmit && !send.shouldSubmit()) {
        if (send.onSendFinished) send.onSendFinished();
        race.complete(legUnavailableError("the write was no longer wanted"), false, true);
      } else {
        std::exception_ptr error;
        try {
          // Made once and run once: the frame's bytes move on to the leg.
          co_await send.leg->send(send.header, std::move(send.payload));
        } catch (...) {
          error = std::current_exception();
        }
        if (send.onSendFinished) send.onSendFinished();
        if (!error) {
          race.complete(nullptr, false, true);
        } else {
          const bool keepLeg = isUnsubmittedWriteTimeout(error) || support::isCancellation(error);
          race.complete(error, !keepLeg, true);
        }
      }
      runner->current = nullptr;
      next.reset();
    }
    // What a send did to this task's cancellation stays with it: the next
    // one starts with a fresh state that throws on cancellation.
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) {
      co_await boost::asio::this_coro::reset_cancellation_state();
    }
    const bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
    if (!throws) co_await boost::asio::this_coro::throw_if_cancelled(true);
    auto tasks = weak.lock();
    if (!tasks) co_return;
    std::optional<EngineTransports::SendTasks::Send>* const slot = &next;
    // Parked in this frame (no operation's frame made and freed per wait),
    // in one section of the list's lock. With kIdle tasks waiting already
    // this one is not kept: dropped here, it ends (its frames unwind on a
    // later turn of its executor).
    co_await support::parkTask([&tasks, &runner, slot](EngineTransports::SendTasks::Wake wake) {
      std::optional<EngineTransports::SendTasks::Wake> spare;
      {
        std::lock_guard lock(tasks->mutex);
        if (tasks->idle.size() < EngineTransports::SendTasks::kIdle) {
          tasks->idle.push_back(EngineTransports::SendTasks::Waiting{std::move(wake), runner, slot});
        } else {
          spare.emplace(std::move(wake));
        }
      }
      tasks.reset();  // a waiting task holds no list
    });
    if (!next) co_return;  // cannot happen: a task is woken only with a send
  }
}

}  // namespace

// The deadlines of the leg writes on the wire. A write used to start a
// deadline task of its own, cancelled when the write finished first (nearly
// always): a spawn, a sleeper and a cancellation per frame. One watch task
// now sleeps until the earliest deadline; a write that finished leaves its
// entry behind, dropped when the watch wakes or when a later write arms.
struct EngineTransports::WriteDeadlines {
  struct Entry {
    support::Instant due;
    std::shared_ptr<WatchedWrite> write;
  };
  std::mutex mutex;
  std::deque<Entry> entries;  // by due instant, ties in arming order
  bool watching = false;
  support::Instant armedFor;  // what the watch sleeps until, while watching
  std::uint64_t watch = 0;    // the current watch task; an older one that wakes ends
  support::TaskHandle<void> watcher;

  // Drops the entries at the front whose writes are over (under `mutex`).
  void dropFinishedLocked() {
    while (!entries.empty() && !entries.front().write->pending()) entries.pop_front();
  }
};

EngineTransports::EngineTransports(EngineCore& core)
    : core_(core),
      pushTap_(core, core.serviceFaces().revocations),
      writeDeadlines_(std::make_shared<WriteDeadlines>()),
      sendTasks_(std::make_shared<SendTasks>()) {}

void EngineTransports::dropIdleSendTasks() { sendTasks_->dropIdle(); }

EngineTransports::~EngineTransports() {
  sendTasks_->dropIdle();
  support::TaskHandle<void> watcher;
  {
    std::lock_guard lock(writeDeadlines_->mutex);
    watcher = std::move(writeDeadlines_->watcher);
    ++writeDeadlines_->watch;
  }
  if (watcher) watcher.cancel();
}

std::unique_ptr<ConnectorTransports> EngineTransports::make(EngineCore& core) {
  return std::make_unique<EngineTransports>(core);
}

void EngineTransports::watchWriteDeadline(support::Instant due, std::shared_ptr<WatchedWrite> write) {
  WriteDeadlines& d = *writeDeadlines_;
  std::uint64_t watch = 0;
  support::TaskHandle<void> superseded;
  {
    std::lock_guard lock(d.mutex);
    d.dropFinishedLocked();
    auto at = d.entries.end();
    while (at != d.entries.begin() && std::prev(at)->due > due) --at;
    // At the back (nearly always): an insert before the first entry of an
    // empty deque would take a fresh block for it, and give it back on the
    // pop, on every write.
    if (at == d.entries.end()) {
      d.entries.push_back(WriteDeadlines::Entry{due, std::move(write)});
    } else {
      d.entries.insert(at, WriteDeadlines::Entry{due, std::move(write)});
    }
    if (d.watching && d.armedFor <= due) return;  // the watch wakes in time for it
    // No watch, or one asleep past this deadline: a new one takes over.
    superseded = std::move(d.watcher);
    d.watching = true;
    d.armedFor = due;
    watch = ++d.watch;
  }
  if (superseded) superseded.cancel();
  std::weak_ptr<WriteDeadlines> weak = writeDeadlines_;
  std::shared_ptr<support::Clock> clock = core_.sharedClock();
  // The watch sleeps until the deadline that armed it even when that write is
  // over by then (as it nearly always is): the writes that follow find it
  // asleep and arm nothing.
  support::TaskHandle<void> watcher = core_.launch([weak, clock, watch, first = due]() -> support::Task<void> {
    std::optional<support::Instant> next = first;
    for (;;) {
      support::Instant until;
      if (next) {
        until = *next;
        next.reset();
      } else {
        auto d = weak.lock();
        if (!d) co_return;
        std::lock_guard lock(d->mutex);
        if (d->watch != watch) co_return;
        d->dropFinishedLocked();
        if (d->entries.empty()) {
          d->watching = false;
          d->watcher = {};
          co_return;
        }
        until = d->entries.front().due;
        d->armedFor = until;
      }
      const bool reached = co_await clock->reachedUntil(until);
      if (!reached) co_return;  // superseded by a watch for an earlier deadline, or shut down
      std::vector<std::shared_ptr<WatchedWrite>> due;
      {
        auto d = weak.lock();
        if (!d) co_return;
        std::lock_guard lock(d->mutex);
        if (d->watch != watch) co_return;
        const support::Instant now = clock->monotonicNow();
        while (!d->entries.empty() && d->entries.front().due <= now) {
          if (d->entries.front().write->pending()) due.push_back(std::move(d->entries.front().write));
          d->entries.pop_front();
        }
      }
      for (auto& write : due) write->deadlinePassed();
    }
  });
  std::lock_guard lock(d.mutex);
  if (d.watch == watch) d.watcher = std::move(watcher);
}

void RetainRelease::operator()() const {
  if (auto core = engine.lock()) core->scheduler().release(connID, bytes, true);
}

OnceAction EngineTransports::releaseRetainOnce(const support::Uuid& connID, std::int64_t bytes) {
  return onceOrWhenDropped(RetainRelease{core_.weak_from_this(), connID, bytes});
}

support::Task<void> EngineTransports::performLegWrite(pairing::RelayFrameHeader header, support::Bytes payload,
                                                      std::uint64_t legGeneration,
                                                      std::function<bool()> shouldSubmit,
                                                      OnceAction onSendFinished) {
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  const std::shared_ptr<WatchedWrite> write = startLegWrite(header, std::move(payload), legGeneration,
                                                            std::move(shouldSubmit), std::move(onSendFinished), executor);
  co_await support::parkTask([&write](support::ParkedTask task) { write->park(std::move(task)); });
  write->rethrowOutcome();
}

std::shared_ptr<EngineTransports::WatchedWrite> EngineTransports::startLegWrite(
    pairing::RelayFrameHeader header, support::Bytes payload, std::uint64_t legGeneration,
    std::function<bool()> shouldSubmit, OnceAction onSendFinished, const support::Executor& executor) {
  std::shared_ptr<RelayLeg> leg = core_.withLegs([&](LegBox& legs) -> std::shared_ptr<RelayLeg> {
    return legs.generation == legGeneration ? legs.leg : nullptr;
  });
  if (!leg) {
    if (onSendFinished) onSendFinished();
    std::rethrow_exception(legUnavailableError("leg generation " + decimal(static_cast<std::int64_t>(legGeneration)) +
                                               " is not current"));
  }

  // The send runs on a task other than this write's, so that the deadline
  // can cancel it and resume this write without waiting for it; on this
  // task's executor (a strand of the send order's), not on a new strand.
  // Nothing awaits the send but the race, so the task is one of the send
  // tasks that wait between sends (SendTasks), or a new one when none waits
  // here: no task state, lock or waiter list per frame, and no co_spawn.
  std::optional<SendTasks::Waiting> waiting;
  {
    std::lock_guard lock(sendTasks_->mutex);
    auto& idle = sendTasks_->idle;
    // The last to wait, when it waits on this executor (the writes' strand,
    // nearly always the one); else a task of its own.
    if (!idle.empty() && idle.back().runner->executor == executor) {
      waiting.emplace(std::move(idle.back()));
      idle.pop_back();
    }
  }
  std::shared_ptr<SendRunner> runner = waiting ? std::move(waiting->runner) : std::make_shared<SendRunner>(executor);
  auto race = std::make_shared<WriteRace>(core_.weak_from_this(), legGeneration, runner);
  const bool watched = !leg->keepsWriteDeadline();
  SendTasks::Send send{std::move(leg), header, std::move(payload), std::move(shouldSubmit), std::move(onSendFinished),
                       race};
  if (waiting) {
    waiting->next->emplace(std::move(send));
    race->sendWake.emplace(std::move(waiting->wake));  // woken by the write's park, on this executor
  } else {
    auto task = runSends(sendTasks_, runner, std::move(send));
    // The completion keeps the runner, whose signal holds the task's
    // cancellation state, alive until co_spawn has finished with it.
    boost::asio::co_spawn(executor, std::move(task),
                          boost::asio::bind_cancellation_slot(runner->signal.slot(),
                                                              [runner](const std::exception_ptr&) {}));
  }

  if (watched) {
    const support::Instant due =
        support::addSaturating(core_.clock().monotonicNow(), core_.scheduler().policy().writeDeadline);
    watchWriteDeadline(due, race);
  }

  return race;  // the caller waits for it in its own frame
}

support::Task<void> EngineTransports::sendOrdered(pairing::RelayFrameHeader header, support::Bytes payload,
                                                  OutboundSendOrder::Priority priority, std::uint64_t legGeneration,
                                                  support::Uuid connID, std::function<bool()> shouldSubmit) {
  const auto bytes = static_cast<std::int64_t>(payload.size());
  if (auto fault = core_.scheduler().charge(connID, std::nullopt, legGeneration, bytes)) {
    core_.scheduler().release(connID, bytes, false);
    applyRetainFault(*fault);
    support::raise(RelayTransportError::legUnavailable, "retained bytes over budget");
  }
  auto outcome = std::make_shared<WriteOutcome>();
  std::optional<support::Instant> enqueuedAt;
  if (isPingFrame(header, payload)) enqueuedAt = core_.clock().monotonicNow();
  auto submittedAt = std::make_shared<Locked<std::optional<support::Instant>>>();
  auto release = releaseRetainOnce(connID, bytes);

  OutboundSendOrder::Job job;
  job.connectionID = connID;
  job.priority = priority;
  job.legGeneration = legGeneration;
  job.plaintextBytes = 0;
  job.onAbandon = [release, outcome] {
    release();
    outcome->store(legUnavailableError("the write's leg was retired before it ran"));
  };
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  const bool timed = enqueuedAt.has_value();
  job.operation = [weak, header, payload, legGeneration, shouldSubmit, release, outcome, submittedAt,
                   timed]() -> support::Task<void> {
    auto core = weak.lock();
    if (!core) {
      release();
      outcome->store(legUnavailableError("the engine is gone"));
      co_return;
    }
    if (timed) {
      const support::Instant now = core->clock().monotonicNow();
      submittedAt->set(now);
    }
    try {
      co_await transportsOf(*core).performLegWrite(header, payload, legGeneration, shouldSubmit, release);
      outcome->store(nullptr);
    } catch (...) {
      outcome->store(std::current_exception());
    }
  };
  std::vector<OutboundSendOrder::Job> batch;
  batch.push_back(std::move(job));
  co_await core_.outboundOrder().sendBatch(std::move(batch));

  std::exception_ptr error = outcome->read();
  if (enqueuedAt) logHeartbeatTiming(connID, legGeneration, *enqueuedAt, submittedAt->get(), error == nullptr);
  if (error) std::rethrow_exception(error);
}

void EngineTransports::logHeartbeatTiming(const support::Uuid& connID, std::uint64_t legGeneration,
                                          support::Instant enqueuedAt, std::optional<support::Instant> submittedAt,
                                          bool succeeded) {
  const support::Instant now = core_.clock().monotonicNow();
  observability::LogFields fields{
      {"connID", public_(connID.text())},
      {"legGeneration", public_(decimal(static_cast<std::int64_t>(legGeneration)))},
      {"queueMs", public_(decimal(wholeMs(enqueuedAt, submittedAt.value_or(now))))},
      {"kind", public_(connID == pairing::RelayFrameHeader::keepaliveConnID ? "keepalive" : "session")},
      {"outcome", public_(succeeded ? "accepted" : (submittedAt ? "failed" : "abandoned"))},
  };
  if (submittedAt) fields.emplace("writeMs", public_(decimal(wholeMs(*submittedAt, now))));
  core_.log(LogLevel::info, "relay.connection", "heartbeat write queue timing", "heartbeatWriteQueue",
            std::move(fields), connID.text());
}

std::optional<OutboundSendOrder::Job> EngineTransports::makeControlWriteJob(pairing::RelayFrameHeader header,
                                                                            support::Bytes payload,
                                                                            std::uint64_t legGeneration,
                                                                            WriteDone done) {
  const support::Uuid connID = header.connID;
  const auto bytes = static_cast<std::int64_t>(payload.size());
  if (auto fault = core_.scheduler().charge(connID, std::nullopt, legGeneration, bytes)) {
    core_.scheduler().release(connID, bytes, false);
    applyRetainFault(*fault);
    if (done) done(legUnavailableError("retained bytes over budget"));
    return std::nullopt;
  }
  auto release = releaseRetainOnce(connID, bytes);
  OutboundSendOrder::Job job;
  job.connectionID = connID;
  job.priority = OutboundSendOrder::Priority::control;
  job.legGeneration = legGeneration;
  job.plaintextBytes = 0;
  job.onAbandon = [release, done] {
    release();
    if (done) done(legUnavailableError("the write's leg was retired before it ran"));
  };
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  job.operation = [weak, header, payload, legGeneration, release, done]() -> support::Task<void> {
    auto core = weak.lock();
    if (!core) {
      release();
      if (done) done(legUnavailableError("the engine is gone"));
      co_return;
    }
    std::exception_ptr error;
    try {
      co_await transportsOf(*core).performLegWrite(header, payload, legGeneration, nullptr, release);
    } catch (...) {
      error = std::current_exception();
    }
    if (done) done(error);
  };
  return job;
}

void EngineTransports::submitControl(pairing::RelayFrameHeader header, support::Bytes payload,
                                     std::uint64_t legGeneration, WriteDone done) {
  std::optional<OutboundSendOrder::Job> job =
      makeControlWriteJob(header, std::move(payload), legGeneration, std::move(done));
  if (job) core_.outboundOrder().submit(std::move(*job));
}

void EngineTransports::applyRetainFault(const RetainFault& fault) {
  const std::uint64_t current = core_.withLegs([](LegBox& legs) { return legs.generation; });
  if (std::holds_alternative<RetainFaultProcess>(fault)) {
    retireLegIfCurrent(current, true);
    return;
  }
  const auto& session = std::get<RetainFaultSession>(fault);
  if (!session.sessionGeneration) return;
  const support::Uuid connID = session.connID;
  const support::Uuid generation = *session.sessionGeneration;
  retireSchedulerSession(connID, generation);
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  core_.launch([weak, connID, generation, current]() -> support::Task<void> {
    auto core = weak.lock();
    if (!core) co_return;
    const bool closed = co_await core->transports().closeSession(connID, RetirementTrigger::sessionMemoryLimit,
                                                                 generation);
    if (!closed) co_return;
    core->transports().submitControl(pairing::RelayFrameHeader::control(connID),
                                     RelaySignal::peerClosedPayload(connID), current, nullptr);
  });
}

}  // namespace varn::connector
