#include "connector/engine/engine_state.h"

#include <functional>

#include "domain/host_protocols.h"

namespace varn::connector {

EngineBox::EngineBox(double capsDebounceWindow, std::shared_ptr<const support::Clock> clock)
    : debouncer(capsDebounceWindow, std::move(clock)) {}

EngineBox::~EngineBox() = default;

Session* EngineBox::session(const support::Uuid& connID, const std::optional<support::Uuid>& generation) {
  auto it = sessions.find(connID);
  if (it == sessions.end() || (generation && it->second.generation != *generation)) return nullptr;
  return &it->second;
}

const Session* EngineBox::session(const support::Uuid& connID, const std::optional<support::Uuid>& generation) const {
  auto it = sessions.find(connID);
  if (it == sessions.end() || (generation && it->second.generation != *generation)) return nullptr;
  return &it->second;
}

std::map<Ecosystem, bool> effectiveCaps(const std::map<Ecosystem, bool>& debounced,
                                        const std::map<Ecosystem, bool>& userEnabled) {
  std::map<Ecosystem, bool> out;
  for (Ecosystem eco : allEcosystems) {
    const auto caps = debounced.find(eco);
    const auto user = userEnabled.find(eco);
    const bool declared = caps != debounced.end() && caps->second;
    const bool switchedOff = user != userEnabled.end() && !user->second;
    out[eco] = declared && !switchedOff;
  }
  return out;
}

namespace {

const CreationRegistration* registrationOf(const EngineBox& box, Ecosystem eco) {
  auto it = box.creationRegistrations.find(eco);
  return it == box.creationRegistrations.end() ? nullptr : &it->second;
}

}  // namespace

bool laneReady(const EngineBox& box, Ecosystem eco, bool options) {
  const CreationRegistration* reg = registrationOf(box, eco);
  if (!reg) return true;
  return reg->ready && (!options || reg->optionsReady);
}

std::optional<CreationSample> sampleIfLaneReady(const EngineBox& box, Ecosystem eco, bool options) {
  const CreationRegistration* reg = registrationOf(box, eco);
  if (!reg) {
    CreationSample missing;
    missing.missing = true;
    return missing;
  }
  if (!laneReady(box, eco, options)) return std::nullopt;
  return CreationSample{false, reg->id, reg->resolverEpoch, reg->source, reg->directoryGate, reg->resolver};
}

std::shared_ptr<CreationSourcing> readyCreationSource(const EngineBox& box, Ecosystem eco, std::uint64_t id) {
  const CreationRegistration* reg = registrationOf(box, eco);
  if (!reg || reg->id != id || !reg->ready) return nullptr;
  return reg->source;
}

std::optional<ResolverCapture> captureResolver(const EngineBox& box, Ecosystem eco, std::uint64_t epoch) {
  const CreationRegistration* reg = registrationOf(box, eco);
  if (!reg || reg->resolverEpoch != epoch || !reg->ready || !reg->optionsReady || !reg->resolver) {
    return std::nullopt;
  }
  return ResolverCapture{reg->id, reg->resolver};
}

bool optionsCurrent(const EngineBox& box, Ecosystem eco, std::uint64_t id, std::uint64_t epoch) {
  const CreationRegistration* reg = registrationOf(box, eco);
  return reg && reg->id == id && reg->resolverEpoch == epoch && reg->ready && reg->optionsReady && reg->source;
}

bool resolverStill(const EngineBox& box, Ecosystem eco, std::uint64_t id, std::uint64_t epoch) {
  const CreationRegistration* reg = registrationOf(box, eco);
  return reg && reg->id == id && reg->resolverEpoch == epoch && reg->ready && reg->optionsReady;
}

bool catalogCurrent(const EngineBox& box, Ecosystem eco, std::uint64_t id) {
  const CreationRegistration* reg = registrationOf(box, eco);
  return reg && reg->id == id && reg->ready && reg->source;
}

bool authorizeGitNotice(EngineBox& box, const support::Uuid& connID, const support::Uuid& generation,
                        std::uint64_t order, const GitNoticeScope& scope) {
  auto session = box.sessions.find(connID);
  if (session == box.sessions.end() || !(session->second.generation == generation)) return false;
  if (order <= session->second.admittedGitScopeOrder) return false;
  if (!catalogCurrent(box, scope.eco, scope.sourceID)) return false;
  session->second.gitNoticeScope = scope;
  session->second.admittedGitScopeOrder = order;
  return true;
}

}  // namespace varn::connector
