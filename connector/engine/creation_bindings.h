#pragma once
// Creation binding: per ecosystem the creation source, directory gate and
// creation-options resolver the application hands the engine, kept in one
// creation registration with a binding id and a resolver epoch, and the
// directory lifecycle announced to devices. Every change holds the creation
// transition lock from start to end (so at most one is in progress per
// engine), resets or invalidates the host page cache for the ecosystem
// outside every other lock, and wakes the ecosystem's parked readers after
// releasing the transition lock. Readers copy the registration in one short
// section and test its currency again before they use a result.
//
// The registrations and the lifecycle are the bindings' own state, behind
// their own ranked mutex (`engineConcern`): taken alone, or inside the
// engine's state lock where a section also reads the sessions
// (in the ranks' order), never with another owner's lock. Lock order: the creation
// transition lock, the creation wake's lock, the state lock, this one.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "connector/engine/contracts/creation_options.h"
#include "connector/model/ecosystem.h"
#include "connector/model/git_notice_scope.h"
#include "support/ranked_mutex.h"
#include "support/uuid.h"

namespace varn::connector {

class CreationWake;
class EngineCore;
struct Session;

// One ecosystem's creation collaborators and their currency.
struct CreationRegistration {
  std::uint64_t id = 0;             // raised by every binding; 0 before the first
  std::uint64_t resolverEpoch = 0;  // raised by every binding and resolver replacement
  bool ready = false;               // the binding is settled
  bool optionsReady = false;        // the resolver of the current epoch is settled
  std::shared_ptr<CreationSourcing> source;
  DirectoryGate directoryGate;
  std::shared_ptr<CreationOptionsResolving> resolver;
};

// A copy of a registration taken when its lane is ready.
struct CreationSample {
  bool missing = false;  // no registration at all: every other field is 0 or empty
  std::uint64_t id = 0;
  std::uint64_t resolverEpoch = 0;
  std::shared_ptr<CreationSourcing> source;
  DirectoryGate directoryGate;
  std::shared_ptr<CreationOptionsResolving> resolver;
};

// The resolver of a registration taken for one options epoch.
struct ResolverCapture {
  std::uint64_t id = 0;
  std::shared_ptr<CreationOptionsResolving> resolver;
};

// One ecosystem's directory state as announced to devices. A missing entry
// reads as all fields absent or 0.
struct DirectoryLifecycle {
  std::optional<bool> hostOnline;  // the last host connection state reported
  std::optional<bool> online;      // the directory state last announced
  std::uint64_t revision = 0;
  std::uint64_t lifecycleRevision = 0;
  friend bool operator==(const DirectoryLifecycle&, const DirectoryLifecycle&) = default;
};

// The bindings' state (guarded by the bindings' lock).
struct CreationBox {
  std::map<Ecosystem, CreationRegistration> creationRegistrations;
  std::map<Ecosystem, DirectoryLifecycle> directoryLifecycle;
};

// --- sections over the bindings' state ---------------------------------------------------
// Pure functions of the state, run inside the caller's section.

// No registration: ready. Otherwise `ready`, and with `options` also `optionsReady`.
bool laneReady(const CreationBox& box, Ecosystem eco, bool options);
// A copy of the registration when its lane is ready (a `missing` sample
// without one); none otherwise.
std::optional<CreationSample> sampleIfLaneReady(const CreationBox& box, Ecosystem eco, bool options);
// The source when the registration has that id, is ready and holds one.
std::shared_ptr<CreationSourcing> readyCreationSource(const CreationBox& box, Ecosystem eco, std::uint64_t id);
// The resolver when the registration's epoch is `epoch`, both flags are set
// and it holds one.
std::optional<ResolverCapture> captureResolver(const CreationBox& box, Ecosystem eco, std::uint64_t epoch);
// The registration has this id and epoch, both flags set and a source.
bool optionsCurrent(const CreationBox& box, Ecosystem eco, std::uint64_t id, std::uint64_t epoch);
// The registration has this id and epoch and both flags set.
bool resolverStill(const CreationBox& box, Ecosystem eco, std::uint64_t id, std::uint64_t epoch);
// The registration has this id, is ready and holds a source.
bool catalogCurrent(const CreationBox& box, Ecosystem eco, std::uint64_t id);
// The ecosystem's directory gate, whatever its readiness.
std::optional<DirectoryGate> creationDirectoryGate(const CreationBox& box, Ecosystem eco);
// The ecosystem's creation source, whatever its readiness.
std::shared_ptr<CreationSourcing> creationSourceOf(const CreationBox& box, Ecosystem eco);
// For the session a read came for (null when it is gone or replaced): when
// `order` is above its admitted order and the ecosystem's registration has
// the scope's source id, is ready and has a source, stores the scope and the
// order. Answers whether it did. Runs with both locks held: the state lock
// (the session's section), then the bindings'.
bool authorizeGitNotice(Session* session, const CreationBox& box, std::uint64_t order, const GitNoticeScope& scope);


class CreationBindings {
 public:
  explicit CreationBindings(EngineCore& core);
  ~CreationBindings();
  CreationBindings(const CreationBindings&) = delete;
  CreationBindings& operator=(const CreationBindings&) = delete;

  // Serialises binding and directory lifecycle steps; taken before the
  // engine's state lock, never while holding it.
  std::mutex& transitionLock() { return transitionMutex_; }
  // Wakes what parks until an ecosystem's creation lane is bound.
  const std::shared_ptr<CreationWake>& wake() const { return wake_; }

  // Runs `body` on the bindings' state under their lock: a short section
  // that never calls out.
  template <class F>
  decltype(auto) with(F&& body) {
    std::lock_guard guard(lock_);
    return std::forward<F>(body)(box_);
  }
  // Binds the three collaborators (an absent one clears its field); answers
  // the new binding id.
  std::uint64_t bindCreation(Ecosystem eco, std::shared_ptr<CreationSourcing> source, DirectoryGate directoryGate,
                             std::shared_ptr<CreationOptionsResolving> resolver);
  // `bindCreation` with only a source (clearing gate and resolver).
  void setCreationSource(Ecosystem eco, std::shared_ptr<CreationSourcing> source);
  // Replaces the resolver; answers the new resolver epoch.
  std::uint64_t replaceCreationOptionsResolver(Ecosystem eco, std::shared_ptr<CreationOptionsResolving> resolver);
  // Marks the providers page (no provider) or a models page as read again.
  void invalidateCreationOptionsRead(Ecosystem eco, std::optional<std::string> provider,
                                     std::optional<std::string> directory);

  // --- one section each ---
  bool laneReady(Ecosystem eco, bool options) { return with([&](const CreationBox& b) { return connector::laneReady(b, eco, options); }); }
  std::optional<CreationSample> sampleIfLaneReady(Ecosystem eco, bool options) {
    return with([&](const CreationBox& b) { return connector::sampleIfLaneReady(b, eco, options); });
  }
  std::shared_ptr<CreationSourcing> readyCreationSource(Ecosystem eco, std::uint64_t id) {
    return with([&](const CreationBox& b) { return connector::readyCreationSource(b, eco, id); });
  }
  std::optional<ResolverCapture> captureResolver(Ecosystem eco, std::uint64_t epoch) {
    return with([&](const CreationBox& b) { return connector::captureResolver(b, eco, epoch); });
  }
  bool optionsCurrent(Ecosystem eco, std::uint64_t id, std::uint64_t epoch) {
    return with([&](const CreationBox& b) { return connector::optionsCurrent(b, eco, id, epoch); });
  }
  bool resolverStill(Ecosystem eco, std::uint64_t id, std::uint64_t epoch) {
    return with([&](const CreationBox& b) { return connector::resolverStill(b, eco, id, epoch); });
  }
  bool catalogCurrent(Ecosystem eco, std::uint64_t id) {
    return with([&](const CreationBox& b) { return connector::catalogCurrent(b, eco, id); });
  }
  std::optional<DirectoryGate> directoryGate(Ecosystem eco) {
    return with([&](const CreationBox& b) { return connector::creationDirectoryGate(b, eco); });
  }
  std::shared_ptr<CreationSourcing> source(Ecosystem eco) {
    return with([&](const CreationBox& b) { return connector::creationSourceOf(b, eco); });
  }

 private:
  EngineCore& core_;
  std::mutex transitionMutex_;
  const std::shared_ptr<CreationWake> wake_;
  support::RankedMutex lock_{support::LockRank::engineConcern, "CreationBindings"};
  CreationBox box_;  // guarded by lock_
};

}  // namespace varn::connector
