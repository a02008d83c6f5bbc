#pragma once
// How the WebSocket leg reports a transport failure: an error object with a
// domain, a code and a readable description, in the URL-loading vocabulary
// that the "relay.connect" records use ("NSURLErrorDomain -1001: ..."). The
// leg's socket errors are translated into it where they arise (see
// `urlTransportErrorFrom` in net/url_session_tolm_net_leg.cpp), so a record
// and a thrown error name a failure the same way on every platform.
//
// Values; thread-safe.

#include <stdexcept>
#include <string>
#include <string_view>

namespace varn::net {

class URLTransportError : public std::runtime_error {
 public:
  // The URL-loading error domain and the codes the leg reports in it.
  static constexpr std::string_view urlErrorDomain = "NSURLErrorDomain";
  static constexpr long unknown = -1;
  static constexpr long cancelled = -999;
  static constexpr long badServerResponse = -1011;
  static constexpr long timedOut = -1001;
  static constexpr long cannotFindHost = -1003;
  static constexpr long cannotConnectToHost = -1004;
  static constexpr long networkConnectionLost = -1005;
  static constexpr long dnsLookupFailed = -1006;
  static constexpr long notConnectedToInternet = -1009;
  static constexpr long secureConnectionFailed = -1200;
  static constexpr long serverCertificateUntrusted = -1202;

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

  // "<domain> <code>: <description>", as the connect records write it.
  std::string transportDescription() const { return what(); }

 private:
  std::string domain_;
  long code_;
  std::string description_;
};

}  // namespace varn::net
