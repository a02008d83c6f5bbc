/*
 * Keeps a machine's id and creation time in a small JSON manifest and guards its creation with a
 * lock file in the same directory. The path comes from an environment variable or falls back to a
 * place under the home directory. Creation is meant to run as createLocked inside the body given
 * to withLock, since createLocked takes no lock itself. It loads first, so the first manifest
 * written wins and later callers get that one back. Failures leave as MachineIdentityFailure with
 * a code for the step that failed.
 */
#include "connector/keys/machine_identity_store.h"
#include "support/json_library.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "connector/keys/directory_files.h"
#include "support/path.h"
#include "support/text.h"
#include "support/uuid.h"

namespace varn::connector {

namespace {

// Accepts one spelling per id: the text must equal the lowercase form of the parsed UUID, so
// uppercase letters fail although they parse. The all-zero UUID is refused too. Ids can therefore
// be compared as plain strings.
bool validMachineID(const std::string& text) {
  const std::optional<support::Uuid> parsed = support::Uuid::parse(text);
  if (!parsed) return false;
  if (support::toLowercase(parsed->text()) != text) return false;
  return text != "00000000-0000-0000-0000-000000000000";
}

[[noreturn]] void fail(MachineIdentityError code) { throw MachineIdentityFailure(code); }

}  // namespace

// The version is given for unsupportedSchema, where the detail text reads, for example, "version
// 2"; without one the text is empty.
MachineIdentityFailure::MachineIdentityFailure(MachineIdentityError code, std::optional<std::int64_t> version)
    : support::Error(code, version ? "version " + std::to_string(*version) : std::string()), version_(version) {}

// Checks the member, not the parameter, which has been moved from by then.
MachineManifest::MachineManifest(std::string id, support::Date created) : machineID(std::move(id)), createdAt(created) {
  if (!validMachineID(machineID)) fail(MachineIdentityError::invalidManifest);
}

std::string MachineManifest::encode() const {
  nlohmann::json out = nlohmann::json::object();  // keys sorted
  out["createdAt"] = support::formatIso8601(createdAt);
  out["machineID"] = machineID;
  out["schemaVersion"] = schemaVersion;
  return out.dump();
}

// Parses without exceptions, so broken JSON is reported as invalidManifest like a missing or
// mistyped field. Unknown extra keys are ignored.
MachineManifest MachineManifest::decode(std::string_view bytes) {
  const nlohmann::json parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) fail(MachineIdentityError::invalidManifest);
  auto created = parsed.find("createdAt");
  auto id = parsed.find("machineID");
  auto version = parsed.find("schemaVersion");
  // The version must be a JSON integer: 1 passes, while 1.0 and "1" are invalidManifest, not
  // unsupportedSchema.
  if (created == parsed.end() || !created->is_string() || id == parsed.end() || !id->is_string() ||
      version == parsed.end() || !version->is_number_integer()) {
    fail(MachineIdentityError::invalidManifest);
  }
  const std::optional<support::Date> date = support::parseIso8601(created->get<std::string>());
  if (!date) fail(MachineIdentityError::invalidManifest);
  // Must precede the signed read below: 9223372036854775808 is one past the int64 maximum and
  // would otherwise turn into a negative version.
  if (version->is_number_unsigned() && version->get<std::uint64_t>() > INT64_MAX) {
    fail(MachineIdentityError::invalidManifest);
  }
  const std::int64_t found = version->get<std::int64_t>();
  // The version is judged before the id's format, so a schema 2 file with another id format is
  // still reported as unsupportedSchema with version 2.
  if (found != 1) throw MachineIdentityFailure(MachineIdentityError::unsupportedSchema, found);
  MachineManifest manifest;
  manifest.machineID = id->get<std::string>();
  manifest.createdAt = *date;
  if (!validMachineID(manifest.machineID)) fail(MachineIdentityError::invalidManifest);
  return manifest;
}

// The lookup is passed in, so a caller can supply values without touching the process environment.
// A variable that is blank after trimming counts as unset.
MachineIdentityStore MachineIdentityStore::fromEnvironment(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
  if (std::optional<std::string> named = getenv("VARN_KIV_MACHINE_MANIFEST")) {
    const std::string trimmed(support::trimWhitespaceAndNewlines(*named));
    if (!trimmed.empty()) return MachineIdentityStore(trimmed);
  }
  return MachineIdentityStore(support::homeDirectory() + "/.varntolm/machine.json");
}

MachineIdentityStore MachineIdentityStore::defaultStore() {
  return fromEnvironment([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // A null pointer must not reach the std::string constructor, so an unset variable becomes none
    // here.
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

// None means that there is no file yet. Other stat errors and failed reads throw readFailed, and
// bad content throws from decode, so a damaged manifest is not mistaken for a missing one.
std::optional<MachineManifest> MachineIdentityStore::load() const {
  struct stat st {};
  if (::stat(filePath_.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(MachineIdentityError::readFailed);
  }
  std::optional<support::Bytes> bytes;
  try {
    bytes = keys_detail::DirectoryFiles(std::string(support::deletingLastPathComponent(filePath_)))
                .readOrThrow(support::lastPathComponent(filePath_));
  } catch (const std::exception&) {
    fail(MachineIdentityError::readFailed);
  }
  // The file can disappear between the stat and the read; that also counts as no manifest.
  if (!bytes) return std::nullopt;
  return MachineManifest::decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Runs body while holding an exclusive lock, waiting as long as another holder has it. Do not nest
// calls: the inner one opens the file again, and flock treats that as a separate holder, so it
// would wait for the outer one forever.
void MachineIdentityStore::withLock(const std::function<void()>& body) const {
  const std::string directory(support::deletingLastPathComponent(filePath_));
  try {
    keys_detail::createDirectories(directory.empty() ? "." : directory, 0755);
  } catch (const std::exception&) {
    fail(MachineIdentityError::lockFailed);
  }
  // The lock belongs to the directory, so manifests with different names in one directory share
  // it. The file stays after the unlock.
  const std::string lockPath = support::appendingPathComponent(directory, "machine.lock");
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fail(MachineIdentityError::lockFailed);
  int locked;
  // A signal can interrupt the wait with EINTR, which is no failure, so the call is repeated.
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    ::close(fd);
    fail(MachineIdentityError::lockFailed);
  }
  // Unlocks and closes on scope exit, so an exception from body passes to the caller without
  // leaving the lock held.
  struct Release {
    int fd;
    ~Release() {
      ::flock(fd, LOCK_UN);
      ::close(fd);
    }
  } release{fd};
  body();
}

MachineManifest MachineIdentityStore::createLocked(const std::string& machineID, support::Date createdAt) const {
  // An existing manifest is returned unchanged, even if its id differs from machineID. If load
  // throws, nothing is written and the file on disk stays as it was.
  if (std::optional<MachineManifest> existing = load()) return *existing;
  // Whole seconds: what the file says is what is answered.
  const MachineManifest written(machineID, support::Date{std::floor(createdAt.secondsSince2001)});
  try {
    keys_detail::writeFileAtomically(filePath_, support::asBytes(written.encode()), 0600);
  } catch (const std::exception&) {
    fail(MachineIdentityError::writeFailed);
  }
  return written;
}

}  // namespace varn::connector
