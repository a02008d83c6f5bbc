#pragma once
// Stand-ins for the model, handed to callers built before it. Each keeps a
// lock and a weak reference; the model puts itself in once complete. A
// signal that finds no model is dropped, except by the host-page trampoline,
// which keeps each ecosystem's latest online/offline state and hands it over
// when the model is installed.
//
// Thread-safe: any thread. The lock is held only to read or write the model
// reference and the pending states, and, for the connection signal and
// `install`, around the engine's synchronous `noteHostConnection`: a state
// goes out exactly once, directly or from the buffer at `install`.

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
