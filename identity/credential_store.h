#pragma once
// Small-secret stores (key material, identity records, tokens, passwords),
// keyed by a text: the host id.
//
// Three stores implement `CredentialStore`: the keychain (the Secret Service),
// one file per secret in a directory, and memory. A store is blind to what
// it holds; the caller picks the store, its service or directory, and the
// host ids. Secrets are bytes and are never logged or printed.
//
// Failures are thrown; each store says which. A missing secret is never a
// failure: `load` gives no value and `remove` does nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.h"
#include "support/date.h"

namespace varn::identity {

using support::Bytes;
using support::ByteView;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Stores `secret` under `hostID`, replacing any earlier one.
  virtual void save(std::string_view hostID, ByteView secret) = 0;
  // The secret stored under `hostID`, or no value.
  virtual std::optional<Bytes> load(std::string_view hostID) = 0;
  // Removes the secret of `hostID`; nothing to remove is no failure.
  virtual void remove(std::string_view hostID) = 0;
};

struct AccountCreationDate {
  std::string name;
  std::optional<support::Date> createdAt;
  friend bool operator==(const AccountCreationDate&, const AccountCreationDate&) = default;
};

class ListableCredentialStore : public CredentialStore {
 public:
  // Every stored name that begins with `prefix` (the empty prefix matches
  // all), with its creation date when the store knows it. Unsorted.
  virtual std::vector<AccountCreationDate> accountCreationDates(std::string_view prefix) = 0;
};

// A store that can add a secret only where none is stored yet, as one step
// for the writers it knows of (two first starts must settle on one record).
class ExclusiveCredentialStore : public ListableCredentialStore {
 public:
  // True when added; false, the stored secret untouched, when one was there.
  virtual bool saveIfAbsent(std::string_view hostID, ByteView secret) = 0;
};

}  // namespace varn::identity
