/*
 * Joins the directory groups of several stores into one value, once or as a live stream, and maps
 * conversation ids to the ecosystem that lists them. The live form seeds a shared record with each
 * store's current group, then spawns a task with one pump per store; each pump updates the record,
 * which publishes a complete directory. Control runs the other way through the termination
 * handler, which cancels the task when the reader goes. Once the task runs, the shared record may
 * be touched only under its mutex.
 */
#include "connector/mailbox/conversation_directory.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "connector/streams/first_to_end.h"
#include "domain/agent_summary.h"
#include "store/tolm_store_watches.h"
#include "support/task_handle.h"

namespace varn::connector {

namespace {

using Group = domain::HostConversationDirectory::Group;

// The stores in ascending order of their ecosystem's name.
std::vector<std::pair<std::string, std::shared_ptr<store::TolmStore>>> byName(const ConversationStores& stores) {
  // The map is ordered by its Ecosystem key, which need not follow the names, hence the sort.
  std::vector<std::pair<std::string, std::shared_ptr<store::TolmStore>>> out;
  for (const auto& [eco, store] : stores) out.emplace_back(std::string(support::rawValue(eco)), store);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// The latest group per ecosystem behind one live directory; each change is
// compared, stored and published in one locked step.
struct Joined {
  std::mutex mutex;
  std::map<std::string, Group> groups;
  // Set by open() before the pumps start, and moved out under the lock when forwarding ends.
  support::StreamContinuation<domain::HostConversationDirectory> output;

  // Yielding under the lock keeps the published order equal to the stored order; otherwise an
  // older directory could replace a newer one in the one-place buffer.
  void update(Group group) {
    std::lock_guard lock(mutex);
    auto held = groups.find(group.ecosystem);
    if (held != groups.end() && held->second == group) return;
    // std::move is only a cast here: the key is looked up before the assignment empties `group`.
    groups[group.ecosystem] = std::move(group);
    domain::HostConversationDirectory directory;
    for (const auto& [name, each] : groups) directory.groups.push_back(each);
    output.yield(std::move(directory));
  }
};

}  // namespace

support::Task<ConversationDirectory::Live> ConversationDirectory::open(ConversationStores stores) {
  domain::HostConversationDirectory head;
  auto joined = std::make_shared<Joined>();
  std::vector<std::shared_ptr<support::AsyncStream<Group>>> sources;
  for (const auto& [name, store] : byName(stores)) {
    store::TolmStore::DirectoryWatch watch = co_await store->openConversationDirectory(name);
    head.groups.push_back(watch.head);
    // With the heads in place, a first change from "paseo" is published together with the current
    // "happy" group, and a change equal to its head publishes nothing.
    joined->groups[watch.head.ecosystem] = watch.head;
    // The pumps are std::function objects and must be copyable, so their copies share one stream
    // through a pointer.
    sources.push_back(std::make_shared<support::AsyncStream<Group>>(std::move(watch.changes)));
  }
  // Dropping an unread directory loses nothing, because each one is complete.
  auto made = support::makeAsyncStream<domain::HostConversationDirectory>(support::StreamBuffering::newest(1));
  support::AsyncStream<domain::HostConversationDirectory> changes = std::move(made.first);
  const support::StreamContinuation<domain::HostConversationDirectory> output = made.second;
  joined->output = output;
  if (sources.empty()) {
    // Nothing ever changes it; it stays open until its reader goes.
    auto holder = std::make_shared<support::StreamContinuation<domain::HostConversationDirectory>>(output);
    joined->output = {};
    output.setOnTermination([holder](support::StreamTermination) mutable { holder.reset(); });
    co_return Live{std::move(head), std::move(changes)};
  }
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  // The forwarding is a task of its own: the caller's cancellation does not
  // reach it; only the reader going away does.
  support::TaskHandle<void> forwarding = support::spawn(executor, [joined, sources]() -> support::Task<void> {
    std::vector<std::function<support::Task<void>()>> pumps;
    for (const auto& source : sources) {
      pumps.push_back([joined, source]() -> support::Task<void> {
        while (std::optional<Group> group = co_await source->next()) joined->update(std::move(*group));
      });
    }
    // Held back so that the output is finished on this path too before the exception goes on.
    std::exception_ptr cancelled;
    try {
      co_await untilFirstEnds(std::move(pumps));
    } catch (...) {
      cancelled = std::current_exception();
    }
    // Taken under the lock but finished outside it, so nothing that finish() sets off runs with
    // the mutex held.
    support::StreamContinuation<domain::HostConversationDirectory> output;
    {
      std::lock_guard lock(joined->mutex);
      output = std::move(joined->output);
    }
    output.finish();
    if (cancelled) std::rethrow_exception(cancelled);
  });
  output.setOnTermination([forwarding](support::StreamTermination) { forwarding.cancel(); });
  co_return Live{std::move(head), std::move(changes)};
}

// Asks the stores one after the other, so the groups may stem from slightly different moments.
support::Task<domain::HostConversationDirectory> ConversationDirectory::snapshot(ConversationStores stores) {
  domain::HostConversationDirectory directory;
  for (const auto& [name, store] : byName(stores)) directory.groups.push_back(co_await store->conversationDirectory(name));
  co_return directory;
}

support::Task<std::map<std::string, std::string>> ConversationDirectory::timelineRoutes(std::set<std::string> ids,
                                                                                       ConversationStores stores) {
  std::map<std::string, std::string> routes;
  std::set<std::string> ambiguous;
  for (const auto& [eco, store] : stores) {
    const std::vector<domain::AgentSummary> summaries = co_await store->agentSummaries();
    for (const domain::AgentSummary& summary : summaries) {
      if (!ids.contains(summary.id)) continue;
      // emplace fails when the id already has a route, which marks it as listed twice.
      if (!routes.emplace(summary.id, std::string(support::rawValue(eco))).second) ambiguous.insert(summary.id);
    }
  }
  // Erased only after all stores were read: erasing at the second listing would let a third one
  // insert the id again.
  for (const std::string& id : ambiguous) routes.erase(id);
  co_return routes;
}

}  // namespace varn::connector
