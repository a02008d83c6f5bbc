/*
 * Serves each pane request with a client of its own: connect, one awaited call, disconnect. The
 * three operations share only the executor, clock and socket path, which they do not change, so
 * overlapping calls need no lock. A failed request is held until the client is closed and then
 * rethrown to the caller.
 */
#include "app/shell/herdr_pane_server.h"

#include <boost/asio/strand.hpp>

#include "bridges/herdr/bridge/herdr_client.h"

namespace varn::app {

namespace {

// Each client gets its own strand, so the handlers run through it do not overlap even if the
// executor has several threads.
std::shared_ptr<herdr::HerdrClient> connected(const support::Executor& executor, const std::shared_ptr<support::Clock>& clock,
                                              const std::string& path) {
  auto client = herdr::HerdrClient::make(boost::asio::make_strand(executor), herdr::HerdrClient::UnixSocket{path}, clock);
  client->connect();  // throws: nothing to close
  return client;
}

}  // namespace

HerdrPaneServer::HerdrPaneServer(support::Executor executor, std::shared_ptr<support::Clock> clock, std::string socketPath)
    : executor_(std::move(executor)), clock_(std::move(clock)), socketPath_(std::move(socketPath)) {}

support::Task<std::vector<domain::HerdrPaneListing>> HerdrPaneServer::listPanes() {
  auto client = connected(executor_, clock_, socketPath_);
  std::vector<herdr::HerdrAgent> agents;
  std::exception_ptr failure;
  try {
    agents = co_await client->listAgents();
  } catch (...) {
    // Kept instead of passed on here, so that disconnect below runs on both outcomes before the
    // caller sees the error.
    failure = std::current_exception();
  }
  client->disconnect();
  if (failure) std::rethrow_exception(failure);
  std::vector<domain::HerdrPaneListing> listings;
  for (const auto& agent : agents) listings.push_back({agent.id, agent.title, agent.paneID});
  co_return listings;
}

support::Task<std::string> HerdrPaneServer::readPane(std::string paneID, std::int64_t lines) {
  auto client = connected(executor_, clock_, socketPath_);
  std::string text;
  std::exception_ptr failure;
  try {
    text = co_await client->readPane(std::move(paneID), lines);
  } catch (...) {
    failure = std::current_exception();
  }
  client->disconnect();
  // Comes after disconnect; rethrowing earlier would leave the client connected.
  if (failure) std::rethrow_exception(failure);
  co_return text;
}

support::Task<void> HerdrPaneServer::sendText(std::string paneID, std::string text) {
  auto client = connected(executor_, clock_, socketPath_);
  std::exception_ptr failure;
  try {
    co_await client->sendText(std::move(paneID), std::move(text));
  } catch (...) {
    failure = std::current_exception();
  }
  client->disconnect();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace varn::app
