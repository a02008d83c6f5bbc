#pragma once
// Discovery of the four agent-tool ecosystems: is each tool installed on this
// machine, and does it answer as healthy.
//
// One prober per ecosystem (`EcosystemProbing`) answers an
// `EcosystemProbeResult`; a discoverer (`EcosystemDiscovering`,
// connector/discovery/default_discoverer.h) runs them all and answers one
// `EcosystemStatus` per ecosystem. No prober fails: every trouble becomes
// `undetermined` (with an English diagnostic reason) or `notInstalled` inside
// it. A cancelled caller still gets the cancellation error.
//
// The existence probers here never open a connection:
//   - `KeychainExistenceProber`: a generic-password item with the service and
//     account exists in the keychain (identity/): installed with detail
//     "keychain <service>/<account>", healthy; item not found: not installed;
//     any other keychain status: undetermined, "keychain status <status>". The
//     query runs on the caller's thread and may block for the keyring's round
//     trip.
//   - `SocketExistenceProber`: anything at the path (file, socket, folder):
//     installed with the path as detail, healthy; else not installed.
//   - `HappyAgentSocketProber`: the agent token file and the agent socket both
//     exist: installed, "agent socket", healthy; else not installed.
//
// Thread-safety: probers are immutable values; `probe` may run in several
// tasks at once.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "connector/model/ecosystem.h"
#include "support/task.h"

namespace varn::connector {

struct EcosystemProbeResult {
  struct Installed {
    std::string detail;  // a path, a version or a marker
    bool healthy = false;
    friend bool operator==(const Installed&, const Installed&) = default;
  };
  struct Undetermined {
    std::string reason;
    friend bool operator==(const Undetermined&, const Undetermined&) = default;
  };
  struct NotInstalled {
    friend bool operator==(const NotInstalled&, const NotInstalled&) = default;
  };

  std::variant<Installed, Undetermined, NotInstalled> value{NotInstalled{}};

  static EcosystemProbeResult installed(std::string detail, bool healthy) {
    return {Installed{std::move(detail), healthy}};
  }
  static EcosystemProbeResult undetermined(std::string reason) { return {Undetermined{std::move(reason)}}; }
  static EcosystemProbeResult notInstalled() { return {NotInstalled{}}; }

  const Installed* ifInstalled() const { return std::get_if<Installed>(&value); }
  const Undetermined* ifUndetermined() const { return std::get_if<Undetermined>(&value); }

  friend bool operator==(const EcosystemProbeResult&, const EcosystemProbeResult&) = default;
};

// "installed(detail: D, healthy: H)", "undetermined(reason: R)", "notInstalled":
// for test output and diagnostics.
std::string describe(const EcosystemProbeResult& result);

struct DiscoveryState {
  struct Installed {
    std::string detail;
    friend bool operator==(const Installed&, const Installed&) = default;
  };
  struct NotInstalled {
    friend bool operator==(const NotInstalled&, const NotInstalled&) = default;
  };

  std::variant<Installed, NotInstalled> value{NotInstalled{}};

  static DiscoveryState installed(std::string detail) { return {Installed{std::move(detail)}}; }
  static DiscoveryState notInstalled() { return {NotInstalled{}}; }
  bool isInstalled() const { return std::holds_alternative<Installed>(value); }

  friend bool operator==(const DiscoveryState&, const DiscoveryState&) = default;
};

struct EcosystemStatus {
  Ecosystem eco = Ecosystem::happy;
  DiscoveryState state;
  std::optional<bool> healthy;  // absent when not installed or undecided
  friend bool operator==(const EcosystemStatus&, const EcosystemStatus&) = default;
};

class EcosystemProbing {
 public:
  virtual ~EcosystemProbing() = default;
  virtual support::Task<EcosystemProbeResult> probe() const = 0;
};

class EcosystemDiscovering {
 public:
  virtual ~EcosystemDiscovering() = default;
  virtual support::Task<std::vector<EcosystemStatus>> discover() const = 0;
};

// Each status's ecosystem mapped to whether it is installed. The list holds at
// most one status per ecosystem (a later one would replace an earlier one).
std::map<Ecosystem, bool> capsProjection(const std::vector<EcosystemStatus>& statuses);

// Whether anything is at a path (following a link at it).
using FileExists = std::function<bool(const std::string& path)>;
bool fileSystemEntryExists(const std::string& path);

class KeychainExistenceProber final : public EcosystemProbing {
 public:
  // The keychain status of an existence query for one generic-password item:
  // 0 present, -25300 not found, anything else a failure.
  using Query = std::function<std::int32_t(const std::string& service, const std::string& account)>;

  // `query` defaults to the user's keychain (identity/).
  KeychainExistenceProber(std::string service, std::string account, Query query = nullptr);

  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

  support::Task<EcosystemProbeResult> probe() const override;

 private:
  std::string service_;
  std::string account_;
  Query query_;
};

class SocketExistenceProber final : public EcosystemProbing {
 public:
  explicit SocketExistenceProber(std::string path, FileExists fileExists = fileSystemEntryExists);

  const std::string& path() const { return path_; }

  support::Task<EcosystemProbeResult> probe() const override;

 private:
  std::string path_;
  FileExists fileExists_;
};

class HappyAgentSocketProber final : public EcosystemProbing {
 public:
  // The home folder + "/.happy/agent/token" and "/.happy/agent/h.sock",
  // worked out once.
  static const std::string& defaultTokenPath();
  static const std::string& defaultSocketPath();

  HappyAgentSocketProber(std::string tokenPath, std::string socketPath, FileExists fileExists = fileSystemEntryExists);

  const std::string& tokenPath() const { return tokenPath_; }
  const std::string& socketPath() const { return socketPath_; }

  support::Task<EcosystemProbeResult> probe() const override;

 private:
  std::string tokenPath_;
  std::string socketPath_;
  FileExists fileExists_;
};

}  // namespace varn::connector
