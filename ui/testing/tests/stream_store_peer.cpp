// A second process for the views host's thread store tests: it opens the
// store at <store file> and streams a reply into conversation h/a, a line
// more every 2 ms, each change handed to the store as the feed brings it
// (without waiting for the one before to be written). Once the store has
// answered a change as written it writes the change's line count, as four
// bytes, to the descriptor <fd> (a pipe the test reads), and streams on
// until it is killed.
//   stream_store_peer <store file> <fd>
// Exit status 2 for a usage error, 1 for a failure.

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "domain/agent_summary.h"
#include "domain/chat_message.h"
#include "domain/tolm_change.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"
#include "ui/testing/host_thread_store.h"

namespace stream_store_peer {

using namespace varn;

domain::ChatMessage reply(std::int32_t lines) {
  domain::ChatMessage m;
  m.id = "reply";
  m.agentID = "a";
  m.role = domain::MessageRole::agent;
  m.state = domain::MessageState::streaming;
  m.createdAt = support::Date{1000.0};
  m.position = domain::TranscriptCoordinate{"s", 1};
  std::string text;
  for (std::int32_t line = 1; line <= lines; ++line) text += "line " + std::to_string(line) + "\n";
  m.parts.push_back(domain::MessagePart::text(std::move(text)));
  return m;
}

// The change of `lines` lines written; then its line count told.
support::Task<void> writeLines(ui::testing::HostThreadStore& store, int fd, std::int32_t lines) {
  domain::change::MessagesUpserted change;
  change.messages.push_back(reply(lines));
  co_await store.ingest(std::move(change), "h");
  if (::write(fd, &lines, sizeof lines) != sizeof lines) std::_Exit(1);
}

// A line more every 2 ms, each change handed on at once.
support::Task<void> stream(support::Executor executor, ui::testing::HostThreadStore& store, support::Clock& clock,
                           int fd) {
  for (std::int32_t lines = 1;; ++lines) {
    support::spawn(executor, [&store, fd, lines] { return writeLines(store, fd, lines); });
    co_await clock.sleep(std::chrono::milliseconds(2));
  }
}

int run(int argc, char** argv) {
  if (argc != 3) return 2;
  const int fd = std::stoi(argv[2]);
  boost::asio::io_context ioc;
  auto work = boost::asio::make_work_guard(ioc);
  const std::shared_ptr<support::Clock> clock = support::systemClock();
  ui::testing::HostThreadStore store(argv[1], clock, ioc.get_executor());
  domain::AgentSummary agent;
  agent.id = "a";
  agent.hostID = "h";
  agent.title = "A streamed reply";
  support::testing::runToEnd(ioc, store.ingest(domain::change::AgentsChanged{{agent}}, "h"));
  support::spawn(ioc.get_executor(), [&] { return stream(ioc.get_executor(), store, *clock, fd); });
  ioc.run();
  return 1;
}

}  // namespace stream_store_peer

int main(int argc, char** argv) {
  try {
    return stream_store_peer::run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
}
