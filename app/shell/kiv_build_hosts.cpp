// Compiled once per set of hosts (app/shell/CMakeLists.txt), alone, so that
// nothing else of a program differs between the sets.
#include "app/shell/kiv_build_hosts.h"

#include "peer-listener/kiv_iroh_identity.h"

namespace varn::app {

peer_listener::KivIdentityHosts kivIdentityHosts() { return {VARN_KIV_CONTROL_HOST, VARN_KIV_RELAY_HOST}; }

std::string kivObjectStorageHost() { return VARN_KIV_OBJECT_STORAGE_HOST; }

std::string kivPushWorkerURL() { return std::string("https://") + VARN_KIV_PUSH_WORKER_HOST; }

}  // namespace varn::app
