#pragma once
// Request building and origin rules shared by the relay client's channels.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "net/https_session.h"
#include "support/task.h"

namespace varn::relay::detail {

// The HTTPS origin rule: a URL with scheme "https" or "wss" (any letter
// case), a host, no user, password, query or fragment, and a path that is
// empty or "/", gives "https://host[:port]"; anything else gives none.
std::optional<std::string> httpsOrigin(std::string_view url);

// The stricter rule of the probe mailbox and pairing status: the scheme must
// be exactly "https" (lower case).
std::optional<std::string> strictHttpsOrigin(std::string_view url);

// `base` followed by each segment after a "/".
std::string appendPath(std::string_view base, std::initializer_list<std::string_view> segments);

// A request with the bearer token and the time-out set.
net::HTTPRequest makeRequest(std::string method, std::string url, std::string_view token, support::Duration timeout);

// Loads the answer to `request` on `session`; a body longer than `maxBody`
// is `invalidResponse`.
support::Task<net::HTTPResponse> load(std::shared_ptr<net::HTTPSession> session, net::HTTPRequest request,
                                      std::size_t maxBody);

// The URL error with code `code`, if `error` is one.
bool isURLError(const std::exception_ptr& error, long code);

// A duration from seconds (saturating at the largest duration).
support::Duration seconds(double value);

}  // namespace varn::relay::detail
