/*
 * Checks a pairing descriptor and the service addresses, then builds the bridge and the two
 * objects that lean on it. Both checks come before anything is made, so a refused account leaves
 * no session or bridge behind. After that the order is fixed: HTTP session and options, project
 * resolver, bridge, then the creation source and catalog, which need the finished bridge. One
 * clock from the options reaches the session, the socket, the bridge and the worktree catalog, so
 * a test clock drives them together.
 */
#include "bridges/happy/bridge/happy_assembly.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "bridges/happy/bridge/happy_bridge.h"
#include "net/https_session.h"
#include "support/base64.h"

namespace varn::happy {

namespace {

constexpr std::size_t kAccountSecretBytes = 32;

// Gives nothing for a payload of another kind, for text that is not Base64, and for a decoded
// length other than 32, so the caller has one case to refuse.
std::optional<support::Bytes> accountSecret(const domain::HostDescriptor& descriptor) {
  const auto* happy = std::get_if<domain::pairing::HappySecret>(&descriptor.payload.value);
  if (happy == nullptr) return std::nullopt;
  std::optional<support::Bytes> secret = support::base64Decode(happy->secret);
  if (!secret || secret->size() != kAccountSecretBytes) return std::nullopt;
  return secret;
}

bool isHTTPSURL(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  return url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme;
}

HappyServiceAssembly skipped(std::string_view why) {
  HappyServiceAssembly assembly;
  assembly.skipped = std::string(why);
  return assembly;
}

}  // namespace

HappyServiceAssembly assembleHappyService(const support::Executor& executor, domain::HostDescriptor descriptor,
                                          HappyServiceAssemblyOptions options) {
  std::optional<support::Bytes> secret = accountSecret(descriptor);
  if (!secret) return skipped(kHappySkipNoSecret);
  if (!isHTTPSURL(options.server) || (options.updatesServer && !isHTTPSURL(*options.updatesServer))) {
    return skipped(kHappySkipServer);
  }

  net::HTTPSessionConfiguration configuration;
  configuration.trust = options.trust;
  configuration.clock = options.clock;
  auto session = net::HTTPSession::make(executor, std::move(configuration));

  HappyBridge::Options bridgeOptions;
  bridgeOptions.socket = HappySocketOptions{options.trust, options.clock};
  bridgeOptions.clock = options.clock;
  bridgeOptions.home = std::move(options.home);

  // The resolver is made before the bridge it asks, so it holds a slot the
  // bridge is put into; weakly, as the bridge owns the resolver.
  auto self = std::make_shared<std::weak_ptr<HappyBridge>>();
  // Until the slot is filled, and again once the bridge is gone, the lock fails and no project
  // resolves. A match is by exact text against the current directories.
  auto resolver = [self](const std::string& projectID) -> std::optional<std::string> {
    const std::shared_ptr<HappyBridge> bridge = self->lock();
    if (!bridge) return std::nullopt;
    const std::vector<std::string> directories = bridge->projectDirectories();
    if (std::find(directories.begin(), directories.end(), projectID) == directories.end()) return std::nullopt;
    return projectID;
  };

  HappyServiceAssembly assembly;
  // The strings are moved out of `options` here, but its clock was copied above and is read again
  // below.
  assembly.bridge = HappyBridge::makeWithSecret(executor, std::move(descriptor), std::move(options.server),
                                                std::move(*secret), std::move(options.storedToken),
                                                std::move(options.updatesServer), std::move(session),
                                                std::move(resolver), std::move(bridgeOptions));
  *self = assembly.bridge;
  // The creation source keeps its bridge alive, as the machine RPC it calls is the bridge's.
  assembly.creation = std::shared_ptr<HappyThreadCreation>(assembly.bridge, &assembly.bridge->threadCreation());
  const std::shared_ptr<support::Clock> clock = options.clock ? options.clock : support::systemClock();
  auto worktrees = HappyWorktreeCatalogSource::make(HappyWorktreeCatalogSource::kDefaultTTL, [clock] { return clock->now(); });
  assembly.catalog.emplace(assembly.bridge, std::move(worktrees));
  return assembly;
}

}  // namespace varn::happy
