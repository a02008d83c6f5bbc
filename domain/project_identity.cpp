/*
 * Reads the text or key out of the project variants and holds the compiled JSON, equality and hash
 * code of the project records. The accessors hand out references and pointers into their argument,
 * except `shortName`, which returns a new string.
 */
#include "domain/project_identity.h"

#include "support/json_hooks_impl.h"
#include "support/path.h"

namespace varn::domain {

std::string shortName(const ProjectIdentity& identity) {
  if (const auto* id = std::get_if<ProjectIdentityProjectID>(&identity)) return id->value;
  return std::string(support::lastPathComponent(std::get<ProjectIdentityLocation>(identity).value));
}

// Works for every case because each has a `value` string; a new case needs one too. The reference
// lives only as long as `identity`, so don't keep it from a temporary.
const std::string& identityText(const ProjectIdentity& identity) {
  return std::visit([](const auto& c) -> const std::string& { return c.value; }, identity);
}

// The pointer leads into `association` and dangles once that is destroyed or assigned another
// value.
const ProjectKey* knownProjectKey(const std::optional<ProjectAssociation>& association) {
  if (!association) return nullptr;
  const auto* known = std::get_if<ProjectAssociationKnown>(&*association);
  return known ? &known->key : nullptr;
}

VARN_DEFINE_FIELDS_JSON(ExecutionTarget)
VARN_DEFINE_VARIANT_JSON(ProjectIdentity)
VARN_DEFINE_FIELDS_JSON(ProjectKey)
VARN_DEFINE_VARIANT_JSON(ProjectAssociation)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(ExecutionTarget)
VARN_DOMAIN_DEFINE_EQUALS(ProjectIdentityProjectID)
VARN_DOMAIN_DEFINE_EQUALS(ProjectIdentityLocation)
VARN_DOMAIN_DEFINE_EQUALS(ProjectKey)
VARN_DOMAIN_DEFINE_EQUALS(ProjectAssociationKnown)
VARN_DOMAIN_DEFINE_EQUALS(ProjectAssociationExplicitNone)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::ExecutionTarget)
VARN_DOMAIN_DEFINE_HASH(varn::domain::ProjectKey)
VARN_DOMAIN_DEFINE_HASH(varn::domain::ProjectIdentityProjectID)
VARN_DOMAIN_DEFINE_HASH(varn::domain::ProjectIdentityLocation)
VARN_DOMAIN_DEFINE_HASH(varn::domain::ProjectAssociationKnown)
VARN_DOMAIN_DEFINE_HASH(varn::domain::ProjectAssociationExplicitNone)
