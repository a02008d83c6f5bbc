// Read budget replacement: the engine keeps the current read budget and a
// revision, pushes a new one to every session that declared the read-budget
// capability, and sends the current one to a new session. A push superseded
// by a later replacement is dropped at write time by its currency test.

#include "connector/engine/engine_core.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_state.h"

namespace varn::connector {

namespace {

// True while the revision is still the current one.
std::function<bool()> revisionGuard(std::weak_ptr<EngineCore> weak, std::uint64_t revision) {
  return [weak = std::move(weak), revision] {
    auto engine = weak.lock();
    return engine && engine->withState([&](EngineBox& box) { return box.readBudgetRevision == revision; });
  };
}

}  // namespace

void EngineNotices::replaceReadBudget(pairing::ReadBudgetSnapshot snapshot) {
  struct Push {
    std::uint64_t revision = 0;
    std::vector<NoticeTarget> targets;
    std::optional<support::Bytes> payload;
  };
  Push push = core_.withState([&](EngineBox& box) {
    Push out;
    if (box.readBudgetRevision != UINT64_MAX) ++box.readBudgetRevision;  // saturating
    out.revision = box.readBudgetRevision;
    box.readBudget = snapshot;
    for (const auto& [conn, session] : box.sessions) {
      if (session.readBudget) out.targets.push_back(NoticeTarget{conn, session.generation});
    }
    if (!out.targets.empty()) out.payload = pairing::ReadBudgetWire::encode(out.revision, snapshot);
    return out;
  });
  if (push.targets.empty() || !push.payload) return;
  auto self = core_.shared_from_this();
  core_.launch([self, push = std::move(push)]() {
    return self->sendNotice(push.targets, *push.payload, revisionGuard(self, push.revision));
  });
}

support::Task<void> EngineNotices::sendCurrentReadBudget(support::Uuid connID) {
  struct One {
    NoticeTarget target;
    std::uint64_t revision = 0;
    support::Bytes payload;
  };
  std::optional<One> one = core_.withState([&](EngineBox& box) -> std::optional<One> {
    auto it = box.sessions.find(connID);
    if (it == box.sessions.end() || !it->second.readBudget) return std::nullopt;
    auto payload = pairing::ReadBudgetWire::encode(box.readBudgetRevision, box.readBudget);
    if (!payload) return std::nullopt;
    return One{NoticeTarget{connID, it->second.generation}, box.readBudgetRevision, std::move(*payload)};
  });
  if (!one) co_return;
  std::vector<NoticeTarget> targets{one->target};
  std::function<bool()> guard = revisionGuard(core_.weak_from_this(), one->revision);
  co_await core_.sendNotice(std::move(targets), std::move(one->payload), std::move(guard));
}

}  // namespace varn::connector
