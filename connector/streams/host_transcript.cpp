#include "connector/streams/host_transcript.h"

#include <boost/asio/this_coro.hpp>

#include <functional>
#include <string>
#include <vector>

#include "connector/streams/first_to_end.h"
#include "store/tolm_store_watches.h"
#include "support/task_handle.h"

namespace varn::connector {

support::Task<HostTranscriptFeed> HostTranscriptFeed::open(
    std::map<Ecosystem, std::shared_ptr<store::TolmStore>> stores) {
  domain::HostTranscriptHead head;
  std::vector<std::pair<std::string, std::shared_ptr<support::AsyncStream<domain::HostTranscriptUpdate>>>> sources;
  for (const auto& [eco, store] : stores) {
    store::TolmStore::HostTranscriptWatch watch = co_await store->openHostTranscript();
    const std::string name(support::rawValue(eco));
    auto& revisions = head.revisions[name];
    for (auto& [agent, revision] : watch.revisions) revisions.emplace(agent, std::move(revision));
    sources.emplace_back(name, std::make_shared<support::AsyncStream<domain::HostTranscriptUpdate>>(
                                   std::move(watch.updates)));
  }
  // Named whole, not bound: clang 14 cannot capture a structured binding.
  auto made = support::makeAsyncStream<domain::HostTranscriptEvent>(support::StreamBuffering::oldest(buffer));
  support::AsyncStream<domain::HostTranscriptEvent> events = std::move(made.first);
  const support::StreamContinuation<domain::HostTranscriptEvent> output = made.second;
  if (sources.empty()) {
    // Nothing can end it but its reader: keep the producing end alive until then.
    auto holder = std::make_shared<support::StreamContinuation<domain::HostTranscriptEvent>>(output);
    output.setOnTermination([holder](support::StreamTermination) mutable { holder.reset(); });
    co_return HostTranscriptFeed{std::move(head), std::move(events)};
  }
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  support::TaskHandle<void> forwarding = support::spawn(executor, [sources, output]() -> support::Task<void> {
    std::vector<std::function<support::Task<void>()>> pumps;
    for (const auto& source : sources) {
      pumps.push_back([name = source.first, updates = source.second, output]() -> support::Task<void> {
        while (std::optional<domain::HostTranscriptUpdate> update = co_await updates->next()) {
          if (!support::isEnqueued(output.yield(domain::HostTranscriptEvent{name, std::move(*update)}))) co_return;
        }
      });
    }
    std::exception_ptr cancelled;
    try {
      co_await untilFirstEnds(std::move(pumps));
    } catch (...) {
      cancelled = std::current_exception();
    }
    output.finish();
    if (cancelled) std::rethrow_exception(cancelled);
  });
  output.setOnTermination([forwarding](support::StreamTermination) { forwarding.cancel(); });
  co_return HostTranscriptFeed{std::move(head), std::move(events)};
}

}  // namespace varn::connector
