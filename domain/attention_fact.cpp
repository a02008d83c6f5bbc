/*
 * Derives the kind and message of an attention target, checks a fact for inner consistency and
 * decides how an incoming fact relates to a stored one. The kind follows from which alternative
 * the target holds, and isWellFormed compares it with the kind in the source id.
 * attentionSuccession looks at neither the ids nor the result of isWellFormed, so pairing two
 * facts of the same source is up to its caller.
 */
#include "domain/attention_fact.h"

#include "support/json_hooks_impl.h"
#include "support/visit.h"

namespace varn::domain {

std::optional<AttentionMessageTarget> targetMessage(const AttentionTarget& target) {
  // The generic lambda needs a message member in each alternative; adding one without it fails to
  // compile.
  return std::visit([](const auto& c) -> std::optional<AttentionMessageTarget> { return c.message; }, target);
}

AttentionKind targetKind(const AttentionTarget& target) {
  // There is no catch-all, so a new alternative does not compile until it is given a kind here.
  return std::visit(support::Overloaded{
                        [](const AttentionTargetReply&) { return AttentionKind::completed; },
                        [](const AttentionTargetQuestion&) { return AttentionKind::awaitingReply; },
                        [](const AttentionTargetPermission&) { return AttentionKind::approval; },
                        [](const AttentionTargetFailure&) { return AttentionKind::failure; },
                    },
                    target);
}

bool AttentionFact::isWellFormed() const {
  const auto& id = source.id;
  if (targetKind(target) != id.kind) return false;
  if (id.key.hostID.empty() || id.key.agentID.empty() || id.objectID.empty() || id.generation.empty()) return false;
  // A version value of 0 is valid; only negative ones are refused.
  if (source.version.scope.empty() || source.version.value < 0) return false;
  // A fact read from history cannot claim to be a new occurrence.
  return !(origin == AttentionFactOrigin::history && isNewOccurrence);
}

AttentionSuccession attentionSuccession(const AttentionFact& stored, const AttentionFact& incoming) {
  const auto& was = stored.source.version;
  const auto& now = incoming.source.version;
  // Values are comparable only within one scope, so this must come before the numeric tests.
  if (!textEquals(was.scope, now.scope)) return AttentionSuccession::versionConflict;
  if (now.value < was.value) return AttentionSuccession::stale;
  if (now.value > was.value) return AttentionSuccession::replaces;
  // Reached only with equal values. With 7 stored, an incoming 6 is stale and 8 replaces; another
  // 7 is a duplicate if target, resolution and event time agree, and a conflict otherwise. Origin
  // and isNewOccurrence are not compared, so the same fact arriving by another route still counts
  // as a duplicate.
  const bool same = valueEquals(incoming.target, stored.target) &&
                    valueEquals(incoming.resolution, stored.resolution) && incoming.eventAt == stored.eventAt;
  return same ? AttentionSuccession::duplicate : AttentionSuccession::versionConflict;
}

VARN_DEFINE_FIELDS_JSON(AttentionSourceID)
VARN_DEFINE_FIELDS_JSON(AttentionSourceReference)
VARN_DEFINE_FIELDS_JSON(AttentionMessageTarget)
VARN_DEFINE_VARIANT_JSON(AttentionTarget)
VARN_DEFINE_VARIANT_JSON(AttentionResolution)
VARN_DEFINE_FIELDS_JSON(AttentionFact)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(AttentionSourceReference)
VARN_DOMAIN_DEFINE_EQUALS(AttentionTargetQuestion)
VARN_DOMAIN_DEFINE_EQUALS(AttentionTargetPermission)
VARN_DOMAIN_DEFINE_EQUALS(AttentionResolutionAnswered)
VARN_DOMAIN_DEFINE_EQUALS(AttentionSourceID)
VARN_DOMAIN_DEFINE_EQUALS(AttentionMessageTarget)
VARN_DOMAIN_DEFINE_EQUALS(AttentionTargetReply)
VARN_DOMAIN_DEFINE_EQUALS(AttentionTargetFailure)
VARN_DOMAIN_DEFINE_RECORD(AttentionFact)
VARN_DOMAIN_DEFINE_EQUALS(AttentionFact)

}  // namespace varn::domain

// These stand after the namespace has closed, so each type is named in full.
VARN_DOMAIN_DEFINE_HASH(varn::domain::AttentionSourceID)
VARN_DOMAIN_DEFINE_HASH(varn::domain::AttentionSourceReference)
VARN_DOMAIN_DEFINE_HASH(varn::domain::AttentionMessageTarget)
VARN_DOMAIN_DEFINE_HASH(varn::domain::AttentionTargetReply)
VARN_DOMAIN_DEFINE_HASH(varn::domain::AttentionTargetQuestion)
VARN_DOMAIN_DEFINE_HASH(varn::domain::AttentionTargetPermission)
VARN_DOMAIN_DEFINE_HASH(varn::domain::AttentionTargetFailure)
VARN_DOMAIN_DEFINE_HASH(varn::domain::AttentionResolutionAnswered)
VARN_DOMAIN_DEFINE_HASH(varn::domain::AttentionResolutionPermissionHandled)
VARN_DOMAIN_DEFINE_HASH(varn::domain::AttentionResolutionPermissionExpired)
VARN_DOMAIN_DEFINE_HASH(varn::domain::AttentionResolutionRecovered)
