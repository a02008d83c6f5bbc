#pragma once
// The per-ecosystem rows the model publishes and the panes show: the flow
// row (a phone asked for a credential, and how that went) and the
// provisioning row. Plain values; `label()` is the name the control socket
// reports (defined with the model).

#include <string>
#include <variant>

namespace varn::app {

// The state of one ecosystem's flow row; `reason` is already localised.
struct EcoFlowState {
  struct WaitingPhone {
    bool online = false;
    friend bool operator==(const WaitingPhone&, const WaitingPhone&) = default;
  };
  struct Failed {
    std::string reason;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct InProgress {
    friend bool operator==(const InProgress&, const InProgress&) = default;
  };
  struct Done {
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Declined {
    friend bool operator==(const Declined&, const Declined&) = default;
  };
  struct Disabled {
    friend bool operator==(const Disabled&, const Disabled&) = default;
  };
  std::variant<WaitingPhone, Failed, InProgress, Done, Declined, Disabled> value{InProgress{}};
  friend bool operator==(const EcoFlowState&, const EcoFlowState&) = default;
  // "waitingPhoneOnline", "waitingPhoneOffline", "failed", "inProgress", ...
  std::string label() const;
};

// The provisioning row of one ecosystem; `reason` is shown unchanged.
struct ProvisioningRowState {
  struct Failed {
    std::string reason;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct PendingAuth {
    friend bool operator==(const PendingAuth&, const PendingAuth&) = default;
  };
  struct Running {
    friend bool operator==(const Running&, const Running&) = default;
  };
  struct Active {
    friend bool operator==(const Active&, const Active&) = default;
  };
  std::variant<Failed, PendingAuth, Running, Active> value{PendingAuth{}};
  friend bool operator==(const ProvisioningRowState&, const ProvisioningRowState&) = default;
  // "failed", "pendingAuth", "running", "active".
  std::string label() const;
};

}  // namespace varn::app
