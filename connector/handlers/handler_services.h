#pragma once
// The services the handler parts add to an engine, each in the slot its
// maker fills when the engine is built. The engine makes them before its
// components, so a component's maker hands what it builds the services it
// uses by name; nothing looks a service up by its type.
//
// One record per engine being built: copies share the slots, so the makers
// that capture it see the services of the engine that ran them.

#include "connector/engine/engine_service.h"

namespace varn::connector {

class CreationOptionsReadWork;
class DeviceTimelineStreams;
class HostSetupState;
class HTTPSReadMailbox;
class LaneReadBudget;
class PairingBook;
class PaseoPlanWrites;
class PeerOperations;
class PushControl;

struct HandlerServices {
  ServiceSlot<DeviceTimelineStreams> timelineStreams;
  ServiceSlot<HostSetupState> hostSetup;
  ServiceSlot<PairingBook> pairing;
  ServiceSlot<PaseoPlanWrites> paseoPlanWrites;
  ServiceSlot<CreationOptionsReadWork> optionsReads;
  ServiceSlot<LaneReadBudget> readBudget;
  ServiceSlot<HTTPSReadMailbox> readMailbox;
  ServiceSlot<PeerOperations> peer;
  ServiceSlot<PushControl> push;
};

}  // namespace varn::connector
