#pragma once
// How the application assembles a paired Happy account as a host of its own,
// reached on the Happy service (the daemon on this machine is assembled by
// `AgentSocketHostConnection::makeIfPresent`): one bridge, which is the
// host's connection, feed and sink, its thread creation source, and the
// new-thread choices (`HappyCreationCatalog`, with a worktree catalog of the
// default time to live on the assembly's clock).
//
//   HappyServiceAssembly assembled = assembleHappyService(executor, descriptor, {.server = flow.defaultServer(),
//                                                                                .storedToken = token});
//   if (assembled.bridge) store->attach(*HostSession::of(assembled.bridge));
//
// Nothing is assembled, and `skipped` says why, for a descriptor whose
// payload is no Happy account secret of 32 bytes in standard Base64, or for a
// server that is not an "https" URL (the account's token and sealed content
// go to it). A new thread's project must be one of the directories the
// host's own sessions work in (`HappyBridge::projectDirectories`); any other
// project id is an invalid selection, so a device's text never names a
// directory of its own choosing. The secret and token are never logged.
//
// Never throws; safe from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridges/happy/bridge/happy_creation_catalog.h"
#include "domain/host_descriptor.h"
#include "net/tls_trust.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::happy {

class HappyBridge;
class HappyThreadCreation;

struct HappyServiceAssemblyOptions {
  std::string server{};                        // the service's REST origin, "https://..."
  std::optional<std::string> updatesServer{};  // the update socket's origin when it is another
  std::optional<std::string> storedToken{};    // a secret: never logged
  net::TlsTrust trust{};                       // none: the system's trust store
  std::shared_ptr<support::Clock> clock{};     // none: the system clock
  std::string home{};                          // none: $HOME
};

// Exactly one of `bridge` and `skipped` is set; `creation` and `catalog`
// are the bridge's, set with it.
struct HappyServiceAssembly {
  std::shared_ptr<HappyBridge> bridge;
  std::shared_ptr<HappyThreadCreation> creation;
  std::optional<HappyCreationCatalog> catalog;
  std::optional<std::string> skipped;
};

inline constexpr std::string_view kHappySkipNoSecret = "Happy account: the pairing holds no account secret";
inline constexpr std::string_view kHappySkipServer = "Happy account: the service address is no https URL";

HappyServiceAssembly assembleHappyService(const support::Executor& executor, domain::HostDescriptor descriptor,
                                          HappyServiceAssemblyOptions options);

}  // namespace varn::happy
