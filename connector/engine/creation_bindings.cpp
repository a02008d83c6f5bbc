#include "connector/engine/creation_bindings.h"

#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/creation_wake.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_state.h"
#include "support/real_path.h"

namespace varn::connector {

CreationBindings::CreationBindings(EngineCore& core) : core_(core), wake_(std::make_shared<CreationWake>()) {}
CreationBindings::~CreationBindings() = default;

namespace {

const CreationRegistration* registrationOf(const CreationBox& box, Ecosystem eco) {
  auto it = box.creationRegistrations.find(eco);
  return it == box.creationRegistrations.end() ? nullptr : &it->second;
}

}  // namespace

bool laneReady(const CreationBox& box, Ecosystem eco, bool options) {
  const CreationRegistration* reg = registrationOf(box, eco);
  if (!reg) return true;
  return reg->ready && (!options || reg->optionsReady);
}

std::optional<CreationSample> sampleIfLaneReady(const CreationBox& box, Ecosystem eco, bool options) {
  const CreationRegistration* reg = registrationOf(box, eco);
  if (!reg) {
    CreationSample missing;
    missing.missing = true;
    return missing;
  }
  if (!laneReady(box, eco, options)) return std::nullopt;
  return CreationSample{false, reg->id, reg->resolverEpoch, reg->source, reg->directoryGate, reg->resolver};
}

std::shared_ptr<CreationSourcing> readyCreationSource(const CreationBox& box, Ecosystem eco, std::uint64_t id) {
  const CreationRegistration* reg = registrationOf(box, eco);
  if (!reg || reg->id != id || !reg->ready) return nullptr;
  return reg->source;
}

std::optional<ResolverCapture> captureResolver(const CreationBox& box, Ecosystem eco, std::uint64_t epoch) {
  const CreationRegistration* reg = registrationOf(box, eco);
  if (!reg || reg->resolverEpoch != epoch || !reg->ready || !reg->optionsReady || !reg->resolver) {
    return std::nullopt;
  }
  return ResolverCapture{reg->id, reg->resolver};
}

bool optionsCurrent(const CreationBox& box, Ecosystem eco, std::uint64_t id, std::uint64_t epoch) {
  const CreationRegistration* reg = registrationOf(box, eco);
  return reg && reg->id == id && reg->resolverEpoch == epoch && reg->ready && reg->optionsReady && reg->source;
}

bool resolverStill(const CreationBox& box, Ecosystem eco, std::uint64_t id, std::uint64_t epoch) {
  const CreationRegistration* reg = registrationOf(box, eco);
  return reg && reg->id == id && reg->resolverEpoch == epoch && reg->ready && reg->optionsReady;
}

bool catalogCurrent(const CreationBox& box, Ecosystem eco, std::uint64_t id) {
  const CreationRegistration* reg = registrationOf(box, eco);
  return reg && reg->id == id && reg->ready && reg->source;
}

std::optional<DirectoryGate> creationDirectoryGate(const CreationBox& box, Ecosystem eco) {
  const CreationRegistration* reg = registrationOf(box, eco);
  if (!reg || !reg->directoryGate) return std::nullopt;
  return reg->directoryGate;
}

std::shared_ptr<CreationSourcing> creationSourceOf(const CreationBox& box, Ecosystem eco) {
  const CreationRegistration* reg = registrationOf(box, eco);
  return reg ? reg->source : nullptr;
}

bool authorizeGitNotice(Session* session, const CreationBox& box, std::uint64_t order, const GitNoticeScope& scope) {
  if (!session || order <= session->admittedGitScopeOrder) return false;
  if (!catalogCurrent(box, scope.eco, scope.sourceID)) return false;
  session->gitNoticeScope = scope;
  session->admittedGitScopeOrder = order;
  return true;
}


std::uint64_t CreationBindings::bindCreation(Ecosystem eco, std::shared_ptr<CreationSourcing> source,
                                             DirectoryGate directoryGate,
                                             std::shared_ptr<CreationOptionsResolving> resolver) {
  const std::string raw(support::rawValue(eco));
  std::uint64_t id = 0;
  {
    std::lock_guard transition(transitionMutex_);
    id = with([&](CreationBox& box) {
      CreationRegistration& reg = box.creationRegistrations[eco];
      ++reg.id;
      ++reg.resolverEpoch;
      reg.ready = false;
      reg.optionsReady = false;
      reg.source = std::move(source);
      reg.directoryGate = std::move(directoryGate);
      reg.resolver = std::move(resolver);
      return reg.id;
    });
    const std::uint64_t epoch = with([&](CreationBox& box) { return box.creationRegistrations[eco].resolverEpoch; });
    core_.hostCache()->drop(raw, id);
    core_.hostCache()->invalidateOptions(raw, epoch);
    with([&](CreationBox& box) {
      CreationRegistration& reg = box.creationRegistrations[eco];
      if (reg.id == id) {
        reg.ready = true;
        reg.optionsReady = true;
      }
    });
    if (eco != Ecosystem::herdr) {
      std::optional<DirectoryNotice> notice = core_.withState([&](EngineBox& box) {
        return with([&](CreationBox& creation) {
          return EngineNotices::lifecycleStep(creation, box, eco, std::nullopt, true, false);
        });
      });
      if (notice) core_.notices().startDirectoryPublish(eco, std::move(*notice), nullptr, std::nullopt, false);
    }
  }
  wake_->wake(raw);
  return id;
}

void CreationBindings::setCreationSource(Ecosystem eco, std::shared_ptr<CreationSourcing> source) {
  (void)bindCreation(eco, std::move(source), nullptr, nullptr);
}

std::uint64_t CreationBindings::replaceCreationOptionsResolver(Ecosystem eco,
                                                               std::shared_ptr<CreationOptionsResolving> resolver) {
  const std::string raw(support::rawValue(eco));
  std::uint64_t epoch = 0;
  {
    std::lock_guard transition(transitionMutex_);
    epoch = with([&](CreationBox& box) {
      auto [it, created] = box.creationRegistrations.try_emplace(eco);
      CreationRegistration& reg = it->second;
      if (created) reg.ready = true;  // a fresh registration: id 0, ready, nothing bound
      ++reg.resolverEpoch;
      reg.optionsReady = false;
      reg.resolver = std::move(resolver);
      return reg.resolverEpoch;
    });
    core_.hostCache()->invalidateOptions(raw, epoch);
    with([&](CreationBox& box) {
      CreationRegistration& reg = box.creationRegistrations[eco];
      if (reg.resolverEpoch == epoch) reg.optionsReady = true;
    });
  }
  wake_->wake(raw);
  return epoch;
}

void CreationBindings::invalidateCreationOptionsRead(Ecosystem eco, std::optional<std::string> provider,
                                                     std::optional<std::string> directory) {
  // Canonicalised here, outside every lock (it reads the file system).
  std::optional<std::string> canonical;
  if (directory) canonical = support::canonicalPath(*directory);
  core_.hostCache()->bumpOptionRead(std::string(support::rawValue(eco)), std::move(provider), std::move(canonical));
}

}  // namespace varn::connector
