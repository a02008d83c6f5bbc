#include "ssh/fuzz/targets.h"

#include <libssh/libssh.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sqlite/database.h"
#include "ssh/ssh_credential.h"
#include "ssh/ssh_known_hosts.h"
#include "ssh/ssh_session.h"
#include "ssh/ssh_socket.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "support/tests/async_test_support.h"
#include "support/tests/fuzz_property.h"
#include "support/utf8.h"

namespace varn::ssh::fuzz {

namespace {

using support::ByteView;
using support::testing::require;

std::string_view asText(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

std::uint32_t readUint32(ByteView bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

// --- credentials ---------------------------------------------------------------------

// Every secret of a damaged document starts with this: no error text has it
// unless it quotes the secret.
constexpr std::string_view kSecretStart = "zq9Xsecret:";

void requireNoSecret(const support::Error& error, std::string_view secret) {
  const std::string_view what = error.what();
  require(what.find(kSecretStart) == std::string_view::npos && what.find(secret) == std::string_view::npos,
          "no secret in an error text");
}

// What the import of a key that is no key at all says: every refusal says
// the same, so none carries any part of a key.
const std::string& refusalText() {
  static const std::string text = [] {
    try {
      (void)importPrivateKey(credential::Key{"", std::nullopt});
    } catch (const support::Error& error) {
      return std::string(error.what());
    }
    throw support::testing::PropertyViolation("an empty private key imports");
  }();
  return text;
}

// The public key of an imported key in its Base64 form, as a server's would be.
std::string publicBase64(const SshPrivateKey& key) {
  char* base64 = nullptr;
  const int exported = ssh_pki_export_pubkey_base64(key.get(), &base64);
  std::string text = exported == SSH_OK && base64 ? std::string(base64) : std::string();
  if (base64) ssh_string_free_char(base64);
  return text;
}

// The key libssh reads from `key`, or none for a refusal, which must be the
// typed one with the common text.
std::optional<std::string> importedPublicKey(const credential::Key& key) {
  try {
    const SshPrivateKey imported = importPrivateKey(key);
    require(imported != nullptr, "an imported key is a key");
    return publicBase64(imported);
  } catch (const support::Error& error) {
    require(error.is(SshTransportError::keyFormatUnsupported), "a key is refused as keyFormatUnsupported");
    require(error.what() == refusalText(), "a refused key is not quoted");
    return std::nullopt;
  }
}

void credentialDocument(ByteView input) {
  SshCredential credential;
  try {
    credential = decodeSshCredential(asText(input));
  } catch (const support::DecodeError&) {
    return;  // A typed refusal.
  }
  const std::string text = encodeSshCredential(credential);
  require(decodeSshCredential(text) == credential, "credential round trip");
  require(encodeSshCredential(decodeSshCredential(text)) == text, "credential text is stable");
  // With a passphrase, a hostile key file could name any number of KDF
  // rounds; without one, libssh reads the file and nothing more.
  if (const auto* key = std::get_if<credential::Key>(&credential); key && !key->passphrase) {
    (void)importedPublicKey(*key);
  }
}

void damagedCredential(ByteView input) {
  if (input.size() < 4) return;
  const std::string secret = std::string(kSecretStart) + std::string(asText(input.subspan(4)));
  SshCredential credential;
  switch (input[0] % 3) {
    case 0: credential = credential::Password{secret}; break;
    case 1: credential = credential::Key{secret, std::nullopt}; break;
    default: credential = credential::Key{"-----BEGIN OPENSSH PRIVATE KEY-----\n", secret}; break;
  }
  const std::string text = encodeSshCredential(credential);
  if (support::isValidUtf8(secret)) require(decodeSshCredential(text) == credential, "credential round trip");
  std::string damaged = text;
  const std::size_t at = ((std::size_t{input[1]} << 8) | input[2]) % text.size();
  switch (input[3] % 3) {
    case 0: damaged.resize(at); break;
    case 1: damaged[at] = static_cast<char>(input[3]); break;
    default: damaged.erase(at, 1); break;
  }
  try {
    const SshCredential read = decodeSshCredential(damaged);
    require(decodeSshCredential(encodeSshCredential(read)) == read, "credential round trip");
    if (const auto* key = std::get_if<credential::Key>(&read); key && !key->passphrase) {
      try {
        (void)importPrivateKey(*key);
      } catch (const support::Error& error) {
        requireNoSecret(error, secret);
        throw;  // Its code is checked below.
      }
    }
  } catch (const support::DecodeError& error) {
    requireNoSecret(error, secret);
  } catch (const support::Error& error) {
    require(error.is(SshTransportError::keyFormatUnsupported), "a key is refused as keyFormatUnsupported");
  }
}

void privateKeyFile(ByteView input) { (void)importedPublicKey(credential::Key{std::string(asText(input)), std::nullopt}); }

void writtenKeyFile(ByteView input) {
  if (input.size() < 36) return;
  require(sodium_init() >= 0, "libsodium starts");
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(publicKey, secretKey, input.data());
  const std::string seed(asText(input.first(32)));
  const std::string pub(reinterpret_cast<const char*>(publicKey), sizeof publicKey);
  const std::uint32_t check = readUint32(input.subspan(32));
  const std::string file = SshKeygen::privateKeyFile(seed, pub, check, asText(input.subspan(36)));
  // "ssh-ed25519 <Base64>": the Base64 of the blob is what libssh exports.
  const std::string line = SshKeygen::publicKeyLine(pub, "");
  const std::string expected = line.substr(line.find(' ') + 1);
  require(importedPublicKey(credential::Key{file, std::nullopt}) == expected, "a written key file imports");
  require(importedPublicKey(credential::Key{file, "unused"}) == expected, "a passphrase opens an unencrypted key");
  require(SshHostKeyIdentity::ofBase64(expected).algorithm == "ssh-ed25519", "the public key names its algorithm");
  (void)importedPublicKey(credential::Key{file.substr(0, check % file.size()), std::nullopt});
}

// --- host keys -----------------------------------------------------------------------

void requireFingerprintForm(const std::string& fingerprint) {
  require(fingerprint.size() == 50 && fingerprint.starts_with("SHA256:"), "a fingerprint is SHA256: and 43 characters");
  require(std::all_of(fingerprint.begin() + 7, fingerprint.end(),
                      [](char c) {
                        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                               c == '/';
                      }),
          "a fingerprint is unpadded Base64");
}

void hostKeyBlob(ByteView blob) {
  std::optional<SshHostKeyIdentity> identity;
  try {
    identity = SshHostKeyIdentity::of(blob);
  } catch (const support::Error& error) {
    require(error.is(SshTransportError::hostKeyBlobUnavailable) && blob.empty(), "only an empty blob is refused");
    return;
  }
  requireFingerprintForm(identity->fingerprint);
  const std::string& algorithm = identity->algorithm;
  const bool named = blob.size() >= 4 + algorithm.size() && readUint32(blob) == algorithm.size() &&
                     asText(blob.subspan(4, algorithm.size())) == algorithm;
  require(named || algorithm == "unknown", "the algorithm is the blob's leading name");
  require(SshHostKeyIdentity::ofBase64(support::base64Encode(blob)) == *identity, "a blob reads the same as Base64");
}

void hostKeyBase64(ByteView input) {
  const std::string_view text = asText(input);
  const std::optional<support::Bytes> blob = support::base64Decode(text);
  try {
    const SshHostKeyIdentity identity = SshHostKeyIdentity::ofBase64(text);
    require(blob && !blob->empty() && identity == SshHostKeyIdentity::of(*blob), "Base64 reads as its blob");
  } catch (const support::Error& error) {
    require(error.is(SshTransportError::hostKeyBlobUnavailable) && (!blob || blob->empty()),
            "only Base64 of no blob is refused");
  }
}

struct Column {
  sqlite::ValueType type = sqlite::ValueType::null;
  std::string bytes;
  std::int64_t integer = 0;
  double real = 0;
};

// Four columns, each a type byte, a length byte and that many bytes (fewer
// at the end of the input).
std::optional<std::vector<Column>> columnsOf(ByteView input) {
  std::vector<Column> columns;
  while (columns.size() < 4) {
    if (input.size() < 2) return std::nullopt;
    Column column;
    column.type = static_cast<sqlite::ValueType>(input[0] % 5);
    const std::size_t length = std::min<std::size_t>(input[1], input.size() - 2);
    column.bytes = std::string(asText(input.subspan(2, length)));
    char number[8] = {};
    std::memcpy(number, column.bytes.data(), std::min<std::size_t>(8, column.bytes.size()));
    std::memcpy(&column.integer, number, 8);
    std::memcpy(&column.real, number, 8);
    columns.push_back(std::move(column));
    input = input.subspan(2 + length);
  }
  return columns;
}

void bindColumns(sqlite::Statement& statement, const std::vector<Column>& columns) {
  for (int i = 0; i < 4; ++i) {
    const Column& column = columns[static_cast<std::size_t>(i)];
    switch (column.type) {
      case sqlite::ValueType::text: statement.bind(i + 1, std::string_view(column.bytes)); break;
      case sqlite::ValueType::blob: statement.bindBlob(i + 1, std::string_view(column.bytes)); break;
      case sqlite::ValueType::integer: statement.bind(i + 1, column.integer); break;
      case sqlite::ValueType::real: statement.bind(i + 1, column.real); break;
      case sqlite::ValueType::null: statement.bindNull(i + 1); break;
    }
  }
}

// What the columns that keep their value as written read back as.
void requireReadBack(const KnownHostEntry& entry, const std::vector<Column>& columns) {
  const std::string* texts[] = {&entry.hostKey, &entry.fingerprint, &entry.algorithm};
  for (std::size_t i = 0; i < 3; ++i) {
    const Column& column = columns[i];
    if (column.type == sqlite::ValueType::text || column.type == sqlite::ValueType::blob) {
      require(*texts[i] == column.bytes, "a text column reads back byte-exact");
    }
  }
  if (columns[3].type == sqlite::ValueType::real) {
    require(entry.firstSeenAt == support::Date::fromUnixSeconds(columns[3].real), "a real time reads back");
  }
}

sqlite::Database& knownHostsDatabase() {
  static sqlite::Database database = [] {
    sqlite::Database created = sqlite::Database::inMemory();
    sshMigrations().migrate(created);
    return created;
  }();
  return database;
}

void knownHostRow(ByteView input) {
  const std::optional<std::vector<Column>> columns = columnsOf(input);
  if (!columns) return;
  sqlite::Database& database = knownHostsDatabase();
  database.execute("DELETE FROM ssh_known_hosts");
  // As it stands: SQLite keeps a NaN as NULL.
  const bool anyNull = std::any_of(columns->begin(), columns->end(), [](const Column& column) {
    return column.type == sqlite::ValueType::null || (column.type == sqlite::ValueType::real && std::isnan(column.real));
  });
  {
    auto statement = database.prepare("SELECT ?, ?, ?, ?");
    bindColumns(statement, *columns);
    require(statement.step(), "a row is selected");
    try {
      const KnownHostEntry entry = knownHostEntryOf(statement);
      require(!anyNull, "a NULL column is refused");
      requireReadBack(entry, *columns);
    } catch (const support::Error& error) {
      require(anyNull && error.is(sqlite::SqliteError::typeMismatch), "only a NULL column is refused");
    }
  }
  // Stored in the table: its NOT NULL columns refuse a NULL at the write.
  {
    auto insert = database.prepare("INSERT INTO ssh_known_hosts VALUES (?, ?, ?, ?)");
    bindColumns(insert, *columns);
    try {
      insert.run();
    } catch (const support::Error& error) {
      require(anyNull && error.is(sqlite::SqliteError::constraint), "only a NULL column is refused at the write");
      return;
    }
  }
  {
    auto statement = database.prepare("SELECT hostKey, fingerprint, algorithm, firstSeenAt FROM ssh_known_hosts");
    require(statement.step(), "the stored row is selected");
    const KnownHostEntry entry = knownHostEntryOf(statement);
    requireReadBack(entry, *columns);
  }
}

void knownHostStore(ByteView input) {
  if (input.size() < 3) return;
  const std::size_t hostLength = std::min<std::size_t>(input[0], input.size() - 3);
  domain::SshRoute route;
  route.host = std::string(asText(input.subspan(1, hostLength)));
  const ByteView rest = input.subspan(1 + hostLength);
  route.port = static_cast<std::int16_t>((rest[0] << 8) | rest[1]);
  const std::string_view record = asText(rest.subspan(2));
  const std::size_t nul = record.find('\0');
  const std::string fingerprint(record.substr(0, nul));
  const std::string algorithm(nul == std::string_view::npos ? std::string_view() : record.substr(nul + 1));

  const std::string hostKey = tofuHostKey(route);
  const std::size_t colon = hostKey.rfind(':');
  require(colon != std::string::npos && hostKey.substr(0, colon) == route.host, "the route's name keeps its host");
  std::int64_t port = 0;
  const char* portEnd = hostKey.data() + hostKey.size();
  const auto parsed = std::from_chars(hostKey.data() + colon + 1, portEnd, port);
  require(parsed.ec == std::errc() && parsed.ptr == portEnd && port == route.port, "the route's name keeps its port");

  static boost::asio::io_context ioc;
  static const std::shared_ptr<KnownHostsStore> store = KnownHostsStore::inMemory();
  using support::testing::runToEnd;
  runToEnd(ioc, store->trust(hostKey, fingerprint, algorithm));
  const std::optional<KnownHostEntry> entry = runToEnd(ioc, store->entry(hostKey));
  require(entry && entry->hostKey == hostKey && entry->fingerprint == fingerprint && entry->algorithm == algorithm,
          "a trusted record reads back");
  require(runToEnd(ioc, store->decide(hostKey, fingerprint, std::nullopt)) == HostKeyVerdict::match,
          "the trusted fingerprint matches");
  require(runToEnd(ioc, store->decide(hostKey, fingerprint + "=", std::nullopt)) == HostKeyVerdict::changed,
          "another fingerprint is a change");
  runToEnd(ioc, store->reset(hostKey));
  require(!runToEnd(ioc, store->entry(hostKey)), "a reset record is gone");
}

void knownHostEntryJson(ByteView input) {
  KnownHostEntry entry;
  try {
    entry = support::decodeJsonText<KnownHostEntry>(asText(input));
  } catch (const support::DecodeError&) {
    return;  // A typed refusal.
  }
  require(support::decodeJsonText<KnownHostEntry>(support::encodeJsonText(entry)) == entry, "entry round trip");
}

}  // namespace

void credential(ByteView input) {
  if (input.empty()) return;
  const ByteView rest = input.subspan(1);
  switch (input[0] % 4) {
    case 0: credentialDocument(rest); break;
    case 1: damagedCredential(rest); break;
    case 2: privateKeyFile(rest); break;
    default: writtenKeyFile(rest); break;
  }
}

void banner(ByteView input) {
  // The independent reading: where the version line starts, if it is kept.
  std::optional<std::size_t> version;
  {
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    std::size_t at = 0;
    while (at < text.size()) {
      if (text.substr(at).starts_with("SSH-")) {
        version = at;
        break;
      }
      const std::size_t feed = text.find('\n', at);
      const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
      if (end - at > maxLineBytes + 1 || end > maxBytesBeforeVersion) break;
      at = end;
    }
  }
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  const OwnedSocket client(ends[0]);
  const OwnedSocket server(ends[1]);
  int room = 1 << 20;
  ::setsockopt(server.fd(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  for (std::size_t at = 0; at < input.size();) {
    const ssize_t sent = ::send(server.fd(), input.data() + at, input.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return;  // no room: nothing to learn from this input
    at += static_cast<std::size_t>(sent);
  }
  ::shutdown(server.fd(), SHUT_WR);
  bool returned = false;
  try {
    skipLinesBeforeVersion(client.fd(), std::chrono::steady_clock::now() + std::chrono::seconds(20));
    returned = true;
  } catch (const support::Error& error) {
    if (!error.is(SshTransportError::connectFailed)) throw;
  }
  if (returned != version.has_value()) {
    throw support::testing::PropertyViolation(returned ? "lines past a bound were passed over"
                                                       : "the version line within the bounds was not found");
  }
  if (!returned) return;
  int unread = 0;
  ::ioctl(client.fd(), FIONREAD, &unread);
  if (input.size() - static_cast<std::size_t>(unread) != *version) {
    throw support::testing::PropertyViolation("the version line does not come next");
  }
}

void hostKey(ByteView input) {
  if (input.empty()) return;
  const ByteView rest = input.subspan(1);
  switch (input[0] % 5) {
    case 0: hostKeyBlob(rest); break;
    case 1: hostKeyBase64(rest); break;
    case 2: knownHostRow(rest); break;
    case 3: knownHostStore(rest); break;
    default: knownHostEntryJson(rest); break;
  }
}

}  // namespace varn::ssh::fuzz
