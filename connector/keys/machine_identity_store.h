#pragma once
// The machine manifest: the stable id by which the product's services know
// this computer, in a small JSON file (by default ~/.varntolm/machine.json,
// or the path in $VARN_KIV_MACHINE_MANIFEST) beside a lock file,
// "machine.lock", through which every process that may create the manifest
// takes turns. Other programs of the product create and read it too, so its
// form is fixed byte for byte:
//
//   {"createdAt":"2026-01-02T03:04:05Z","machineID":"<lower-case uuid>","schemaVersion":1}
//
// keys sorted, no white space, the date in whole UTC seconds with "Z"; read as
// any ISO 8601 date-time. The id is a canonical lower-case UUID and never the
// all-zero one. The first valid manifest written wins and is never replaced;
// an existing file that is unreadable or invalid is never overwritten.
//
// `withLock` holds an exclusive flock on "machine.lock" (created empty, 0600,
// never deleted) for the length of its body, waiting as long as another
// holder keeps it; `createLocked` inside it makes reading and
// creating-if-absent one step across processes. `load` takes no lock: the
// manifest is replaced atomically. The store holds only its path: any thread.
//
// Failures are `support::Error` with a `MachineIdentityError` code;
// `unsupportedSchema` carries the version found in its detail text and in
// `MachineIdentityFailure::version`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/date.h"
#include "support/enum_names.h"
#include "support/error.h"

namespace varn::connector {

VARN_ENUM(MachineIdentityError, unsupportedSchema, invalidManifest, lockFailed, readFailed, writeFailed)

class MachineIdentityFailure : public support::Error {
 public:
  explicit MachineIdentityFailure(MachineIdentityError code, std::optional<std::int64_t> version = std::nullopt);
  std::optional<std::int64_t> version() const { return version_; }

 private:
  std::optional<std::int64_t> version_;
};

struct MachineManifest {
  std::int64_t schemaVersion = 1;
  std::string machineID;
  support::Date createdAt;

  // Throws `invalidManifest` for an id that is no canonical lower-case UUID
  // or the all-zero one.
  MachineManifest(std::string machineID, support::Date createdAt);
  friend bool operator==(const MachineManifest&, const MachineManifest&) = default;

  // The manifest file's bytes.
  std::string encode() const;
  // The manifest of file bytes; throws `invalidManifest` or `unsupportedSchema`.
  static MachineManifest decode(std::string_view bytes);

 private:
  MachineManifest() = default;
};

class MachineIdentityStore {
 public:
  explicit MachineIdentityStore(std::string filePath) : filePath_(std::move(filePath)) {}
  // $VARN_KIV_MACHINE_MANIFEST trimmed when that leaves a path, else
  // <home>/.varntolm/machine.json.
  static MachineIdentityStore fromEnvironment(const std::function<std::optional<std::string>(const char*)>& getenv);
  static MachineIdentityStore defaultStore();

  const std::string& filePath() const { return filePath_; }

  // The manifest, or none without a file; throws `readFailed`,
  // `invalidManifest` or `unsupportedSchema`.
  std::optional<MachineManifest> load() const;
  // Runs `body` under the lock; throws `lockFailed` or what `body` throws
  // (the lock is released either way).
  void withLock(const std::function<void()>& body) const;
  // The manifest in force, created when there is none; call only inside
  // `withLock`. Throws what `load` throws, `invalidManifest` or `writeFailed`.
  MachineManifest createLocked(const std::string& machineID, support::Date createdAt) const;

 private:
  std::string filePath_;
};

}  // namespace varn::connector
