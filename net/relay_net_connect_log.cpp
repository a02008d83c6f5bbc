/*
 * Builds the connect records and reduces endpoints and errors to text fit for them. URLs go
 * through one parsing helper that drops the password, after which its callers strip query and
 * fragment. Text that does not parse is either cut by hand or answered with an empty string. Error
 * text is chosen by dynamic type: URL errors by number, the leg's own errors through `describe`,
 * the rest by type name.
 */
#include "net/relay_net_connect_log.h"

#include <cxxabi.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <memory>
#include <typeinfo>

#include "net/tolm_net_leg.h"
#include "net/url_transport_error.h"
#include "observability/logger.h"
#include "support/task.h"

namespace varn::net {

using observability::LogFields;
using observability::public_;

namespace {

std::optional<boost::urls::url> takeApart(std::string_view text) {
  // A URI reference may also be relative, so a bare path parses too; malformed text takes the
  // nullopt way.
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  boost::urls::url url(*parsed);
  // A password in the URL is a secret: it never reaches a record or an error.
  url.remove_password();
  return url;
}

// Text that is no URL, with everything that may hide a secret taken out: the
// user information of an authority ("user:password@") and whatever follows a
// "?" or a "#".
std::string withoutSecretsOfText(std::string_view text) {
  text = text.substr(0, text.find_first_of("?#"));
  std::string out(text);
  const auto slashes = out.find("//");
  if (slashes == std::string::npos) return out;
  const auto authority = slashes + 2;
  const auto end = std::min(out.find('/', authority), out.size());
  // The search runs backwards from the end of the authority to its last "@", so an "@" inside the
  // password goes as well: "//u:p@q@h/x" becomes "//h/x".
  const auto at = out.rfind('@', end == 0 ? 0 : end - 1);
  if (at != std::string::npos && at >= authority && at < end) out.erase(authority, at + 1 - authority);
  return out;
}

std::string typeName(const std::exception& error) {
  // Through a reference to a polymorphic type, typeid gives the dynamic type, so the derived class
  // is named and not std::exception.
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangler returns memory from malloc, hence the std::free deleter; if it fails, the
  // mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

}  // namespace

void RelayNetConnectLog::dnsResolved(std::string_view host, const std::optional<std::vector<std::string>>& ips,
                                     std::optional<std::string> corr) {
  LogFields fields{{"host", public_(std::string(host))}};
  if (ips && !ips->empty()) {
    std::string joined;
    for (std::size_t i = 0; i < ips->size() && i < maxListedAddresses; ++i) {
      if (i > 0) joined += ",";
      joined += (*ips)[i];
    }
    fields.emplace("ips", public_(std::move(joined)));
  } else {
    fields.emplace("err", public_("resolve_failed"));
  }
  RelayNetConnectLog::logger().info("relay.connect.dnsResolved", std::move(corr), std::move(fields));
}

void RelayNetConnectLog::tlsHandshake(bool ok, std::optional<std::string> detail, std::optional<std::string> corr) {
  LogFields fields{{"ok", public_(ok ? "true" : "false")}};
  if (detail) fields.emplace("err", public_(std::move(*detail)));
  if (ok) {
    RelayNetConnectLog::logger().info("relay.connect.tlsHandshake", std::move(corr), std::move(fields));
  } else {
    RelayNetConnectLog::logger().warning("relay.connect.tlsHandshake", std::move(corr), std::move(fields));
  }
}

observability::Logger RelayNetConnectLog::logger() { return observability::Logger{std::string(category)}; }

std::string RelayNetConnectLog::hostPath(std::string_view url) {
  if (auto parts = takeApart(url)) {
    parts->remove_query();
    parts->remove_fragment();
    return std::string(parts->buffer());
  }
  return {};
}

std::string RelayNetConnectLog::redactedEndpoint(std::string_view endpoint) {
  if (auto parts = takeApart(endpoint)) {
    parts->remove_query();
    parts->remove_fragment();  // a fragment may carry a secret as well as a query
    return std::string(parts->buffer());
  }
  return withoutSecretsOfText(endpoint);
}

bool RelayNetConnectLog::isBenignClose(const std::exception& error) {
  if (support::isCancellation(error)) return true;
  const auto* transport = dynamic_cast<const URLTransportError*>(&error);
  return transport != nullptr && transport->isURLError() && transport->code() == URLTransportError::cancelled;
}

std::string RelayNetConnectLog::describe(const support::Error& error) {
  const auto code = error.as<TolmNetError>();
  if (code == TolmNetError::badDeviceEndpoint) {
    const std::string& text = error.detail();
    if (auto parts = takeApart(text)) {
      parts->remove_query();
      parts->remove_fragment();
      return "badDeviceEndpoint(" + std::string(parts->buffer()) + ")";
    }
    return "badDeviceEndpoint(" + withoutSecretsOfText(text) + ")";
  }
  return error.code();
}

std::string RelayNetConnectLog::transportCode(const std::exception& error) {
  // A transport error that is no URL error falls through to the tests below, so its number is not
  // reported as a URL code.
  if (const auto* transport = dynamic_cast<const URLTransportError*>(&error); transport && transport->isURLError()) {
    return "NSURLError " + std::to_string(transport->code());
  }
  // `describe` is reached just for errors that carry a TolmNetError; another support::Error ends
  // up as its type name, not its code.
  if (const auto* own = dynamic_cast<const support::Error*>(&error); own && own->as<TolmNetError>()) {
    return describe(*own);
  }
  return typeName(error);
}

}  // namespace varn::net
