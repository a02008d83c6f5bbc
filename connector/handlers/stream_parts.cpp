/*
 * Builds the engine's stream services: two simple tables made from the engine's executor and
 * clock, and the terminal sessions of one relay socket. Each function returns a maker that the
 * engine runs later with itself as the argument. Terminal sessions get a grant and a handle
 * function that share one `TerminalRequests`, which lives as long as either of them.
 */
#include "connector/handlers/stream_parts.h"

#include <stdexcept>
#include <utility>

#include "connector/engine/engine_core.h"
#include "connector/engine/relay_service_clients.h"
#include "connector/handlers/handler_parts.h"
#include "connector/requests/terminal_requests.h"
#include "connector/streams/host_setup_state.h"
#include "connector/streams/terminal_sessions.h"
#include "connector/streams/timeline_streams.h"

namespace varn::connector {

ServiceMaker<DeviceTimelineStreams> timelineStreamsMaker() {
  return [](EngineCore& core) { return std::make_shared<DeviceTimelineStreams>(core.executor(), core.sharedClock()); };
}

ServiceMaker<HostSetupState> hostSetupMaker() {
  return [](EngineCore& core) { return std::make_shared<HostSetupState>(core.executor()); };
}

std::function<std::shared_ptr<ConnectorTerminalSessions>(EngineCore&, std::shared_ptr<RelayTerminalSocket>)>
terminalSessionsMaker(HandlerServices services) {
  return [services = std::move(services)](
             EngineCore& core,
             std::shared_ptr<RelayTerminalSocket> socket) -> std::shared_ptr<ConnectorTerminalSessions> {
    // Only the relay client's own socket type gives access to the inner socket needed below; a
    // null pointer or another type fails the cast and throws.
    auto* served = dynamic_cast<RelayServiceTerminalSocket*>(socket.get());
    if (!served) throw std::invalid_argument("terminal sessions need the relay client's terminal socket");
    // The sessions end with the engine's terminal loop, which holds the engine.
    auto requests = std::make_shared<TerminalRequests>(core, *services.pairing, core.keyStore(), core.cloudTransport(),
                                                       installedPaneServer(core));
    // Turns the requests' grant into the sessions' own type by moving the cipher and the
    // authorization check across; a refusal stays an empty optional.
    TerminalSessions::Grant grant = [requests](const support::Uuid& id, const std::string& device,
                                               const std::string& fingerprint) -> std::optional<TerminalSessionGrant> {
      std::optional<TerminalGrant> granted = requests->grant(id, device, fingerprint);
      if (!granted) return std::nullopt;
      return TerminalSessionGrant{std::move(granted->cipher), std::move(granted->isAuthorized)};
    };
    // Hands on the authorization check with the request, so `terminalReply` can consult it itself.
    TerminalSessions::Handle handle = [requests](support::Bytes request, std::function<bool()> authorized) {
      return requests->terminalReply(std::move(request), std::move(authorized));
    };
    return std::make_shared<TerminalSessions>(core.executor(), served->socket(), std::move(grant), std::move(handle));
  };
}

}  // namespace varn::connector
