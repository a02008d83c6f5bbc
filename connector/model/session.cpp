/*
 * Implements the key types, which overwrite their bytes before letting them go, and the session
 * steps that need more than a line. Session::establish turns a hello and the engine's allowances
 * into a new session; noteDecryptFailure and claimBudgetSync then change that session's counters
 * and flags. They do no locking of their own and rely on the caller holding the engine lock.
 */
#include "connector/model/session.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>  // explicit_bzero
#include <ostream>

namespace varn::connector {

SessionKey& SessionKey::operator=(const SessionKey& other) {
  if (this != &other) {
    // The old bytes go first, since assigning a 16-byte key over a 32-byte one could leave the
    // last 16 in the buffer.
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

SessionKey& SessionKey::operator=(SessionKey&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SessionKey::~SessionKey() { wipe(); }

void SessionKey::wipe() noexcept {
  // Zeroes the bytes but keeps the length, so the caller must replace or destroy them next.
  // OPENSSL_cleanse is not optimised away as a plain memset may be.
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

SessionKeyCopy::SessionKeyCopy(const SessionKey& key) {
  const support::ByteView bytes = key.bytes();
  if (bytes.size() > inPlace_.size()) {
    // The larger key is wiped by SessionKey's own destructor; inPlace_ stays zero.
    larger_ = key;
    return;
  }
  std::copy(bytes.begin(), bytes.end(), inPlace_.begin());
  size_ = bytes.size();
}

SessionKeyCopy::~SessionKeyCopy() { explicit_bzero(inPlace_.data(), inPlace_.size()); }

support::ByteView SessionKeyCopy::bytes() const {
  return larger_ ? larger_->bytes() : support::ByteView(inPlace_.data(), size_);
}

bool operator==(const SessionKey& a, const SessionKey& b) {
  return a.bytes_.size() == b.bytes_.size() &&
         (a.bytes_.empty() || CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), a.bytes_.size()) == 0);
}

std::ostream& operator<<(std::ostream& out, const SessionKey& key) {
  return out << "SessionKey(" << key.bytes_.size() << " bytes, <redacted>)";
}

Session Session::establish(SessionHello hello, const SessionAllowances& allowances) {
  Session session;
  session.generation = support::Uuid::random();
  session.connID = hello.connID;
  session.deviceID = std::move(hello.deviceID);
  session.key = std::move(hello.key);
  session.establishedAt = hello.establishedAt;
  session.agentModelKey = std::move(hello.agentModelKey);
  session.agentModelBudgetSync = hello.agentModelBudgetSync;
  session.projectReads = hello.projectReads;
  session.agentModelReady = hello.projectReads && hello.agentModelReady;
  session.agentModelReadV2 = hello.projectReads && hello.agentModelReadV2;
  session.creationOptionsFreshness = std::move(hello.creationOptionsFreshness);
  if (allowances.providerStatusRouteEnabled && hello.providerStatus == negotiatedYes) {
    session.providerStatus = std::string(negotiatedYes);
  }
  // Reads the negotiated value, not the declared one, so it has to follow the block above. The git
  // notice below works the same way.
  session.providerNotice = session.providerStatus.has_value() && hello.providerNotice;
  if (allowances.acceptsGitFactsForce && hello.gitFactsForce == negotiatedYes) {
    session.gitFactsForce = std::string(negotiatedYes);
  }
  session.gitNotice = session.gitFactsForce.has_value() && hello.gitNotice;
  session.directoryNotice = hello.directoryNotice;
  session.paseoPlanMode = hello.paseoPlanMode;
  session.readBudget = hello.readBudget;
  session.helloAttempt = hello.helloAttempt;
  session.legGeneration = hello.legGeneration;
  return session;
}

bool Session::noteDecryptFailure() {
  // Failures one and two return false, the third returns true, and so does the sixth if no success
  // intervenes.
  if (++consecutiveDecryptFailures < decryptFailuresForFeedback) return false;
  consecutiveDecryptFailures = 0;
  return true;
}

bool Session::claimBudgetSync() {
  if (!agentModelBudgetSync || agentModelBudgetRequested) return false;
  agentModelBudgetRequested = true;
  return true;
}

bool operator==(const Session& a, const Session& b) = default;
bool operator==(const SessionSummary& a, const SessionSummary& b) = default;

}  // namespace varn::connector
