#pragma once
// The connector's control socket server (connector/control/) behind the
// model's `ControlSocketPort`: the model loads the read-budget trial, starts
// and stops it and hands it the shell's state and the window opener; and the
// Kiv listener's part of the socket's wiring, and the sentences it answers with.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/model_ports.h"
#include "connector/control/control_socket_server.h"
#include "support/clock.h"

namespace varn::app {

class CompanionKivListener;

std::shared_ptr<ControlSocketPort> controlSocketPort(std::shared_ptr<connector::ControlSocketServer> server);

// The control socket's "pair", "pairInviteStatus", "devicesList" and
// "devicesRevoke" answered by the Kiv listener (its invitations and paired
// devices take the engine's place), and the listener's state in "doctor".
//
// "pair" waits for the listener's start as long as the start waits for the
// keyring (`keyringStartDeadline`) while the keyring is being asked, its
// prompt open or not; then it answers that pairing waits for the keyring
// (`PairingWaitsForKeyring`), and the start goes on. "devicesList" and
// "devicesRevoke" wait for the listener's store as long.
void fillListenerHooks(connector::ControlSocketServer::Wiring& wiring,
                       const std::shared_ptr<CompanionKivListener>& listener, std::shared_ptr<support::Clock> clock);

// The socket's sentences in the user's language from the catalogue's
// `texts`: pairing as the pairing pane says it, a windowless companion, a
// window it does not have, a doctor export that wrote nothing and why, a
// connection past the socket's limit.
connector::ControlSentences controlSentences(
    std::function<std::string(std::string_view key, std::vector<std::string> args)> texts);

}  // namespace varn::app
