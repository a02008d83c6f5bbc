#pragma once
// The hosts the Kiv listener trusts, exact names: the pairing control
// service's, the peer relay's and the history images' object store's; and the
// push worker's, through which its phones are notified. They are fixed when a
// program is linked, not read at run time: varn-kiv links the build's hosts
// (CMake cache variables VARN_KIV_CONTROL_HOST, VARN_KIV_RELAY_HOST,
// VARN_KIV_OBJECT_STORAGE_HOST, VARN_KIV_PUSH_WORKER_HOST), the end-to-end
// test's own program loopback ones. Every program that links app_shell links
// one set.

#include <string>

namespace varn::peer_listener {
struct KivIdentityHosts;
}  // namespace varn::peer_listener

namespace varn::app {

// The pairing control service's and the peer relay's hosts.
peer_listener::KivIdentityHosts kivIdentityHosts();
// The history images' object store's host.
std::string kivObjectStorageHost();
// The push worker's base address: "https://" and its host.
std::string kivPushWorkerURL();

}  // namespace varn::app
