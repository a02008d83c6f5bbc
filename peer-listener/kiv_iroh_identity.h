#pragma once
// The listener identity: the one long-lived record the Mac's own peer
// endpoint starts with. It holds the pairing control service's origin and
// Ed25519 public key, the endpoint's Ed25519 seed, this Mac's bearer token at
// the control service, the peer relay's URL and whether this Mac enrolled
// itself.
//
// JSON (keys in no fixed order; the first five required):
//   {"control":"https://<control host>","controlSigningKey":"<base64 of 32>",
//    "secret":"<base64 of 32>","kivToken":"<64 lower-case hex>",
//    "relay":"https://<relay host>[:8443]","selfEnrolled":true}
//
// A record is at most 4,096 bytes, wherever it comes from. It lives in one
// item, account "local-kiv", of a store the caller chooses: a keychain
// service named after the application and, for an instance directory named
// at launch, after that directory (`storeService`); or the instance's files
// (kiv_iroh_projects.h). While this Mac's own enrolment is pending the
// item holds a bootstrap record instead ({"bootstrapSecret": base64 of 32,
// "bootstrapToken": 64 lower-case hex}); `loadOrEnroll` turns it into an
// identity once the control service accepted the enrolment.
//
// An identity file named at launch is read only when it is a regular file
// owned by the user running the process and neither readable nor writable by
// anyone else (it holds the endpoint's private key and the token).
//
// Failures: KivIrohIdentityFailure (its case names are the words the install
// mode prints and the listener's failure codes); JSON that does not decode
// is the codec's DecodeError; keychain, file and network errors pass
// unchanged. Nothing here logs. Values and functions; any thread (keychain
// calls block for their round trip).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "peer-listener/pairing_control.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"
#include "support/task.h"

namespace varn::identity {
class ExclusiveCredentialStore;
}

namespace varn::peer_listener {

VARN_ENUM(KivIrohIdentityFailure, invalidConfiguration, identityNotRegistered, identityAlreadyInstalled)

// The two hosts an identity must name exactly: the pairing control service's
// and the peer relay's.
struct KivIdentityHosts {
  std::string control;
  std::string relay;
};

// A bootstrap record in the identity item: this computer's own enrolment is
// pending with this secret (32 bytes) and token (64 lower-case hex).
struct KivPendingEnrollment {
  support::Bytes bootstrapSecret;
  std::string bootstrapToken;
  friend bool operator==(const KivPendingEnrollment&, const KivPendingEnrollment&) = default;
  template <class S = KivPendingEnrollment>
  static auto jsonFields() {
    return support::FieldTable{support::field("bootstrapSecret", &S::bootstrapSecret),
                               support::field("bootstrapToken", &S::bootstrapToken)};
  }
};

struct KivIrohIdentity {
  static constexpr std::size_t maximumRecordBytes = 4'096;
  static constexpr std::string_view account = "local-kiv";
  static constexpr std::string_view defaultBundleIdentifier = "com.brindlewax.varntolm.mac";

  std::string control;  // the control service's origin (absolute URL text)
  support::Bytes controlSigningKey;  // 32 bytes
  support::Bytes secret;             // 32 bytes: never logged
  std::string kivToken;              // 64 lower-case hex: never logged
  std::string relay;
  std::optional<bool> selfEnrolled;

  friend bool operator==(const KivIrohIdentity&, const KivIrohIdentity&) = default;
  template <class S = KivIrohIdentity>
  static auto jsonFields() {
    return support::FieldTable{support::field("control", &S::control),
                               support::field("controlSigningKey", &S::controlSigningKey),
                               support::field("secret", &S::secret), support::field("kivToken", &S::kivToken),
                               support::field("relay", &S::relay), support::field("selfEnrolled", &S::selfEnrolled)};
  }

  // The endpoint id: lower-case hex of the Ed25519 public key of `secret`.
  std::string endpointID() const;

  // The record's checks, in order: 1 to 4,096 bytes (invalidConfiguration),
  // JSON of the record (DecodeError; a "control" that is no URL too), control
  // a trusted origin of the control host on 443, relay one of the relay host
  // on 443 or 8443, both keys 32 bytes, the token 64 lower-case hex digits
  // (each invalidConfiguration).
  static KivIrohIdentity validated(support::ByteView record, const KivIdentityHosts& hosts);
  // "https", exactly `host`, a port (443 when none is named) in `ports`, no
  // user, password, query or fragment, path "" or "/".
  static bool trustedOrigin(std::string_view url, std::string_view host, std::initializer_list<std::uint16_t> ports);

  // Reads a record from `fd`: at most 4,097 bytes are consumed, so input past
  // the limit stays unread (and the record is then refused by `validated`).
  // Read errors are std::system_error.
  static support::Bytes readRecord(int fd);
  // The identity in an identity file, checked (see the header comment):
  // invalidConfiguration for a file that is not the user's own regular file
  // or that others may read or write; open and read errors as
  // std::system_error.
  static KivIrohIdentity readFile(const std::filesystem::path& file, const KivIdentityHosts& hosts);

  // The keychain service of the identity item: the bundle identifier (or the
  // default) with ".iroh-identity"; unless the bundle itself names the
  // instance directory, "." and the hex SHA-256 of the instance directory's
  // path named at launch.
  static std::string storeService(const std::optional<std::string>& bundleIdentifier, bool bundleNamesInstanceDirectory,
                                  const std::optional<std::filesystem::path>& instanceDirectory);

  // What the identity item's bytes hold, as `loadOrEnroll` reads them: over
  // 4,096 bytes is invalidConfiguration; JSON that is no object, or whose
  // "bootstrapSecret" or "bootstrapToken" has the wrong type, is the
  // codec's DecodeError; with both of them the record is a pending
  // enrolment (a secret of other than 32 bytes or a token other than 64
  // lower-case hex digits is invalidConfiguration), else it is the identity
  // `validated` answers.
  static std::variant<KivIrohIdentity, KivPendingEnrollment> readStoredItem(support::ByteView stored,
                                                                           const KivIdentityHosts& hosts);

  // Makes the control client of an origin (throws untrustedControl for any
  // other origin than the control service's).
  using MakeControl = std::function<IrohPairingControl(std::string origin)>;

  // The stored identity; when none is stored, this Mac enrols itself with
  // the control service first (a bootstrap record is stored before the
  // enrolment and stays when it fails, so the next launch enrols with the
  // same secret and token).
  static support::Task<KivIrohIdentity> loadOrEnroll(identity::ExclusiveCredentialStore& store,
                                                     KivIdentityHosts hosts, MakeControl makeControl);
  // The identity of this launch: from `identityFile` when one is named
  // (neither stored nor enrolled: the keychain is not touched), else
  // `loadOrEnroll`.
  static support::Task<KivIrohIdentity> forLaunch(std::optional<std::filesystem::path> identityFile,
                                                  identity::ExclusiveCredentialStore& store, KivIdentityHosts hosts,
                                                  MakeControl makeControl);
  // Stores the record read from `fd` byte for byte unless an item exists;
  // the same identity again succeeds, another one is identityAlreadyInstalled
  // (the stored item is never replaced).
  static void install(int fd, identity::ExclusiveCredentialStore& store, const KivIdentityHosts& hosts);
};
VARN_DECLARE_JSON(KivIrohIdentity)

// The entry point's install mode: the line it writes to standard error
// (empty on success; else the failure's name or "identityImportFailed") and
// the exit status (0 or 1).
struct KivIdentityInstallExit {
  std::string standardErrorLine;
  int status = 0;
  friend bool operator==(const KivIdentityInstallExit&, const KivIdentityInstallExit&) = default;
};
KivIdentityInstallExit runIdentityInstall(int fd, identity::ExclusiveCredentialStore& store,
                                          const KivIdentityHosts& hosts);

}  // namespace varn::peer_listener
