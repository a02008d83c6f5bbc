#pragma once
// The makers of the engine's device streams (connector/streams/): the
// timeline stream table and the host-setup state (engine services) on the
// engine's executor and clock, and the terminal sessions of each terminal
// socket the engine opens, granted and answered by the terminal requests
// (connector/requests/terminal_requests.h).

#include <functional>
#include <memory>

#include "connector/engine/engine_config.h"
#include "connector/handlers/handler_services.h"

namespace varn::connector {

class DeviceTimelineStreams;
class HostSetupState;

ServiceMaker<DeviceTimelineStreams> timelineStreamsMaker();
ServiceMaker<HostSetupState> hostSetupMaker();
std::function<std::shared_ptr<ConnectorTerminalSessions>(EngineCore&, std::shared_ptr<RelayTerminalSocket>)>
terminalSessionsMaker(HandlerServices services);

}  // namespace varn::connector
