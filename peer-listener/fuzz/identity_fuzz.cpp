#include "peer-listener/fuzz/identity_fuzz.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <variant>

#include "peer-listener/kiv_iroh_identity.h"
#include "peer-protocol/pairing_records.h"
#include "support/json_codec.h"
#include "support/json_fwd.h"

namespace varn::peer_listener::fuzzing {

namespace {

const KivIdentityHosts kFuzzHosts{"control.test", "relay.test"};

void requireIdentity(bool holds) {
  if (!holds) std::abort();
}

void checkIdentityBytes(support::ByteView record) {
  try {
    const KivIrohIdentity identity = KivIrohIdentity::validated(record, kFuzzHosts);
    const std::string encoded = support::encodeJsonText(identity);
    requireIdentity(KivIrohIdentity::validated(support::asBytes(encoded), kFuzzHosts) == identity);
  } catch (const support::DecodeError&) {
    // JSON that is no identity record: the decoder's refusal.
  } catch (const support::Error& e) {
    requireIdentity(e.is(KivIrohIdentityFailure::invalidConfiguration));
  }
}

// What one read of the identity item answers: a value, or the refusal's
// name ("decode" for the JSON decoder's).
using StoredOutcome = std::variant<KivIrohIdentity, KivPendingEnrollment, std::string>;

StoredOutcome readStoredOutcome(support::ByteView stored) {
  try {
    auto item = KivIrohIdentity::readStoredItem(stored, kFuzzHosts);
    if (auto* identity = std::get_if<KivIrohIdentity>(&item)) return std::move(*identity);
    return std::get<KivPendingEnrollment>(std::move(item));
  } catch (const support::DecodeError&) {
    return std::string("decode");
  } catch (const support::Error& e) {
    requireIdentity(e.is(KivIrohIdentityFailure::invalidConfiguration));
    return e.code();
  }
}

void checkStoredItem(support::ByteView stored) {
  const StoredOutcome outcome = readStoredOutcome(stored);
  requireIdentity(readStoredOutcome(stored) == outcome);
  if (stored.size() > KivIrohIdentity::maximumRecordBytes) {
    requireIdentity(outcome == StoredOutcome(std::string("invalidConfiguration")));
  }
  if (const auto* identity = std::get_if<KivIrohIdentity>(&outcome)) {
    requireIdentity(identity->secret.size() == 32 && identity->controlSigningKey.size() == 32);
    requireIdentity(peer_protocol::isPairingHex(identity->kivToken, 32));
    requireIdentity(peer_protocol::isPairingHex(identity->endpointID(), 32));
    requireIdentity(KivIrohIdentity::validated(stored, kFuzzHosts) == *identity);
    const std::string encoded = support::encodeJsonText(*identity);
    requireIdentity(readStoredOutcome(support::asBytes(encoded)) == outcome);
  } else if (const auto* pending = std::get_if<KivPendingEnrollment>(&outcome)) {
    requireIdentity(pending->bootstrapSecret.size() == 32);
    requireIdentity(peer_protocol::isPairingHex(pending->bootstrapToken, 32));
    const std::string encoded = support::encodeJsonText(*pending);
    requireIdentity(readStoredOutcome(support::asBytes(encoded)) == outcome);
  }
}

}  // namespace

void checkIdentityRecord(support::ByteView data) {
  checkIdentityBytes(data);
  checkStoredItem(data);
}

void checkInstallInput(support::ByteView data) {
  // A writer still writing when the reader closed its end gets EPIPE, not
  // the signal, however large the input and the pipe's buffer.
  ::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  requireIdentity(::pipe2(ends, O_CLOEXEC) == 0);
  // The writer may block on a full pipe: it runs beside the reader and stops
  // when the reader closes its end.
  std::thread writer([fd = ends[1], data] {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::write(fd, data.data() + sent, data.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  const support::Bytes read = KivIrohIdentity::readRecord(ends[0]);
  requireIdentity(read.size() <= KivIrohIdentity::maximumRecordBytes + 1);
  requireIdentity(read.size() == std::min(data.size(), KivIrohIdentity::maximumRecordBytes + 1));
  requireIdentity(std::equal(read.begin(), read.end(), data.begin()));
  ::close(ends[0]);
  writer.join();
  checkIdentityBytes(read);
}

}  // namespace varn::peer_listener::fuzzing
