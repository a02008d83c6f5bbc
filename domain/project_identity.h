#pragma once
// A thread's project and the place its agent runs.
//
// - `ExecutionTarget`: a host and one machine (or agent service) of it.
// - `ProjectIdentity`: a project by the agent tool's id, or by a directory path.
// - `ProjectKey`: one project on one machine of one host, with its root
//   directory when known.
// - `ProjectAssociation`: a thread's project (`known`), or the explicit
//   statement that it has none on a given machine (`explicitNone`). An agent
//   summary without an association has not been placed at all.
//
// Values are stored exactly as given: no trimming, no path normalisation, a
// trailing "/" kept. Equality and hashing cover every field (texts compare
// canonically). The JSON forms are also the thread store's stored format.

#include <optional>
#include <string>
#include <variant>

#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

struct ExecutionTarget {
  std::string hostID;
  std::string machineID;

  friend bool operator==(const ExecutionTarget& a, const ExecutionTarget& b);
  template <class Self = ExecutionTarget>
  static auto jsonFields() {
    return support::FieldTable{support::field("hostID", &Self::hostID),
                               support::field("machineID", &Self::machineID)};
  }
};

struct ProjectIdentityProjectID {
  static constexpr std::string_view kCaseName = "projectID";
  std::string value;
  friend bool operator==(const ProjectIdentityProjectID& a, const ProjectIdentityProjectID& b);
  template <class Self = ProjectIdentityProjectID>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::value)}; }
};

struct ProjectIdentityLocation {
  static constexpr std::string_view kCaseName = "location";
  std::string value;
  friend bool operator==(const ProjectIdentityLocation& a, const ProjectIdentityLocation& b);
  template <class Self = ProjectIdentityLocation>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::value)}; }
};

// {"projectID": {"_0": id}} or {"location": {"_0": path}}.
using ProjectIdentity = std::variant<ProjectIdentityProjectID, ProjectIdentityLocation>;

// For display: a project id unchanged; a location's last path component
// ("/Users/dev/app/" gives "app", "/" gives "/"; a relative path gives its
// last component, the empty path gives "").
std::string shortName(const ProjectIdentity& identity);

// The payload text of either case.
const std::string& identityText(const ProjectIdentity& identity);

struct ProjectKey {
  std::string hostID;
  std::string machineID;
  ProjectIdentity identity;
  std::optional<std::string> rootDirectory;

  friend bool operator==(const ProjectKey& a, const ProjectKey& b);
  template <class S = ProjectKey>
  static auto jsonFields() {
    return support::FieldTable{support::field("hostID", &S::hostID), support::field("machineID", &S::machineID),
                               support::field("identity", &S::identity),
                               support::field("rootDirectory", &S::rootDirectory)};
  }
};

struct ProjectAssociationKnown {
  static constexpr std::string_view kCaseName = "known";
  ProjectKey key;
  friend bool operator==(const ProjectAssociationKnown& a, const ProjectAssociationKnown& b);
  template <class Self = ProjectAssociationKnown>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::key)}; }
};

struct ProjectAssociationExplicitNone {
  static constexpr std::string_view kCaseName = "explicitNone";
  ExecutionTarget target;
  friend bool operator==(const ProjectAssociationExplicitNone& a, const ProjectAssociationExplicitNone& b);
  template <class Self = ProjectAssociationExplicitNone>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::target)}; }
};

// {"known": {"_0": key}} or {"explicitNone": {"_0": target}}.
using ProjectAssociation = std::variant<ProjectAssociationKnown, ProjectAssociationExplicitNone>;

// The project key of a `known` association, else null.
const ProjectKey* knownProjectKey(const std::optional<ProjectAssociation>& association);

VARN_DECLARE_JSON(ExecutionTarget)
VARN_DECLARE_JSON(ProjectIdentity)
VARN_DECLARE_JSON(ProjectKey)
VARN_DECLARE_JSON(ProjectAssociation)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::ExecutionTarget)
VARN_DOMAIN_HASH(varn::domain::ProjectKey)
VARN_DOMAIN_HASH(varn::domain::ProjectIdentityProjectID)
VARN_DOMAIN_HASH(varn::domain::ProjectIdentityLocation)
VARN_DOMAIN_HASH(varn::domain::ProjectAssociationKnown)
VARN_DOMAIN_HASH(varn::domain::ProjectAssociationExplicitNone)
