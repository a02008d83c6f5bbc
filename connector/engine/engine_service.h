#pragma once
// What a service in a folder of its own needs to join the engine, and the
// narrow faces of the engine such a service is given.
//
// A service is added by one maker in `EngineParts::services` (the
// composition: connector/handlers/'s `fillHandlerParts`, the application, the
// tests' harness); the engine makes it once, after its own records and
// before the host page cache and its components, so that their makers can
// hand it on: the composition keeps it in a `ServiceSlot` and hands it to
// each user by name, never found by type. The engine itself only tells it
// when it starts, when device sessions ended and when it stops. Its constructor takes
// the few engine faces below that it uses, never `EngineCore&`, and it keeps
// its own state behind its own lock (ranked `engineConcern`: after the
// engine's state lock, never together with another owner's).

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "connector/model/ecosystem.h"
#include "connector/model/engine_values.h"
#include "connector/model/session.h"
#include "observability/log_record.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/date.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::observability {
class LogSink;
}

namespace varn::connector {

class EngineCore;
class EngineService;
struct EngineBox;
class ConnectorTransports;
class OutboundSendOrder;
struct IngressBinding;

// The maker of a service: the composition's one call per service, handing
// the service the engine faces it uses.
using EngineServiceMaker = std::function<std::shared_ptr<EngineService>(EngineCore&)>;
template <class T>
using ServiceMaker = std::function<std::shared_ptr<T>(EngineCore&)>;

// Where a composition keeps a service the engine makes for it, so that the
// makers of the components built after it hand each user the service itself
// (copies share one place). It holds the service weakly: the engine owns it.
template <class T>
class ServiceSlot {
 public:
  // The maker for `EngineParts::services`: what `make` makes is kept here.
  EngineServiceMaker filledBy(ServiceMaker<T> make) const {
    return [held = held_, make = std::move(make)](EngineCore& core) -> std::shared_ptr<EngineService> {
      std::shared_ptr<T> made = make(core);
      *held = made;
      return made;
    };
  }
  // The service of the engine made last; null before its maker ran, or when
  // that engine is gone.
  T* get() const { return held_->lock().get(); }
  // The same, for a user that cannot work without it: throws
  // std::logic_error when the engine was built without the service.
  T& operator*() const {
    if (T* service = get()) return *service;
    throw std::logic_error("the engine was built without a service this code needs");
  }
  T* operator->() const { return &**this; }
  // The service as one of its faces, read when asked (null as `get`).
  template <class Face>
  std::function<Face*()> face() const {
    return [held = held_]() -> Face* { return held->lock().get(); };
  }

 private:
  std::shared_ptr<std::weak_ptr<T>> held_ = std::make_shared<std::weak_ptr<T>>();
};

class EngineService {
 public:
  virtual ~EngineService() = default;
  // Once, when the engine starts, before it launches its tasks.
  virtual void start() {}
  // After device sessions were removed (one closed, or all of a lost leg):
  // work kept for sessions that no longer exist ends here.
  virtual void sessionsEnded() {}
  // When the engine stops: the service's own tasks are cancelled (the engine
  // does not wait for them).
  virtual void stop() {}
};

// A session a notice goes to.
struct NoticeTarget {
  support::Uuid connID;
  support::Uuid generation;
  friend bool operator==(const NoticeTarget&, const NoticeTarget&) = default;
};

// The engine's clock and log.
class EngineLogging {
 public:
  virtual ~EngineLogging() = default;
  virtual support::Clock& clock() const = 0;
  virtual support::Date now() const = 0;
  // One record on the engine's log sink, stamped with the engine's clock.
  virtual void log(observability::LogLevel level, std::string_view category, std::string message,
                   std::optional<std::string> event, observability::LogFields fields = {},
                   std::optional<std::string> corr = std::nullopt,
                   std::optional<std::int64_t> durationMs = std::nullopt) const = 0;
  // The "caughtError" record of an error a catch site does not pass on
  // (observability/caught_error.h); nothing for a cancellation.
  virtual void logCaught(std::string_view where, const std::exception_ptr& error) const = 0;
};

// The engine's device sessions, read in one short section each.
class EngineSessions {
 public:
  virtual ~EngineSessions() = default;
  // The engine refuses new devices.
  virtual bool refusesHellos() = 0;
  // Whether the connection's session is of that generation.
  virtual bool sessionLive(const support::Uuid& connID, const support::Uuid& generation) = 0;
  // The sessions `wants` accepts, as notice targets.
  virtual std::vector<NoticeTarget> sessionsWhere(const std::function<bool(const Session&)>& wants) = 0;
  // The device of the connection's session, whatever its generation; none
  // without a session.
  virtual std::optional<std::string> sessionDevice(const support::Uuid& connID) = 0;
  // Whether the session of that generation negotiated read budgets; none
  // when it is gone or was replaced.
  virtual std::optional<bool> sessionReadBudget(const support::Uuid& connID, const support::Uuid& generation) = 0;
};

// The engine's event stream (`ConnectorEngine::events`).
class EngineEvents {
 public:
  virtual ~EngineEvents() = default;
  virtual void publish(EngineEvent event) = 0;
};

// The user's bridging switches, read in one short section.
class EcosystemSwitches {
 public:
  virtual ~EcosystemSwitches() = default;
  // On unless the user switched the ecosystem off.
  virtual bool switchedOn(Ecosystem eco) = 0;
};

// Tasks the engine launches for a service (not tracked by its stop).
class EngineTasks {
 public:
  virtual ~EngineTasks() = default;
  // The task holds the engine until it ends, so the faces the service was
  // given stay valid for it.
  virtual support::TaskHandle<void> launchHeld(std::function<support::Task<void>()> body) = 0;
};

// One short section under the engine's state lock on the record of one
// device connection: its session (none when the connection has none, or none
// of the generation asked for), whether its connection id is a revoked
// device's, the engine's counters, and the two engine-wide facts a request's
// admission reads beside them. Valid only inside the section.
class SessionSection {
 public:
  SessionSection(EngineBox& box, Session* session, const support::Uuid* connID)
      : box_(box), session_(session), connID_(connID) {}
  Session* session() const { return session_; }
  ConnectorStats& stats() const;
  // The connection was a revoked device's (false for a section on no connection).
  bool tombstoned() const;
  // The engine takes no new devices.
  bool refusesHellos() const;
  // On unless the user switched the ecosystem off.
  bool switchedOn(Ecosystem eco) const;

 private:
  EngineBox& box_;
  Session* session_;
  const support::Uuid* connID_;
};

// Sections on the device sessions, for code outside the engine that keeps a
// session's rules (frame admission, the lane): each runs under the state lock,
// never suspends and never calls out but to an owner whose lock ranks after
// the state lock; what it answers leaves as a copy.
class EngineSessionSections {
 protected:
  using SectionCall = void (*)(void* body, SessionSection& section);
  virtual void runSection(const support::Uuid* connID, const std::optional<support::Uuid>& generation,
                          SectionCall call, void* body) = 0;

 private:
  template <class F>
  auto run(const support::Uuid* connID, const std::optional<support::Uuid>& generation, F&& body) {
    using Body = std::remove_reference_t<F>;
    using Result = std::invoke_result_t<Body&, SessionSection&>;
    if constexpr (std::is_void_v<Result>) {
      runSection(connID, generation, [](void* f, SessionSection& section) { (*static_cast<Body*>(f))(section); },
                 &body);
    } else {
      std::optional<Result> out;
      auto into = [&](SessionSection& section) { out.emplace(body(section)); };
      runSection(connID, generation,
                 [](void* f, SessionSection& section) { (*static_cast<decltype(into)*>(f))(section); }, &into);
      return Result(std::move(*out));  // by value: the section's answer outlives it
    }
  }

 public:
  virtual ~EngineSessionSections() = default;

  // `body(SessionSection&)` on the session of `connID` (of `generation` when
  // one is given); answers what `body` answers.
  template <class F>
  auto withSession(const support::Uuid& connID, const std::optional<support::Uuid>& generation, F&& body) {
    return run(&connID, generation, std::forward<F>(body));
  }
  // `body(SessionSection&)` on no connection: the counters and the
  // engine-wide facts.
  template <class F>
  auto withEngine(F&& body) {
    return run(nullptr, std::nullopt, std::forward<F>(body));
  }
  // Whether the connection has a session (of `generation` when one is given).
  bool hasSession(const support::Uuid& connID, const std::optional<support::Uuid>& generation = std::nullopt) {
    return withSession(connID, generation, [](SessionSection& section) { return section.session() != nullptr; });
  }
  // The generation of the current connector leg (one short section of the
  // leg record).
  virtual std::uint64_t legGeneration() = 0;
};

// What the response send (connector/ingress/response_send.h) needs of the
// engine to answer a device: the reply's session generation, the downlink
// job and the send order that writes it, the engine's log and sink, and the
// counters a reply moves.
class EngineReplying {
 public:
  virtual ~EngineReplying() = default;
  virtual const EngineLogging& logging() const = 0;
  virtual observability::LogSink& sink() const = 0;
  // The session generation a directed reply to `connID` is sealed for (see
  // `EngineCore::replyGeneration`); none when the reply is to be dropped.
  virtual std::optional<support::Uuid> replyGeneration(const IngressBinding& binding, const support::Uuid& connID) = 0;
  virtual ConnectorTransports& transports() = 0;
  virtual OutboundSendOrder& outboundOrder() = 0;
  // `stats.badFrames` + 1, `stats.commandsHandled` + 1.
  virtual void countBadFrame() = 0;
  virtual void countCommandHandled() = 0;
};

// Notices to device sessions.
class EngineNotifying {
 public:
  virtual ~EngineNotifying() = default;
  // One outbound job of priority `response` per target; each is dropped
  // unsent when `isCurrent` (repeated when it reaches the leg) answers false.
  virtual support::Task<void> sendNotice(std::vector<NoticeTarget> targets, support::Bytes plaintext,
                                         std::function<bool()> isCurrent) = 0;
};

}  // namespace varn::connector
