#pragma once
// Object transfer of sealed history images: every transfer is one pre-signed
// HTTPS request that reaches the client as a grant (HistoryImageSignedObject):
// the Mac uploads with "PUT", the phone downloads with "GET". Nothing here
// holds storage credentials.
//
// A grant is used only when it has the allowed form for the configured
// object-storage host (`HistoryImageSignedObject::isAllowed`: https, that
// host, port 443, a query, the image path, the four signable headers), names
// the method asked for, and has not expired by the local clock (whole
// seconds below `expires`). Requests carry the grant's headers and nothing
// else of this layer's own, wait at most 30 s for data, keep no cache or
// cookies, and never follow a redirect: a 3xx is an answer like any other.
//
// Download: status 200 only; an announced length other than the expected one
// is `integrity` before any byte is read; more bytes than expected are
// `integrity` at the first byte too many (nothing beyond the expected length is
// held); fewer are `stalled`. Reports "ossFirstByte" (1) and
// "ossBodyComplete" (length). Upload: 200, or 409 whose body names
// "FileAlreadyExists" (the object is stored already).
//
// Other answers (the first 4,096 bytes of their body read as UTF-8):
//   401/403 while the grant is locally valid and the body lacks
//     "Request has expired": signatureExpired with "ExpiredToken", else accessDenied
//   401/403 otherwise: signatureExpired;  404: objectMissing;  410: objectExpired;
//   anything else (3xx, 409 without the text, 5xx): storageUnavailable.
// A request time-out is `stalled`, other network failures
// `storageUnavailable`, a cancelled task the cancellation error. Nothing is
// retried. Every failure is a HistoryImageTransferFailure (support::Error).
//
// Thread-safety: immutable after construction; any task may call both
// operations at once. It must outlive the calls it runs. Admission (uploads per Mac, downloads per phone) is
// the callers' (history_image_assets.h), which keeps connections per host
// within 4.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/tls_trust.h"
#include "peer-protocol/history_image_messages.h"
#include "support/clock.h"

namespace varn::net {
class HTTPSession;
}

namespace varn::history_images {

// Where sealed history images are stored: the one host a grant may name (a
// setting) and the trust of its TLS certificate (the system's, plus extra
// anchors where a deployment or a test needs them).
struct ObjectStorageSettings {
  std::string host;
  net::TlsTrust trust{};
};

class IrohHistoryImageHTTP {
 public:
  using Report = std::function<void(std::string_view event, std::int64_t number)>;

  static constexpr std::size_t maximumErrorBodyBytes = 4'096;
  static constexpr std::size_t cancellationCheckBytes = 16'384;

  IrohHistoryImageHTTP(const support::Executor& executor, ObjectStorageSettings settings,
                       std::shared_ptr<support::Clock> clock);
  ~IrohHistoryImageHTTP();

  support::Task<support::Bytes> get(peer_protocol::HistoryImageSignedObject grant, std::int64_t byteCount,
                                    Report report);
  support::Task<void> put(support::Bytes body, peer_protocol::HistoryImageSignedObject grant);

  const ObjectStorageSettings& settings() const { return settings_; }

 private:
  const ObjectStorageSettings settings_;
  const std::shared_ptr<support::Clock> clock_;
  const std::shared_ptr<net::HTTPSession> session_;
};

}  // namespace varn::history_images
