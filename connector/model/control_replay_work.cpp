#include "connector/model/control_replay_work.h"

#include <utility>

namespace varn::connector {

ControlReplayWork ControlReplayWork::make(const support::Uuid& generation, bool includeCatalog, std::string trigger) {
  ControlReplayWork work;
  work.id = support::Uuid::random();
  work.generation = generation;
  work.pending = true;
  work.includeCatalog = includeCatalog;
  work.trigger = std::move(trigger);
  return work;
}

void ControlReplayWork::merge(bool includeCatalogRequested, std::string newTrigger) {
  pending = true;
  includeCatalog = includeCatalog || includeCatalogRequested;
  trigger = std::move(newTrigger);
}

std::optional<ControlReplayWork::Taken> ControlReplayWork::take() {
  if (!pending) return std::nullopt;
  Taken taken{trigger, includeCatalog};
  pending = false;
  includeCatalog = false;
  return taken;
}

}  // namespace varn::connector
