#include "app/model/trampolines.h"

#include "app/model/connector_app_model.h"
#include "support/task_handle.h"

namespace varn::app {

std::shared_ptr<HostPageSignalTrampoline> HostPageSignalTrampoline::make() {
  return std::make_shared<HostPageSignalTrampoline>();
}

std::shared_ptr<ConnectorAppModel> HostPageSignalTrampoline::model() const {
  std::lock_guard lock(mutex_);
  return model_.lock();
}

std::map<Ecosystem, domain::ConnectionState> HostPageSignalTrampoline::pendingConnectionStates() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

void HostPageSignalTrampoline::connection(Ecosystem eco, domain::ConnectionState state) {
  if (state != domain::ConnectionState::online && state != domain::ConnectionState::offline) return;
  std::lock_guard lock(mutex_);
  if (auto model = model_.lock()) {
    model->engine().noteHostConnection(eco, state);
  } else {
    pending_[eco] = state;
  }
}

void HostPageSignalTrampoline::install(const std::shared_ptr<ConnectorAppModel>& model) {
  std::lock_guard lock(mutex_);
  model_ = model;
  for (const auto& [eco, state] : pending_) model->engine().noteHostConnection(eco, state);
  pending_.clear();
}

HostPageSignals HostPageSignalTrampoline::makeSignals() {
  std::weak_ptr<HostPageSignalTrampoline> weak = weak_from_this();
  HostPageSignals signals;
  signals.connection = [weak](Ecosystem eco, domain::ConnectionState state) {
    if (auto self = weak.lock()) self->connection(eco, state);
  };
  signals.observedProjects = [weak](Ecosystem eco, std::set<std::string> ids) {
    auto self = weak.lock();
    auto model = self ? self->model() : nullptr;
    if (!model) return;
    support::spawn(model->executor(), [model, eco, ids = std::move(ids)]() -> support::Task<void> {
      co_await model->engine().noteHostProjectIDs(eco, ids);
    });
  };
  signals.directorySet = [weak](Ecosystem eco, std::set<std::string> ids) {
    auto self = weak.lock();
    auto model = self ? self->model() : nullptr;
    if (!model) return;
    support::spawn(model->executor(), [model, eco, ids = std::move(ids)]() -> support::Task<void> {
      co_await model->engine().noteHostDirectorySet(eco, ids);
    });
  };
  signals.paseoProjectCatalogChanged = [weak](const void* source, std::function<bool()> isCurrent) {
    auto self = weak.lock();
    auto model = self ? self->model() : nullptr;
    if (model) model->engine().notePaseoProjectCatalogChanged(source, std::move(isCurrent));
  };
  signals.providerSnapshot = [weak](const void* source, std::int64_t epoch,
                                    std::vector<connector::ProviderStatusEntry> entries,
                                    std::function<bool()> isCurrent) {
    auto self = weak.lock();
    auto model = self ? self->model() : nullptr;
    if (model) model->engine().notePaseoProviderSnapshot(source, epoch, std::move(entries), std::move(isCurrent));
  };
  return signals;
}

void PaseoVersionSkewTrampoline::note(std::string observed, std::string pinned) {
  std::shared_ptr<ConnectorAppModel> model;
  {
    std::lock_guard lock(mutex_);
    model = model_.lock();
  }
  if (!model) return;
  support::spawn(model->executor(), [model, observed = std::move(observed), pinned = std::move(pinned)]() -> support::Task<void> {
    model->notePaseoDaemonVersionSkew(observed, pinned);
    co_return;
  });
}

void PaseoVersionSkewTrampoline::install(const std::shared_ptr<ConnectorAppModel>& model) {
  std::lock_guard lock(mutex_);
  model_ = model;
}

std::shared_ptr<ConnectorAppModel> AuthEmitTrampoline::model() const {
  std::lock_guard lock(mutex_);
  return model_.lock();
}

void AuthEmitTrampoline::install(const std::shared_ptr<ConnectorAppModel>& model) {
  std::lock_guard lock(mutex_);
  model_ = model;
}

}  // namespace varn::app
