#pragma once
// The two secrets a user hands the companion (through a phone): the Happy
// account's recovery phrase and an opencode server's password, each in its
// credential store (the keychain, or files of an isolated instance; the
// composition root chooses). The writers keep no state: every call asks the
// store provider for the store afresh. Any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varn::identity {
class CredentialStore;
}

namespace varn::app {

using CredentialStoreProvider = std::function<std::shared_ptr<identity::CredentialStore>()>;

class HappyCredentialWriting {
 public:
  static constexpr std::string_view service = "varn-tolm.connector.happy";
  static constexpr std::string_view account = "happy";

  HappyCredentialWriting() = default;
  explicit HappyCredentialWriting(CredentialStoreProvider store) : store_(std::move(store)) {}

  // A phrase is stored; false when none is or the store cannot be read.
  bool isSeeded() const;
  // False without writing when `phrase` is no recovery phrase; otherwise
  // stores the phrase's text and answers true. Throws the store's error.
  bool save(std::string_view phrase) const;
  // Removes the stored phrase; throws the store's error (nothing stored is
  // no error).
  void remove() const;

 private:
  CredentialStoreProvider store_;
};

class OpenCodeCredentialWriting {
 public:
  static constexpr std::string_view service = "varn-tolm.connector.opencode";
  static constexpr std::string_view account = "opencode";

  OpenCodeCredentialWriting() = default;
  explicit OpenCodeCredentialWriting(CredentialStoreProvider store) : store_(std::move(store)) {}

  bool isSeeded() const;
  // None when nothing is stored, the store fails or the bytes are no UTF-8.
  std::optional<std::string> storedPassword() const;
  // Throws the store's error.
  void save(std::string_view password) const;
  void remove() const;

 private:
  CredentialStoreProvider store_;
};

}  // namespace varn::app
