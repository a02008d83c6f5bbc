#pragma once
// The canonical form of git facts: a dictionary whose compact JSON with
// sorted keys is hashed into the facts fingerprint that decides whether a
// path's facts changed since its last change notice. Absent optionals are
// written as null, never left out; the branch order is part of the form.
//
//   {"branches":[{"fullName":"refs/heads/main","isDefault":true,"occupied":null,"shortName":"main"}],
//    "case":"git","currentBranch":"main","truncated":false,"undecodableLineCount":0}

#include <string>

#include "git/git_facts.h"
#include "support/json_fwd.h"

namespace varn::connector {

support::Json gitFactsCanonical(const git::GitFactsFacts& facts);
// The compact sorted-keys text of the canonical form.
std::string gitFactsCanonicalText(const git::GitFactsFacts& facts);
// The 32-byte SHA-256 of the canonical text (as raw bytes in a string).
std::string gitFactsFingerprint(const git::GitFactsFacts& facts);

}  // namespace varn::connector
