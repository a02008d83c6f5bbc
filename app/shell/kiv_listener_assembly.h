#pragma once
// The companion's Kiv peer listener (peer-listener/'s `KivIrohProjects`)
// behind the model's `KivListener` port: made at launch with the file log
// sink, the instance directory and the identity file named at launch; it
// starts at once and its requests wait behind the business gate until the
// engine is attached.
//
// The pairing control service, the peer relay and the object store of
// history images are the hosts the program was linked with
// (app/shell/kiv_build_hosts.h).

#include <memory>
#include <string>

#include "app/model/model_ports.h"
#include "app/shell/launch_arguments.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::observability {
class LogSink;
}

namespace varn::peer_engine {
class PeerEngine;
}

namespace varn::peer_listener {
class KivIrohProjects;
}

namespace varn::app {

class CompanionKivListener final : public KivListener, public std::enable_shared_from_this<CompanionKivListener> {
 public:
  // `enabled` false: a listener that never starts (an injected relay transport).
  static std::shared_ptr<CompanionKivListener> make(const InstanceLayout& layout, const LaunchArguments& arguments,
                                                    support::Executor executor, std::shared_ptr<support::Clock> clock,
                                                    std::shared_ptr<observability::LogSink> log, bool enabled);
  ~CompanionKivListener() override;

  // What the handlers reach once `attachEngine` opens the gate (the connector
  // engine's peer operations); set by the composition root before the model
  // starts. Held here: the listener keeps it weakly.
  void setPeerEngine(std::shared_ptr<peer_engine::PeerEngine> engine);

  bool enabled() const override;
  void attachEngine() override;
  void startPairing() override;
  bool hasPairedDeviceAccess() const override;
  support::Task<std::vector<connector::DeviceRecord>> pairedDevices() override;
  support::Task<void> revokePairedDevice(connector::DeviceRecord device) override;
  support::Task<PairInvitation> invitation() override;
  support::Task<void> stop() override;
  KivListenerReport status() const override;

  const std::shared_ptr<peer_listener::KivIrohProjects>& projects() const { return projects_; }

 private:
  explicit CompanionKivListener(std::shared_ptr<peer_listener::KivIrohProjects> projects);
  std::shared_ptr<peer_listener::KivIrohProjects> projects_;
  // Held here: the listener keeps its engine weakly.
  std::shared_ptr<peer_engine::PeerEngine> peer_;
};

// The install mode: the listener identity read from standard input into the
// keychain item of this launch (its instance directory's own service).
IdentityInstallResult installListenerIdentity(const LaunchArguments& arguments);

}  // namespace varn::app
