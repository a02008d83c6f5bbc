#pragma once
// Secrets as files: one file per host id, `directory`/<file name>.secret,
// holding the secret's bytes exactly and nothing else.
//
// File names: `sanitized(hostID)`, an injective encoding, so two host ids
// never share a file. Letters, combining marks and numbers of any script, ".",
// "_" and "-" pass unchanged; every other byte ("/", ":", space, "%" itself,
// invalid UTF-8) is written "%XX" with upper-case hex digits. A host id whose
// file name begins with "." (the empty host id's file is ".secret") is stored
// and loaded normally but, being hidden, never listed.
//
// Writes: the directory and its missing parents are created with mode 0700
// (existing ones are left as they are); the secret goes to a hidden temporary
// file in the directory, created with mode 0600 before any byte is written,
// flushed to disk and renamed over the target: a reader gets the whole old
// secret or the whole new one, and a failed save leaves the old secret and
// no temporary file behind. Concurrent saves of one host id are safe: the
// last rename wins. A save holds a lock on its temporary file until the
// rename; a save that was killed leaves an unlocked one, a full copy of its
// secret, and every `save` and `remove` deletes such abandoned temporaries
// of the directory (whichever process or store left them).
//
// Reads: `load` reads only a regular file. A symbolic link at the name fails
// with ELOOP, a directory with EISDIR, anything else that is no regular file
// (a FIFO, a device) with EINVAL, all without waiting on the file.
//
// The store holds no state: two stores on one directory see the same secrets.
// Any thread may call. Failures are `std::filesystem::filesystem_error` with
// the system's error code, passed up unchanged; a secret over
// `kMaxSecretBytes` is refused on save and on load (EFBIG).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "identity/credential_store.h"

namespace varn::identity {

class FileCredentialStore final : public ExclusiveCredentialStore {
 public:
  // Secrets are small (keys, tokens, identity records); larger files are not
  // this store's.
  static constexpr std::size_t kMaxSecretBytes = std::size_t{1} << 20;

  // Touches no file.
  explicit FileCredentialStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

  const std::filesystem::path& directory() const { return directory_; }

  // The file name of a host id, without the ".secret" extension.
  static std::string sanitized(std::string_view hostID);

  void save(std::string_view hostID, ByteView secret) override;
  // Adds the file unless one is there (written in full and linked into
  // place, so a reader and a second adder never see a part).
  bool saveIfAbsent(std::string_view hostID, ByteView secret) override;
  std::optional<Bytes> load(std::string_view hostID) override;
  void remove(std::string_view hostID) override;

  // The host ids of the regular, non-hidden "*.secret" files of the directory
  // (one level, symbolic links not followed) that begin with `prefix`
  // (character by character, canonically equivalent texts counting as equal),
  // with each file's creation date when the file system records one.
  // Unsorted; empty when the directory does not exist. Files whose names this
  // store cannot have written are passed over.
  std::vector<AccountCreationDate> accountCreationDates(std::string_view prefix) override;

  // The host id whose file name (without extension) is `fileName`, or no
  // value when `sanitized` gives no such name.
  static std::optional<std::string> hostIDFromFileName(std::string_view fileName);

 private:
  std::filesystem::path secretPath(std::string_view hostID) const;
  // Writes `secret` beside its place and moves it there: over an existing
  // secret when `replace`, else only where none is (false then).
  bool place(std::string_view hostID, ByteView secret, bool replace);

  std::filesystem::path directory_;
};

}  // namespace varn::identity
