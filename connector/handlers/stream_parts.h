#pragma once
// The makers of the engine's device streams (connector/streams/): the
// timeline stream table (an engine service) and the host-setup state on the
// engine's executor and clock, and the terminal sessions of each terminal
// socket the engine opens, granted and answered by the terminal requests
// (connector/requests/terminal_requests.h).

#include <functional>
#include <memory>

#include "connector/engine/engine_config.h"
#include "connector/handlers/handler_services.h"

namespace varn::connector {

class DeviceTimelineStreams;

ServiceMaker<DeviceTimelineStreams> timelineStreamsMaker();
std::function<std::shared_ptr<ConnectorHostSetup>(EngineCore&)> hostSetupMaker();
std::function<std::shared_ptr<ConnectorTerminalSessions>(EngineCore&, std::shared_ptr<RelayTerminalSocket>)>
terminalSessionsMaker(HandlerServices services);

}  // namespace varn::connector
