/*
 * Loads, checks, creates and installs the record that gives the listener its keys, token and
 * service addresses. A launch reads either a named file or the store item; when the item is
 * missing or holds only a bootstrap record, it enrols with the control service and then saves the
 * finished identity. Install mode writes a record from a descriptor into the same item. Every
 * identity passes `validated` before it is returned or stored. The store item is the state that
 * instances share, and saveIfAbsent decides which of them fills an empty one.
 */
#include "peer-listener/kiv_iroh_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "crypto/key_agreement.h"
#include "crypto/random_bytes.h"
#include "crypto/signatures.h"
#include "identity/credential_store.h"
#include "peer-protocol/pairing_records.h"
#include "support/json_codec.h"
#include "support/json_hooks_impl.h"
#include "support/scope_exit.h"
#include "support/url.h"

namespace varn::peer_listener {

VARN_DEFINE_FIELDS_JSON(KivIrohIdentity)

namespace {

using support::Bytes;
using support::ByteView;

// The record that stands in the identity item while this Mac's own
// enrolment is pending.
struct BootstrapRecord {
  // Both fields are optional so that a full identity record also decodes here, with neither set.
  // readStoredItem uses this to tell the two kinds of record apart.
  std::optional<Bytes> bootstrapSecret;
  std::optional<std::string> bootstrapToken;
  template <class S = BootstrapRecord>
  static auto jsonFields() {
    return support::FieldTable{support::field("bootstrapSecret", &S::bootstrapSecret),
                               support::field("bootstrapToken", &S::bootstrapToken)};
  }
};

[[noreturn]] void refuseIdentity(std::string detail) {
  support::raise(KivIrohIdentityFailure::invalidConfiguration, std::move(detail));
}

// A view without a copy: the bytes must outlive the text.
std::string_view identityText(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

}  // namespace

// Derived from the seed on each call, so it cannot disagree with `secret`. The 32-byte public key
// gives 64 hex digits.
std::string KivIrohIdentity::endpointID() const {
  return peer_protocol::pairingHex(crypto::ed25519KeypairFromSeed(secret).publicKey);
}

bool KivIrohIdentity::trustedOrigin(std::string_view text, std::string_view host,
                                    std::initializer_list<std::uint16_t> ports) {
  const auto url = support::Url::parse(text);
  // The test on the raw text comes on top of the parsed scheme, so a spelling such as "HTTPS:" is
  // refused even if the parser lowers it.
  if (!url || url->scheme != "https" || !text.starts_with("https:") || url->host != host) return false;
  // With no port named, 443 is compared. A URL with ":8443" therefore passes for the relay, whose
  // list holds 443 and 8443, and fails for control, whose list holds 443 alone.
  const std::uint16_t port = url->port.value_or(443);
  bool allowed = false;
  for (const std::uint16_t p : ports) allowed = allowed || p == port;
  return allowed && !url->user && !url->password && !url->percentEncodedQuery && !url->fragment &&
         (url->percentEncodedPath.empty() || url->percentEncodedPath == "/");
}

KivIrohIdentity KivIrohIdentity::validated(ByteView record, const KivIdentityHosts& hosts) {
  // The size is checked before decoding, so an oversized record never reaches the JSON parser.
  if (record.empty() || record.size() > maximumRecordBytes) refuseIdentity("an identity record holds 1 to 4,096 bytes");
  auto identity = support::decodeJsonText<KivIrohIdentity>(identityText(record));
  // trustedOrigin would refuse this text too, but as invalidConfiguration; the check comes first
  // so that text which is no URL counts as a decoding error.
  if (!support::Url::parse(identity.control)) throw support::DecodeError::dataCorrupted("Invalid URL string.");
  if (!trustedOrigin(identity.control, hosts.control, {443})) refuseIdentity("control is not the pairing control service");
  if (!trustedOrigin(identity.relay, hosts.relay, {443, 8443})) refuseIdentity("relay is not the peer relay");
  if (identity.controlSigningKey.size() != 32 || identity.secret.size() != 32) refuseIdentity("keys are 32 bytes");
  if (!peer_protocol::isPairingHex(identity.kivToken, 32)) refuseIdentity("the token is 64 lower-case hex digits");
  return identity;
}

Bytes KivIrohIdentity::readRecord(int fd) {
  Bytes held;
  // Reading goes one byte past the limit, which tells a record of exactly 4,096 bytes from a
  // longer one. With 4,000 bytes held the next read asks for at most 97; at 4,097 the loop ends
  // and `validated` refuses the record.
  while (held.size() <= maximumRecordBytes) {
    std::uint8_t buffer[maximumRecordBytes + 1];
    const ssize_t got = ::read(fd, buffer, maximumRecordBytes + 1 - held.size());
    // A read interrupted by a signal took no bytes and is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "reading the identity record");
    if (got == 0) break;
    held.insert(held.end(), buffer, buffer + got);
  }
  return held;
}

KivIrohIdentity KivIrohIdentity::readFile(const std::filesystem::path& file, const KivIdentityHosts& hosts) {
  // No link followed, no FIFO waited on: the file must be a plain file of
  // the user's own that nobody else can read or change.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "opening the identity file");
  support::ScopeExit closeOnThrow([fd] { ::close(fd); });
  struct stat status {};
  // The checks use the open descriptor, not the path, so they apply to the very file that is read,
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &status) != 0) throw std::system_error(errno, std::generic_category(), "reading the identity file");
  if (!S_ISREG(status.st_mode)) refuseIdentity("the identity file is not a regular file");
  if (status.st_uid != ::getuid()) refuseIdentity("the identity file is not the user's own");
  // The mask covers every group and other permission bit: mode 0600 leaves 0 and passes, 0640
  // leaves 040 and is refused.
  if ((status.st_mode & 077) != 0) refuseIdentity("the identity file is open to other users");
  const int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode was needed only for the open; the file is known to be regular by now, so
  // reads go back to normal mode.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto identity = validated(readRecord(fd), hosts);
  // Released before the explicit close, so a close that fails is reported but not tried twice. A
  // second close could hit a descriptor another thread has just been given.
  closeOnThrow.release();
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "closing the identity file");
  return identity;
}

std::string KivIrohIdentity::storeService(const std::optional<std::string>& bundleIdentifier,
                                          bool bundleNamesInstanceDirectory,
                                          const std::optional<std::filesystem::path>& instanceDirectory) {
  std::string service = bundleIdentifier.value_or(std::string(defaultBundleIdentifier)) + ".iroh-identity";
  if (bundleNamesInstanceDirectory || !instanceDirectory) return service;
  // The path is hashed as written, so two spellings of one directory lead to two different
  // services.
  return service + "." + peer_protocol::pairingHex(crypto::sha256(support::asBytes(instanceDirectory->string())));
}

std::variant<KivIrohIdentity, KivPendingEnrollment> KivIrohIdentity::readStoredItem(ByteView stored,
                                                                                     const KivIdentityHosts& hosts) {
  if (stored.size() > maximumRecordBytes) refuseIdentity("the stored identity is over 4,096 bytes");
  const auto bootstrap = support::decodeJsonText<BootstrapRecord>(identityText(stored));
  // A record with only one of the two fields is not taken as pending; it goes through `validated`
  // like any identity.
  if (!bootstrap.bootstrapSecret || !bootstrap.bootstrapToken) return validated(stored, hosts);
  if (bootstrap.bootstrapSecret->size() != 32 || !peer_protocol::isPairingHex(*bootstrap.bootstrapToken, 32)) {
    refuseIdentity("the bootstrap record is malformed");
  }
  return KivPendingEnrollment{*bootstrap.bootstrapSecret, *bootstrap.bootstrapToken};
}

support::Task<KivIrohIdentity> KivIrohIdentity::loadOrEnroll(identity::ExclusiveCredentialStore& store,
                                                             KivIdentityHosts hosts, MakeControl makeControl) {
  std::optional<Bytes> bytes = store.load(account);
  if (!bytes) {
    BootstrapRecord fresh{crypto::randomBytes(32), peer_protocol::pairingHex(crypto::randomBytes(32))};
    Bytes encoded = support::toBytes(support::encodeJsonText(fresh));
    if (store.saveIfAbsent(account, encoded)) {
      bytes = std::move(encoded);
    } else {
      // Another instance was faster: both enrol with its secret and token.
      bytes = store.load(account);
      if (!bytes) support::raise(KivIrohIdentityFailure::identityNotRegistered, "the identity item went away");
    }
  }
  auto stored = readStoredItem(*bytes, hosts);
  // A finished identity is returned without contacting the control service.
  if (auto* identity = std::get_if<KivIrohIdentity>(&stored)) co_return std::move(*identity);
  const auto& bootstrap = std::get<KivPendingEnrollment>(stored);

  const std::string origin = "https://" + hosts.control;
  if (!support::Url::parse(origin)) refuseIdentity("the control host makes no URL");
  const IrohPairingControl control = makeControl(origin);
  // Copies, because the call consumes its arguments while the same secret and token are needed
  // again for the identity below.
  Bytes seed = bootstrap.bootstrapSecret;
  std::string token = bootstrap.bootstrapToken;
  const KivEnrollment enrollment = co_await control.enrollKiv(std::move(seed), std::move(token));
  const auto signingKey = peer_protocol::bytesFromPairingHex(enrollment.signingKey);
  // Only the hex form is checked here; the key's length of 32 bytes is checked by `validated`
  // below.
  if (!signingKey) refuseIdentity("the control service's signing key is not hex");
  KivIrohIdentity identity{origin, *signingKey, bootstrap.bootstrapSecret, bootstrap.bootstrapToken,
                           enrollment.relay, true};
  const Bytes encoded = support::toBytes(support::encodeJsonText(identity));
  // Checks the very bytes about to be saved, and must come before the save: a bad answer from the
  // control service then leaves the bootstrap record in place for another try.
  identity = validated(encoded, hosts);
  // A plain save, since the item already holds the bootstrap record and saveIfAbsent would leave
  // that standing.
  store.save(account, encoded);
  co_return identity;
}

support::Task<KivIrohIdentity> KivIrohIdentity::forLaunch(std::optional<std::filesystem::path> identityFile,
                                                          identity::ExclusiveCredentialStore& store,
                                                          KivIdentityHosts hosts, MakeControl makeControl) {
  // A named file that fails its checks ends the launch; there is no falling back to the store.
  if (identityFile) co_return readFile(*identityFile, hosts);
  co_return co_await loadOrEnroll(store, std::move(hosts), std::move(makeControl));
}

void KivIrohIdentity::install(int fd, identity::ExclusiveCredentialStore& store, const KivIdentityHosts& hosts) {
  const Bytes record = readRecord(fd);
  // Checked before the store is touched, so a malformed record never takes the empty item.
  const KivIrohIdentity identity = validated(record, hosts);
  if (store.saveIfAbsent(account, record)) return;
  const std::optional<Bytes> stored = store.load(account);
  if (!stored) support::raise(KivIrohIdentityFailure::identityNotRegistered, "the identity item went away");
  // Compares decoded fields, not bytes, so another key order or spacing is still the same
  // identity. A missing `selfEnrolled` does differ from false. A pending bootstrap record does not
  // decode as an identity, so installing over one fails.
  if (validated(*stored, hosts) != identity) {
    support::raise(KivIrohIdentityFailure::identityAlreadyInstalled, "another identity is installed");
  }
}

KivIdentityInstallExit runIdentityInstall(int fd, identity::ExclusiveCredentialStore& store,
                                          const KivIdentityHosts& hosts) {
  try {
    KivIrohIdentity::install(fd, store, hosts);
    return {"", 0};
  } catch (const support::Error& e) {
    // Only identity failures print their own case name; other errors share the one general word.
    if (e.as<KivIrohIdentityFailure>()) return {e.code(), 1};
    return {"identityImportFailed", 1};
  } catch (const std::exception&) {
    // Read, keychain and decoding failures all print the one word.
    return {"identityImportFailed", 1};
  }
}

}  // namespace varn::peer_listener
