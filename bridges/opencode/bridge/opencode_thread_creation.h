#pragma once
// Thread creation on an opencode host: a thread is a session, created in the
// chosen project directory with the placeholder title "varn-creation-" and
// the operation id. Later questions about an operation (its status, a
// lookup, a cancel) list the server's sessions and find the session with
// exactly that title again, or the session id the caller holds. Nothing about
// operations is kept here.
//
// The directory is the selection's project id; only a directory that
// `admitDirectory` admits is used (by default one the server itself offers
// through `creationDirectories()`), so a device cannot have a session opened
// anywhere else on this machine. Neither the file system's root, the user's
// home folder itself nor a folder above it (such as /home) is ever a project
// directory, whatever the server offers (a fresh server offers "/"): the
// catalog lists them as the server does, a creation there is refused
// (`invalidSelection`).
//
// Thread-safety: every member may be called from any task at once.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/opencode/wire/opencode_records.h"
#include "domain/host_sources.h"

namespace varn::opencode {

class OpenCodeConnection;

class OpenCodeThreadCreation final : public domain::ThreadCreationSource {
 public:
  static constexpr std::string_view operationTitlePrefix = "varn-creation-";
  static std::string operationTitle(std::string_view operationID);

  struct Functions {
    std::function<support::Task<OCSession>(std::string directory, std::string title, std::optional<std::string> agent)>
        createSession;
    std::function<support::Task<std::vector<OCSession>>()> listSessions;
    std::function<support::Task<void>(std::string sessionID)> deleteSession;
    // Whether a new session may be opened in this directory.
    std::function<support::Task<bool>(std::string directory)> admitDirectory;
  };

  OpenCodeThreadCreation(std::string hostID, Functions functions);
  // Bound to `connection`'s operations; directories admitted when the server
  // offers them.
  static std::shared_ptr<OpenCodeThreadCreation> over(const std::shared_ptr<OpenCodeConnection>& connection);

  std::optional<std::string> outgoingAgent() const;
  void setOutgoingAgent(std::optional<std::string> agent);

  support::Task<domain::HostCreationResult> create(std::string operationID, domain::ThreadSelection selection,
                                                   std::optional<std::string> agent);

  support::Task<domain::HostCreationResult> create(std::string operationID, domain::ThreadSelection selection) override;
  support::Task<domain::HostCreationResult> lookup(std::string operationID, std::optional<std::string> remoteID) override;
  support::Task<domain::HostCreationCancellationResult> cancel(std::string operationID,
                                                               std::optional<std::string> remoteID) override;
  support::Task<domain::HostCreationResult> resumePartial(std::string operationID, std::string resourceID,
                                                          domain::ThreadSelection selection) override;

  const std::string& hostID() const { return hostID_; }

 private:
  mutable std::mutex outgoingAgentLock_;
  std::optional<std::string> storedOutgoingAgent_;
  const std::string hostID_;
  const Functions functions_;
};

// What the application's creation sourcing reports for an opencode host.
struct OpenCodeCatalog {
  std::string machineID = "opencode-server";
  std::string name = "OpenCode";
  bool online = false;
  std::vector<std::string> directories;
};
support::Task<OpenCodeCatalog> openCodeCatalog(std::shared_ptr<OpenCodeConnection> connection);

}  // namespace varn::opencode
