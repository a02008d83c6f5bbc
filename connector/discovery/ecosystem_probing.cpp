#include "connector/discovery/ecosystem_probing.h"

#include <sys/stat.h>

#include "identity/identity_error.h"
#include "identity/keychain_credential_store.h"
#include "support/path.h"

namespace varn::connector {

std::string describe(const EcosystemProbeResult& result) {
  if (const auto* installed = result.ifInstalled()) {
    return "installed(detail: " + installed->detail + ", healthy: " + (installed->healthy ? "true" : "false") + ")";
  }
  if (const auto* undetermined = result.ifUndetermined()) return "undetermined(reason: " + undetermined->reason + ")";
  return "notInstalled";
}

std::map<Ecosystem, bool> capsProjection(const std::vector<EcosystemStatus>& statuses) {
  std::map<Ecosystem, bool> caps;
  for (const auto& status : statuses) caps[status.eco] = status.state.isInstalled();
  return caps;
}

bool fileSystemEntryExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

KeychainExistenceProber::KeychainExistenceProber(std::string service, std::string account, Query query)
    : service_(std::move(service)), account_(std::move(account)), query_(std::move(query)) {
  if (!query_) {
    query_ = [](const std::string& service, const std::string& account) {
      return identity::KeychainCredentialStore(service).itemStatus(account);
    };
  }
}

support::Task<EcosystemProbeResult> KeychainExistenceProber::probe() const {
  const std::int32_t status = query_(service_, account_);
  if (status == identity::keychain_status::success) {
    co_return EcosystemProbeResult::installed("keychain " + service_ + "/" + account_, true);
  }
  if (status == identity::keychain_status::itemNotFound) co_return EcosystemProbeResult::notInstalled();
  co_return EcosystemProbeResult::undetermined("keychain status " + std::to_string(status));
}

SocketExistenceProber::SocketExistenceProber(std::string path, FileExists fileExists)
    : path_(std::move(path)), fileExists_(std::move(fileExists)) {}

support::Task<EcosystemProbeResult> SocketExistenceProber::probe() const {
  if (fileExists_(path_)) co_return EcosystemProbeResult::installed(path_, true);
  co_return EcosystemProbeResult::notInstalled();
}

const std::string& HappyAgentSocketProber::defaultTokenPath() {
  static const std::string path = support::homeDirectory() + "/.happy/agent/token";
  return path;
}

const std::string& HappyAgentSocketProber::defaultSocketPath() {
  static const std::string path = support::homeDirectory() + "/.happy/agent/h.sock";
  return path;
}

HappyAgentSocketProber::HappyAgentSocketProber(std::string tokenPath, std::string socketPath, FileExists fileExists)
    : tokenPath_(std::move(tokenPath)), socketPath_(std::move(socketPath)), fileExists_(std::move(fileExists)) {}

support::Task<EcosystemProbeResult> HappyAgentSocketProber::probe() const {
  if (fileExists_(tokenPath_) && fileExists_(socketPath_)) {
    co_return EcosystemProbeResult::installed("agent socket", true);
  }
  co_return EcosystemProbeResult::notInstalled();
}

}  // namespace varn::connector
