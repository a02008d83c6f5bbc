#pragma once
// How the toolkit's sockets report a transport failure: an error object with
// a domain, a code and a readable description, in the URL-loading vocabulary
// that the "relay.connect" records and the relay client use
// ("NSURLErrorDomain -1001: ..."). The WebSocket connection and the HTTPS
// session translate their socket errors into it where they arise
// (`urlTransportErrorFrom`), so a record and a thrown error name a failure
// the same way on every platform.
//
// Values; thread-safe.

#include <stdexcept>
#include <string>
#include <string_view>

namespace boost::system {
class error_code;
}

namespace varn::net {

class URLTransportError : public std::runtime_error {
 public:
  // The URL-loading error domain and the codes the leg reports in it.
  static constexpr std::string_view urlErrorDomain = "NSURLErrorDomain";
  static constexpr long unknown = -1;
  static constexpr long cancelled = -999;
  static constexpr long badURL = -1000;
  static constexpr long badServerResponse = -1011;
  static constexpr long timedOut = -1001;
  static constexpr long cannotFindHost = -1003;
  static constexpr long cannotConnectToHost = -1004;
  static constexpr long networkConnectionLost = -1005;
  static constexpr long dnsLookupFailed = -1006;
  static constexpr long notConnectedToInternet = -1009;
  static constexpr long secureConnectionFailed = -1200;
  static constexpr long serverCertificateHasBadDate = -1201;
  static constexpr long serverCertificateUntrusted = -1202;
  static constexpr long serverCertificateHasUnknownRoot = -1203;
  static constexpr long serverCertificateNotYetValid = -1204;
  static constexpr long clientCertificateRejected = -1205;
  static constexpr long clientCertificateRequired = -1206;

  URLTransportError(std::string domain, long code, std::string description)
      : std::runtime_error(std::string(domain) + " " + std::to_string(code) + ": " + description),
        domain_(std::move(domain)),
        code_(code),
        description_(std::move(description)) {}

  // An error of the URL-loading domain.
  static URLTransportError url(long code, std::string description) {
    return URLTransportError(std::string(urlErrorDomain), code, std::move(description));
  }

  const std::string& domain() const noexcept { return domain_; }
  long code() const noexcept { return code_; }
  const std::string& description() const noexcept { return description_; }
  bool isURLError() const noexcept { return domain_ == urlErrorDomain; }
  // True for an error of the URL-loading domain with this code.
  bool isURL(long code) const noexcept { return isURLError() && code_ == code; }

  // "<domain> <code>: <description>", as the connect records write it.
  std::string transportDescription() const { return what(); }

 private:
  std::string domain_;
  long code_;
  std::string description_;
};

// A socket, TLS, HTTP or WebSocket error in the URL-loading vocabulary. A
// failure after the caller's own deadline passed is a time-out whatever the
// socket reported; an aborted operation is `cancelled`.
URLTransportError urlTransportErrorFrom(const boost::system::error_code& ec, bool deadlinePassed);

}  // namespace varn::net
