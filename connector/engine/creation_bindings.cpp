#include "connector/engine/creation_bindings.h"

#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/creation_wake.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_state.h"
#include "support/real_path.h"

namespace varn::connector {

std::uint64_t CreationBindings::bindCreation(Ecosystem eco, std::shared_ptr<CreationSourcing> source,
                                             DirectoryGate directoryGate,
                                             std::shared_ptr<CreationOptionsResolving> resolver) {
  const std::string raw(support::rawValue(eco));
  std::uint64_t id = 0;
  {
    std::lock_guard transition(core_.creationTransitionLock());
    id = core_.withState([&](EngineBox& box) {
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
    const std::uint64_t epoch = core_.withState([&](EngineBox& box) { return box.creationRegistrations[eco].resolverEpoch; });
    core_.hostCache()->drop(raw, id);
    core_.hostCache()->invalidateOptions(raw, epoch);
    core_.withState([&](EngineBox& box) {
      CreationRegistration& reg = box.creationRegistrations[eco];
      if (reg.id == id) {
        reg.ready = true;
        reg.optionsReady = true;
      }
    });
    if (eco != Ecosystem::herdr) {
      std::optional<DirectoryNotice> notice = core_.withState([&](EngineBox& box) {
        return EngineNotices::lifecycleStep(box, eco, std::nullopt, true, false);
      });
      if (notice) core_.notices().startDirectoryPublish(eco, std::move(*notice), nullptr, std::nullopt, false);
    }
  }
  core_.creationWake().wake(raw);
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
    std::lock_guard transition(core_.creationTransitionLock());
    epoch = core_.withState([&](EngineBox& box) {
      auto [it, created] = box.creationRegistrations.try_emplace(eco);
      CreationRegistration& reg = it->second;
      if (created) reg.ready = true;  // a fresh registration: id 0, ready, nothing bound
      ++reg.resolverEpoch;
      reg.optionsReady = false;
      reg.resolver = std::move(resolver);
      return reg.resolverEpoch;
    });
    core_.hostCache()->invalidateOptions(raw, epoch);
    core_.withState([&](EngineBox& box) {
      CreationRegistration& reg = box.creationRegistrations[eco];
      if (reg.resolverEpoch == epoch) reg.optionsReady = true;
    });
  }
  core_.creationWake().wake(raw);
  return epoch;
}

void CreationBindings::invalidateCreationOptionsRead(Ecosystem eco, std::optional<std::string> provider,
                                                     std::optional<std::string> directory) {
  // Canonicalised here, outside every lock (it reads the file system).
  std::optional<std::string> canonical;
  if (directory) canonical = support::canonicalPath(*directory);
  core_.hostCache()->bumpOptionRead(std::string(support::rawValue(eco)), std::move(provider), std::move(canonical));
}

bool CreationBindings::optionsCurrent(Ecosystem eco, std::uint64_t id, std::uint64_t epoch) {
  return core_.withState([&](EngineBox& box) { return connector::optionsCurrent(box, eco, id, epoch); });
}

bool CreationBindings::resolverStill(Ecosystem eco, std::uint64_t id, std::uint64_t epoch) {
  return core_.withState([&](EngineBox& box) { return connector::resolverStill(box, eco, id, epoch); });
}

}  // namespace varn::connector
