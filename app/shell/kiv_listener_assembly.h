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

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// One pairing code at a time. The code issued last (the pairing pane's or
// the control socket's) is the one on show: `current` answers it while it
// is valid, more than `kValidityMargin` before its expiry (wall time) and
// its invitation not yet claimed at the pairing service; a code whose
// invitation cannot be read is taken as it stands (the pane shows it too).
// Otherwise, and before any, it issues a new one (`fresh`), which is then
// the one on show. `fresh` issues one always (the pane's ↻ and renewals).
// Any thread; two that issue at once each get their own code, the later
// staying on show.
class PairingCodeOnShow {
 public:
  static constexpr double kValidityMargin = 5;  // seconds
  using Issue = std::function<support::Task<PairInvitation>()>;
  // Whether the invitation of this id is still to be claimed; throws when
  // its state cannot be read.
  using Unclaimed = std::function<support::Task<bool>(std::string inviteID)>;

  PairingCodeOnShow(Issue issue, Unclaimed unclaimed, std::shared_ptr<support::Clock> clock);
  support::Task<PairInvitation> current();
  support::Task<PairInvitation> fresh();

 private:
  Issue issue_;
  Unclaimed unclaimed_;
  std::shared_ptr<support::Clock> clock_;
  std::mutex mutex_;
  std::optional<PairInvitation> shown_;  // under mutex_
};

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
  // A new code, which is then the one on show (the pairing pane asks for these).
  support::Task<PairInvitation> invitation() override;
  // The code on show while it is valid, else a new one (the control socket's "pair").
  support::Task<PairInvitation> currentInvitation();
  support::Task<void> stop() override;
  KivListenerReport status() const override;

  const std::shared_ptr<peer_listener::KivIrohProjects>& projects() const { return projects_; }

 private:
  CompanionKivListener(std::shared_ptr<peer_listener::KivIrohProjects> projects, std::shared_ptr<support::Clock> clock);
  std::shared_ptr<peer_listener::KivIrohProjects> projects_;
  PairingCodeOnShow codes_;
  // Held here: the listener keeps its engine weakly.
  std::shared_ptr<peer_engine::PeerEngine> peer_;
};

// The install mode: the listener identity read from standard input into the
// keychain item of this launch (its instance directory's own service).
IdentityInstallResult installListenerIdentity(const LaunchArguments& arguments);

}  // namespace varn::app
