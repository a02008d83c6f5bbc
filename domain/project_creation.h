#pragma once
// Rules about projects on hosts.
//
// `ProjectCreation`: creating a new project directory from a name the user
// types: which names are acceptable, where the directory for a name lies, and
// whether the directory a host returns matches a name; its errors, and the
// receipt for a validation or creation request (a peer listener wire format).
//
// `ProjectNewThreadRules` and `ProjectHostMemory`: starting a new thread in the
// project of an existing conversation: the hosts on which that project's
// directory is known, the host to pick, and which host was last used for a
// project name or directory.
//
// Names, bases and directories come from users and hosts: every rule checks
// them and never touches the file system (paths are resolved as text only).

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/agent_summary.h"
#include "domain/conversation_key.h"
#include "domain/value_semantics.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"
#include "support/url.h"

namespace varn::domain {

namespace ProjectCreation {

// The folder, directly inside the user's home directory, that holds new projects.
inline constexpr std::string_view directoryName = "Projects";
// That folder as shown to the user.
inline constexpr std::string_view location = "~/Projects";
// Most UTF-8 bytes of a project name (a file name).
inline constexpr std::size_t kMaxNameBytes = 255;

// The failures of project creation; thrown as `support::Error`, and written in
// JSON as the raw value.
VARN_ENUM(Failure, invalidName, directoryExists, permissionDenied, locationUnavailable, registrationFailed,
          unavailable, outcomeUnknown)

// A name is acceptable when it is 1 to 255 bytes of UTF-8, does not begin or
// end with white space, is neither "." nor "..", holds none of "/", "\" and
// ":", and holds no control or format character and no line break.
bool isValidName(std::string_view name);

// The absolute path of the directory for `name` directly inside `base`: the
// base's path in standard form (dot segments resolved as text; symbolic links
// are not followed) with the name appended. Throws `Failure::invalidName` for
// an unacceptable name (checked first) or one that would not land directly
// inside the base, and `Failure::locationUnavailable` when the base is not a
// "file" URL with an absolute path (or its path holds a NUL character).
std::string destination(std::string_view name, const support::Url& base);

// Whether `path` is exactly the directory that `destination` would give for
// `name`: a valid name, an absolute path without NUL that is already in
// standard form (no trailing "/", no "." or ".." segments), whose last
// component is the name.
bool isDestination(std::string_view path, std::string_view name);

struct ReceiptValidated {
  static constexpr std::string_view kCaseName = "validated";
  std::string directory;
  template <class Self = ReceiptValidated>
  static auto jsonFields() { return support::FieldTable{support::field("directory", &Self::directory)}; }
};
struct ReceiptCreated {
  static constexpr std::string_view kCaseName = "created";
  std::string directory;
  template <class Self = ReceiptCreated>
  static auto jsonFields() { return support::FieldTable{support::field("directory", &Self::directory)}; }
};
struct ReceiptFailed {
  static constexpr std::string_view kCaseName = "failed";
  Failure failure = Failure::unavailable;
  template <class Self = ReceiptFailed>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::failure)}; }
};

// The answer to a validation or creation request:
// {"validated": {"directory": path}}, {"created": {"directory": path}} or
// {"failed": {"_0": failure}}. Has no equality.
using Receipt = std::variant<ReceiptValidated, ReceiptCreated, ReceiptFailed>;

VARN_DECLARE_JSON(Receipt)

}  // namespace ProjectCreation

// A host that might hold the project.
struct ProjectNewThreadHostRef {
  std::string hostID;
  bool online = false;
  std::string machineID;  // may be empty
  friend bool operator==(const ProjectNewThreadHostRef& a, const ProjectNewThreadHostRef& b);
  template <class Self = ProjectNewThreadHostRef>
  static auto valueFields() {
    return support::FieldTable{support::field("hostID", &Self::hostID),
                               support::field("online", &Self::online),
                               support::field("machineID", &Self::machineID)};
  }
};

// A candidate host for the new thread, with the project's directory there.
struct ProjectNewThreadHost {
  std::string hostID;
  bool online = false;
  std::string machineID;  // never empty
  std::string directory;  // absolute
  friend bool operator==(const ProjectNewThreadHost& a, const ProjectNewThreadHost& b);
  template <class Self = ProjectNewThreadHost>
  static auto valueFields() {
    return support::FieldTable{support::field("hostID", &Self::hostID),
                               support::field("online", &Self::online),
                               support::field("machineID", &Self::machineID),
                               support::field("directory", &Self::directory)};
  }
};

namespace ProjectNewThreadRules {

// At most one candidate per host, in the order of `hosts`: the directory of a
// conversation on that host whose known project matches `wantedName` (a
// project id) or `wantedLocation` (a location), preferring a directory named
// like the project; the machine id from the host ref, else from the project key.
std::vector<ProjectNewThreadHost> candidates(const std::optional<std::string>& wantedName,
                                             const std::optional<std::string>& wantedLocation,
                                             const std::vector<AgentSummary>& agents,
                                             const std::vector<ProjectNewThreadHostRef>& hosts);

// The remembered host when it is online (or when no other host is); else the
// first online candidate of another host; without a remembered host among the
// candidates, the first candidate.
std::optional<ProjectNewThreadHost> choose(const std::vector<ProjectNewThreadHost>& candidates,
                                           const std::optional<std::string>& rememberedHostID);

// The candidate for the project of the conversation `key`, on its own host.
std::optional<ProjectNewThreadHost> currentConversationCandidate(const ConversationKey& key,
                                                                 const std::vector<AgentSummary>& agents,
                                                                 const std::vector<ProjectNewThreadHostRef>& hosts);

}  // namespace ProjectNewThreadRules

// Which host was last used for a project name, a directory or a directory's
// last component. JSON: {"hostByKey": {key: host id, ...}}.
struct ProjectHostMemory {
  TextMap<std::string> hostByKey;

  void record(const std::string& hostID, const std::optional<std::string>& projectName,
              const std::optional<std::string>& directory);
  std::optional<std::string> rememberedHostID(const std::optional<std::string>& name,
                                              const std::optional<std::string>& directory) const;

  friend bool operator==(const ProjectHostMemory& a, const ProjectHostMemory& b);
  template <class Self = ProjectHostMemory>
  static auto jsonFields() { return support::FieldTable{support::field("hostByKey", &Self::hostByKey)}; }
};

VARN_DECLARE_JSON(ProjectHostMemory)

}  // namespace varn::domain
