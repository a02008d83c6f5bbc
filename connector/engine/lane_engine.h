#pragma once
// What the agent/model lane (connector/lane/) uses of the engine, and
// nothing more: its log, clock and executor, sections on one device session
// and on the lane's read caps, the sessions' facts, the response send's
// needs, the scheduler, the transports and the send order, the creation
// bindings, the host page cache, the git facts probe record, the relay's
// kind, tasks, and the engine's life. The engine keeps one (`EngineCore::lane`);
// a pointer to it holds the engine (`held`, `weakSelf`), as a pointer to
// the engine did. Every call is thread-safe and takes the engine's locks for
// short sections only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "connector/engine/engine_service.h"
#include "git/git_facts.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/task_handle.h"

namespace varn::connector {

class ConnectorTransports;
class CreationBindings;
class EngineCore;
class HostPageCache;
class OutboundSendOrder;
class TransportScheduler;

// The engine-wide caps of the lane's reads in flight, valid in their section.
struct LaneReadCaps {
  std::int64_t& reads;
  std::int64_t& projectReads;
};

class LaneEngine : public EngineLogging {
 protected:
  using CapsCall = void (*)(void* body, LaneReadCaps& caps);
  virtual void runCapsSection(CapsCall call, void* body) = 0;

 public:
  virtual const std::shared_ptr<support::Clock>& sharedClock() const = 0;
  virtual const support::Executor& executor() const = 0;
  virtual EngineSessionSections& sessions() = 0;
  // The sessions' facts, read in one section each.
  virtual EngineSessions& deviceSessions() = 0;
  virtual EngineReplying& replying() = 0;
  virtual TransportScheduler& scheduler() = 0;
  virtual ConnectorTransports& transports() = 0;
  virtual OutboundSendOrder& outboundOrder() = 0;
  virtual CreationBindings& creation() = 0;
  // The host page cache; none without one.
  virtual std::shared_ptr<HostPageCache> hostCache() = 0;
  // The "gitFactsProbe" record of facts read with local git.
  virtual void writeGitFactsProbe(const git::GitFactsFacts& facts, std::string_view eco,
                                  std::optional<std::string> corr) = 0;
  // The engine's transport is the cloud relay.
  virtual bool usesCloudRelay() const = 0;
  // A task the engine's stop neither tracks nor waits for.
  virtual support::TaskHandle<void> launch(std::function<support::Task<void>()> body) = 0;
  // This face, holding the engine (and so the face) while the pointer lives.
  virtual std::shared_ptr<LaneEngine> held() = 0;
  std::weak_ptr<LaneEngine> weakSelf() { return held(); }

  // `body(LaneReadCaps&)` in one section of the lane's record; answers what
  // `body` answers.
  template <class F>
  auto withReadCaps(F&& body) {
    using Body = std::remove_reference_t<F>;
    using Result = std::invoke_result_t<Body&, LaneReadCaps&>;
    if constexpr (std::is_void_v<Result>) {
      runCapsSection([](void* f, LaneReadCaps& caps) { (*static_cast<Body*>(f))(caps); }, &body);
    } else {
      std::optional<Result> out;
      auto into = [&](LaneReadCaps& caps) { out.emplace(body(caps)); };
      runCapsSection([](void* f, LaneReadCaps& caps) { (*static_cast<decltype(into)*>(f))(caps); }, &into);
      return std::move(*out);
    }
  }
};

// The face over `core`, for the engine to keep (it outlives no engine).
std::unique_ptr<LaneEngine> laneEngine(EngineCore& core);

}  // namespace varn::connector
