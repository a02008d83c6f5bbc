/*
 * Builds the probe address from a base and a connector id, sends one authorised GET, and reduces
 * the outcome to a yes or no.
 */
#include "connector/transport/relay_identity_probe.h"

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>


namespace varn::connector {

namespace {
// The answer body is ignored; a small bound keeps a chatty relay from
// filling memory.
constexpr std::size_t maxAnswerBytes = 4096;
}  // namespace

std::optional<std::string> RelayIdentityProbe::probeURL(std::string_view httpBase, std::string_view connectorID) {
  auto parsed = boost::urls::parse_uri(httpBase);
  // A base without a scheme fails to parse, and one with an empty host is refused here, so no
  // request is sent for either.
  if (!parsed || !parsed->has_authority() || parsed->host().empty()) return std::nullopt;
  boost::urls::url url(*parsed);
  url.remove_query();
  url.remove_fragment();
  url.set_path_absolute(true);
  auto segments = url.segments();
  // Assigning segments replaces the whole old path and encodes each one: the id "a/b" becomes
  // "a%2Fb" and cannot add a path level.
  segments.assign({std::string_view("pairing"), std::string_view("v1"), connectorID, std::string_view("kiv")});
  return std::string(url.buffer());
}

support::Task<bool> RelayIdentityProbe::recognized(std::string httpBase, std::string connectorID, std::string token,
                                                   std::shared_ptr<net::HTTPSession> session,
                                                   net::HTTPSessionConfiguration fresh) {
  const auto url = probeURL(httpBase, connectorID);
  if (!url) co_return false;
  // Decided before `session` is reassigned; afterwards a session made here could not be told from
  // the caller's.
  const bool own = session == nullptr;
  if (own) {
    fresh.requestTimeout = timeout;
    session = net::HTTPSession::make(co_await boost::asio::this_coro::executor, std::move(fresh));
  }
  net::HTTPRequest request;
  request.method = "GET";
  request.url = *url;
  request.headers.add("Authorization", "Bearer " + token);
  // Set on the request too, so a session supplied by the caller gets the same limit.
  request.timeout = timeout;
  bool answer = false;
  try {
    const net::HTTPResponse response = co_await session->load(std::move(request), maxAnswerBytes);
    answer = response.head.status == 204;
  } catch (const std::exception&) {
    // A failed probe is a "no", the caller's cancellation included.
  }
  // Reached after a caught failure as well; a session supplied by the caller is left running for
  // its other requests.
  if (own) session->cancelAll();
  co_return answer;
}

}  // namespace varn::connector
