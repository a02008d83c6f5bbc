#pragma once
// Creation binding: per ecosystem the creation source, directory gate and
// creation-options resolver the application hands the engine, kept in one
// creation registration with a binding id and a resolver epoch. Every change
// holds the creation transition lock from start to end (so at most one is in
// progress per engine), resets or invalidates the host page cache for the
// ecosystem outside the state lock, and wakes the ecosystem's parked readers
// after releasing the transition lock. Readers copy the registration under
// the state lock and test its currency again before they use a result.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "connector/engine/contracts/creation_options.h"
#include "connector/model/ecosystem.h"

namespace varn::connector {

class EngineCore;

class CreationBindings {
 public:
  explicit CreationBindings(EngineCore& core) : core_(core) {}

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
  // Under the state lock: the registration has this id and epoch, both flags
  // set and a source.
  bool optionsCurrent(Ecosystem eco, std::uint64_t id, std::uint64_t epoch);
  // Under the state lock: id and epoch match, both flags set.
  bool resolverStill(Ecosystem eco, std::uint64_t id, std::uint64_t epoch);

 private:
  EngineCore& core_;
};

}  // namespace varn::connector
