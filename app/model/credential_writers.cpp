/*
 * Stores, reads and removes two secrets, with opposite rules for failure. Reading treats a missing
 * provider, a missing store and an exception alike as nothing stored, while writing and removing
 * let the error reach the caller, so a lost write cannot pass for a success.
 */
#include "app/model/credential_writers.h"

#include "identity/credential_store.h"
#include "identity/recovery_phrase.h"
#include "support/utf8.h"

namespace varn::app {

namespace {

bool holdsSecret(const CredentialStoreProvider& provider, std::string_view account) {
  if (!provider) return false;
  try {
    auto store = provider();
    return store && store->load(account).has_value();
  } catch (...) {
    return false;  // a store that cannot be read holds no secret to offer
  }
}

std::shared_ptr<identity::CredentialStore> requireStore(const CredentialStoreProvider& provider) {
  auto store = provider ? provider() : nullptr;
  if (!store) throw std::runtime_error("no credential store");
  return store;
}

}  // namespace

bool HappyCredentialWriting::isSeeded() const { return holdsSecret(store_, account); }

bool HappyCredentialWriting::save(std::string_view phrase) const {
  // Parsing serves only as a check and comes before the store is asked for, so a bad phrase gives
  // false even where no store exists.
  if (!identity::RecoveryPhrase::parse(phrase)) return false;
  requireStore(store_)->save(account, support::asBytes(phrase));
  return true;
}

void HappyCredentialWriting::remove() const { requireStore(store_)->remove(account); }

// Tests presence only: stored bytes that are not UTF-8 count as seeded here, while storedPassword
// answers none for them.
bool OpenCodeCredentialWriting::isSeeded() const { return holdsSecret(store_, account); }

std::optional<std::string> OpenCodeCredentialWriting::storedPassword() const {
  if (!store_) return std::nullopt;
  try {
    auto store = store_();
    if (!store) return std::nullopt;
    auto bytes = store->load(account);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!support::isValidUtf8(text)) return std::nullopt;
    return text;
  } catch (...) {
    return std::nullopt;  // a store that cannot be read holds no password to offer
  }
}

void OpenCodeCredentialWriting::save(std::string_view password) const {
  requireStore(store_)->save(account, support::asBytes(password));
}

void OpenCodeCredentialWriting::remove() const { requireStore(store_)->remove(account); }

}  // namespace varn::app
