// Home conversations for peer devices: the Paseo conversation directory group
// as the phone's home screen shows it, once and as a watch, served only while
// the Paseo creation lane is ready and still the one sampled.
#include "connector/engine/creation_bindings.h"
#include "connector/model/work_records.h"
#include "connector/peer/peer_operations.h"
#include "store/tolm_store.h"
#include "store/tolm_store_watches.h"

namespace varn::connector {

using support::Task;

namespace {

// How long the home reads wait for the Paseo creation lane.
constexpr support::Duration kLaneWait = std::chrono::seconds(12);

bool usable(const domain::ConversationDirectoryGroup& group) { return group.complete || !group.agents.empty(); }

const std::string kPaseo(support::rawValue(Ecosystem::paseo));

}  // namespace

domain::ConversationDirectoryGroup PeerOperations::lightGroup(const domain::ConversationDirectoryGroup& group,
                                                              bool withCompletions) {
  domain::ConversationDirectoryGroup light;
  light.ecosystem = group.ecosystem;
  light.agents = group.agents;
  light.complete = group.complete;
  if (withCompletions) light.completions = group.liveCompletions();
  if (group.approvals) {
    std::int64_t pending = 0;
    for (const auto& permissions : *group.approvals) pending += static_cast<std::int64_t>(permissions.requests.size());
    light.pendingApprovalCount = pending;
  }
  return light;
}

Task<std::pair<std::uint64_t, std::shared_ptr<store::TolmStore>>> PeerOperations::homeAdmission() {
  const std::optional<CreationSample> sample = co_await needs_.waitForLane(false, kLaneWait);
  if (!sample) throw IrohProjectCatalogUnavailable();
  std::shared_ptr<store::TolmStore> store = paseoStore();
  if (!store) throw IrohProjectCatalogUnavailable();
  laneStillOrRefuse(sample->id);
  co_return std::pair{sample->id, std::move(store)};
}

Task<domain::ConversationDirectoryGroup> PeerOperations::readIrohHomeConversations() {
  const auto [lane, store] = co_await homeAdmission();
  const domain::ConversationDirectoryGroup group = co_await store->conversationDirectory(kPaseo);
  co_await support::checkCancellation();
  laneStillOrRefuse(lane);
  if (!usable(group)) throw IrohProjectCatalogUnavailable();
  co_return lightGroup(group, false);
}

Task<void> PeerOperations::followIrohHomeConversations(HomeApply apply) {
  const auto [lane, store] = co_await homeAdmission();
  store::TolmStore::DirectoryWatch watch = co_await store->openConversationDirectory(kPaseo);
  co_await support::checkCancellation();
  laneStillOrRefuse(lane);
  std::optional<domain::ConversationDirectoryGroup> last;
  if (usable(watch.head)) {
    last = lightGroup(watch.head, true);
    co_await apply(*last);
  }
  while (std::optional<domain::ConversationDirectoryGroup> next = co_await watch.changes.next()) {
    co_await support::checkCancellation();
    laneStillOrRefuse(lane);
    if (!usable(*next)) continue;
    domain::ConversationDirectoryGroup light = lightGroup(*next, true);
    if (last && light == *last) continue;
    co_await apply(light);
    last = std::move(light);
  }
}

}  // namespace varn::connector
