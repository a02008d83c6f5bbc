// Hello admission: coalescing per connection and leg generation, the bounded
// hello queue, the hello slots, cancel marks and the end of a hello.

#include <boost/asio/strand.hpp>

#include <bit>

#include "connector/scheduling/transport_scheduler.h"
#include "connector/scheduling/transport_scheduler_state.h"
#include "support/scope_exit.h"

namespace varn::connector {

using observability::public_;
using support::Instant;
using support::Task;
using support::Uuid;

// Admits a hello in one locked step that ends coalesced, dropped, faulted or started, and does the
// logging and pumping after the lock is released. An admitted hello waits in hellos until runHello
// moves it into a free slot and spawns its body. The helloLive, helloClocks, helloDue and
// helloHeld entries made here outlast the body's run, because finishHello is what clears them.
// Cancel and expiry are only marks and clock readings that a body asks for by its id.
HelloAdmission TransportScheduler::beginHello(const Uuid& connID, std::uint64_t legGeneration,
                                              const std::optional<Uuid>& sessionGeneration, Instant enqueuedAt,
                                              std::int64_t bytes, bool precharged, HelloBody body) {
  State& s = *state_;
  HelloAdmission answer = HelloAdmissionCoalesced{};
  std::int64_t dropsToReport = 0;
  std::size_t queued = 0;
  {
    std::lock_guard guard(s.lock);
    bool coalesced = false;
    // This also finds a hello that has left the queue and is running, since its live entry and
    // clock stay until finishHello.
    if (const auto live = s.helloLive.find(connID); live != s.helloLive.end()) {
      const auto clock = s.helloClocks.find(live->second);
      coalesced = clock != s.helloClocks.end() && clock->second.legGeneration == legGeneration;
    }
    if (!coalesced) {
      // helloLive keeps one id per connection, so a newer leg hides an older one still queued.
      // With generation 4 queued and 5 admitted after it, a repeat of 4 is found only by this
      // scan.
      coalesced = std::any_of(s.hellos.begin(), s.hellos.end(), [&](const State::HelloRecord& record) {
        return record.connID == connID && record.legGeneration == legGeneration;
      });
    }
    if (coalesced) {
      // Only waiting hellos count towards the limit; those in slots were already popped.
      answer = HelloAdmissionCoalesced{};
    } else if (static_cast<std::int64_t>(s.hellos.size()) >= s.policy.maxQueuedHellos) {
      answer = HelloAdmissionDropped{};
      queued = s.hellos.size();
      // Recorded at the 1st, 2nd, 4th, 8th ... drop while the queue stays
      // full, so that a flood of hellos cannot flood the log.
      ++s.helloDrops;
      if (std::has_single_bit(static_cast<std::uint64_t>(s.helloDrops))) dropsToReport = s.helloDrops;
    } else {
      std::optional<RetainFault> fault;
      // A precharged hello skips the charge but still gets its helloHeld entry below, so
      // finishHello releases its bytes too.
      if (!precharged) {
        fault = s.chargeLocked(connID, sessionGeneration, legGeneration, bytes);
        // Released here because a faulted hello gets no helloHeld entry from which finishHello
        // could release it.
        if (fault) s.releaseLocked(connID, bytes, false);
      }
      if (fault) {
        answer = HelloAdmissionFault{std::move(*fault)};
      } else {
        // An admission ends the run of drops, so the next drop counts as the first and is logged.
        s.helloDrops = 0;
        const Uuid id = Uuid::random();
        s.helloLive[connID] = id;
        s.helloClocks[id] = State::HelloClock{connID, legGeneration, enqueuedAt, bytes};
        s.helloDue.add(enqueuedAt);
        if (bytes != 0) s.helloHeld[id] = {connID, bytes};
        s.hellos.push_back(State::HelloRecord{id, connID, legGeneration, enqueuedAt, bytes, std::move(body)});
        answer = HelloAdmissionStarted{};
      }
    }
  }
  if (dropsToReport > 0) {
    s.writeLog(observability::LogLevel::warning, "hello dropped; hello queue full", connID, "helloDropped",
               {{"connID", public_(connID.text())},
                {"dropped", public_(std::to_string(dropsToReport))},
                {"queued", public_(std::to_string(queued))},
                {"legGeneration", public_(std::to_string(legGeneration))}});
  }
  if (std::holds_alternative<HelloAdmissionStarted>(answer)) s.pumpHello();
  s.armExpiry();
  return answer;
}

void TransportScheduler::State::pumpHello() {
  {
    std::lock_guard guard(lock);
    // One pass at a time: a pass already claimed will look at the queue again before it clears the
    // mark.
    if (helloPump) return;
    helloPump = true;
  }
  later(
      "TransportScheduler.runHello", [](State& state) { state.runHello(); },
      [](State& state) { state.pumpHello(); });
}

void TransportScheduler::State::runHello() {
  // Cleared in the locked step that finds nothing to start, or here when a
  // step throws.
  support::ScopeExit clearMark([this] {
    std::lock_guard guard(lock);
    helloPump = false;
  });
  for (;;) {
    std::optional<HelloRecord> record;
    {
      std::lock_guard guard(lock);
      // With every slot taken the pass may simply end, because each body calls pumpHello once it
      // has given its slot back.
      if (helloRunning >= policy.helloSlots || hellos.empty()) {
        helloPump = false;
        clearMark.release();
        return;
      }
      ++helloRunning;
      record.emplace(std::move(hellos.front()));
      hellos.pop_front();
      // Registered before the spawn, so that attachTask finds the entry unless the body has
      // already ended.
      beginRunningLocked(record->id, record->connID, record->enqueuedAt, "hello");
    }
    // Deadlines and cancel marks are the body's to ask (helloCancelled,
    // helloExpired); the expiry pass closes a hello whose deadline passes.
    const Uuid id = record->id;
    auto task = support::spawn(boost::asio::make_strand(executor),
                               [self = shared_from_this(), body = std::move(record->body), id]() -> Task<void> {
                                 // Named before the await (g++ 12 destroys a temporary argument twice).
                                 const auto caught = [self](std::exception_ptr error) {
                                   self->logCaught("TransportScheduler.helloBody", error);
                                 };
                                 co_await runGuarded(body, id, caught);
                                 {
                                   std::lock_guard guard(self->lock);
                                   self->helloRunning = std::max<std::int64_t>(self->helloRunning - 1, 0);
                                   self->endRunningLocked(id);
                                 }
                                 // Pumped after the slot is freed; in the other order the pass
                                 // could find no free slot and end with hellos still queued.
                                 self->pumpHello();
                               });
    attachTask(id, std::move(task));
  }
}

bool TransportScheduler::helloCancelled(const Uuid& helloID) {
  std::lock_guard guard(state_->lock);
  return state_->cancelledHellos.contains(helloID);
}

bool TransportScheduler::helloExpired(const Uuid& helloID) {
  std::lock_guard guard(state_->lock);
  const auto clock = state_->helloClocks.find(helloID);
  // A hello without a clock, such as one already finished, counts as expired.
  if (clock == state_->helloClocks.end()) return true;
  return state_->overdue(clock->second.enqueuedAt, state_->clock->monotonicNow());
}

// Only marks hellos: queued records stay in place and are still started, and their bodies learn of
// the cancel through helloCancelled. The live id covers a hello already running, the scan those
// queued for other leg generations.
void TransportScheduler::State::cancelHelloLocked(const Uuid& connID) {
  if (const auto live = helloLive.find(connID); live != helloLive.end()) cancelledHellos.insert(live->second);
  for (const auto& record : hellos) {
    if (record.connID == connID) cancelledHellos.insert(record.id);
  }
}

void TransportScheduler::State::dropHelloClockLocked(const Uuid& helloID, const HelloClock& helloClock) {
  // A hello in helloClosed is skipped, so finishHello must call this before it erases that entry.
  if (!helloClosed.contains(helloID)) helloDue.remove(helloClock.enqueuedAt);
}

void TransportScheduler::finishHello(const Uuid& connID, const Uuid& helloID) {
  State& s = *state_;
  std::lock_guard guard(s.lock);
  // A newer hello may have taken over the connection's entry. If A is admitted for generation 4
  // and B for 5, finishing A leaves B live.
  if (const auto live = s.helloLive.find(connID); live != s.helloLive.end() && live->second == helloID) {
    s.helloLive.erase(live);
  }
  if (const auto clock = s.helloClocks.find(helloID); clock != s.helloClocks.end()) {
    s.dropHelloClockLocked(helloID, clock->second);
    s.helloClocks.erase(clock);
  }
  s.helloClosed.erase(helloID);
  s.cancelledHellos.erase(helloID);
  if (const auto held = s.helloHeld.find(helloID); held != s.helloHeld.end()) {
    // Copied out, since the erase destroys the entry; with the entry gone, a second finishHello
    // for this id releases nothing.
    const auto [heldConn, heldBytes] = held->second;
    s.helloHeld.erase(held);
    s.releaseLocked(heldConn, heldBytes, true);
  }
}

}  // namespace varn::connector
