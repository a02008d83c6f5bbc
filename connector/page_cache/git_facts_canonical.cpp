/*
 * Turns git facts into a JSON object, the object into text and the text into a SHA-256 digest,
 * each step calling the one before. Whatever enters the object enters the fingerprint, so adding,
 * renaming or dropping a field makes unchanged facts compare as changed against a fingerprint
 * taken earlier.
 */
#include "connector/page_cache/git_facts_canonical.h"
#include "support/json_library.h"

#include "crypto/key_agreement.h"
#include "support/bytes.h"

namespace varn::connector {

namespace {

// Keeps unknown apart from false: an occupied flag going from absent to false turns null into
// false and changes the fingerprint.
support::Json optionalJson(const std::optional<bool>& value) { return value ? support::Json(*value) : nullptr; }

}  // namespace

support::Json gitFactsCanonical(const git::GitFactsFacts& facts) {
  support::Json out = support::Json::object();
  if (const auto* gitCase = std::get_if<git::GitFactsCases::Git>(&facts)) {
    out["case"] = "git";
    out["currentBranch"] = gitCase->currentBranch ? support::Json(*gitCase->currentBranch) : nullptr;
    out["truncated"] = gitCase->truncated;
    out["undecodableLineCount"] = gitCase->undecodableLineCount;
    support::Json branches = support::Json::array();
    for (const auto& branch : gitCase->branches) {
      branches.push_back(support::Json{{"fullName", branch.fullName},
                                       {"shortName", branch.shortName},
                                       {"occupied", optionalJson(branch.occupied)},
                                       {"isDefault", optionalJson(branch.isDefault)}});
    }
    out["branches"] = std::move(branches);
  } else if (const auto* unavailable = std::get_if<git::GitFactsCases::Unavailable>(&facts)) {
    out["case"] = "unavailable";
    out["reason"] = unavailable->reason;
  } else {
    // Carries no other field, so all facts that land here share one fingerprint.
    out["case"] = "notGit";
  }
  return out;
}

std::string gitFactsCanonicalText(const git::GitFactsFacts& facts) {
  return support::writeJson(gitFactsCanonical(facts));
}

std::string gitFactsFingerprint(const git::GitFactsFacts& facts) {
  return support::toString(crypto::sha256(support::asBytes(gitFactsCanonicalText(facts))));
}

}  // namespace varn::connector
