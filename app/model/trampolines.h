#pragma once
// Stand-ins between the model and callers built before it exists: each
// holds a lock and a weak reference to the model, and the model installs
// itself once it is complete. A call that finds no model drops its signal
// (the host-page trampoline keeps the latest online/offline state of each
// ecosystem until the model is installed, and hands those over then).
//
// Thread-safe: any thread. The lock is held only to read or write the model
// reference and the pending states, and, for the connection signal and
// `install`, around the engine's synchronous `noteHostConnection` (so a state
// is either buffered and delivered by `install` or delivered directly: never
// lost, never twice).

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/model/model_ports.h"

namespace varn::app {

class ConnectorAppModel;

class HostPageSignalTrampoline : public std::enable_shared_from_this<HostPageSignalTrampoline> {
 public:
  static std::shared_ptr<HostPageSignalTrampoline> make();
  // All five callbacks, each holding the trampoline weakly.
  HostPageSignals makeSignals();
  void install(const std::shared_ptr<ConnectorAppModel>& model);
  // The states waiting for a model, for tests.
  std::map<Ecosystem, domain::ConnectionState> pendingConnectionStates() const;

 private:
  std::shared_ptr<ConnectorAppModel> model() const;
  void connection(Ecosystem eco, domain::ConnectionState state);

  mutable std::mutex mutex_;  // guards the two below
  std::weak_ptr<ConnectorAppModel> model_;
  std::map<Ecosystem, domain::ConnectionState> pending_;
};

class PaseoVersionSkewTrampoline {
 public:
  // Appends the skew note on the model's executor; dropped without a model.
  void note(std::string observed, std::string pinned);
  void install(const std::shared_ptr<ConnectorAppModel>& model);

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<ConnectorAppModel> model_;
};

class AuthEmitTrampoline {
 public:
  std::shared_ptr<ConnectorAppModel> model() const;
  void install(const std::shared_ptr<ConnectorAppModel>& model);

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<ConnectorAppModel> model_;
};

}  // namespace varn::app
