/*
 * Queues draft writes per conversation: each new write waits for the handle last stored in saves_,
 * while unsaved_ holds the newest draft until a matching write or an accepted revision clears it.
 * Saves and attachment merges both take their predecessor from saves_ and store their own handle
 * without suspending in between, so on the main executor no two of them share a predecessor. Reads
 * wait for that same handle before they ask the store.
 */
#include "session/composer_draft_coordinator.h"

#include <algorithm>

#include "session/session_store.h"

namespace varn::session {

std::shared_ptr<ComposerDraftCoordinator> ComposerDraftCoordinator::make(std::shared_ptr<SessionStore> cache,
                                                                         support::Executor mainExecutor) {
  // The constructor is private, so std::make_shared cannot reach it. Shared ownership is required
  // because save and mergeAttachment call shared_from_this.
  return std::shared_ptr<ComposerDraftCoordinator>(
      new ComposerDraftCoordinator(std::move(cache), std::move(mainExecutor)));
}

ComposerDraftCoordinator::ComposerDraftCoordinator(std::shared_ptr<SessionStore> cache, support::Executor mainExecutor)
    : cache_(std::move(cache)), main_(std::move(mainExecutor)) {}

std::optional<support::TaskHandle<void>> ComposerDraftCoordinator::lastSave(const domain::ConversationKey& key) const {
  const auto found = saves_.find(key);
  if (found == saves_.end()) return std::nullopt;
  return found->second;
}

support::TaskHandle<void> ComposerDraftCoordinator::save(ComposerDraft draft) {
  const domain::ConversationKey key = draft.key;
  // Recorded before the task starts, so unsavedDraft answers with it at once and still does if the
  // write throws.
  unsaved_.insert_or_assign(key, draft);
  auto previous = lastSave(key);
  auto task = support::spawn(main_, [self = shared_from_this(), previous, draft, key]() -> support::Task<void> {
    if (previous) {
      try {
        co_await previous->value();
      } catch (...) {
        // A failed write before this one does not stop it.
      }
    }
    co_await self->cache_->saveDraft(draft);
    const auto newest = self->unsaved_.find(key);
    // If A and then B are saved for one key, the entry already holds B when A's write ends. A
    // differs from it, so B stays until its own write succeeds.
    if (newest != self->unsaved_.end() && newest->second == draft) self->unsaved_.erase(newest);
  });
  saves_.insert_or_assign(key, task);
  return task;
}

support::Task<std::optional<ComposerDraft>> ComposerDraftCoordinator::draft(domain::ConversationKey key) {
  // Unlike in save, an earlier failure is passed on here, so the caller gets the error and not an
  // outdated stored draft.
  if (const auto previous = lastSave(key)) co_await previous->value();
  co_return co_await cache_->draft(key);
}

std::optional<ComposerDraft> ComposerDraftCoordinator::unsavedDraft(const domain::ConversationKey& key) const {
  const auto found = unsaved_.find(key);
  if (found == unsaved_.end()) return std::nullopt;
  return found->second;
}

void ComposerDraftCoordinator::didAcceptDraft(const domain::ConversationKey& key,
                                              const std::optional<std::string>& revision) {
  if (!revision) return;
  const auto found = unsaved_.find(key);
  if (found != unsaved_.end() && found->second.revision == *revision) unsaved_.erase(found);
}

support::Task<std::optional<ComposerDraft>> ComposerDraftCoordinator::mergeAttachment(domain::InputAttachment attachment,
                                                                                      domain::ConversationKey key) {
  auto previous = lastSave(key);
  auto mergeBody = [self = shared_from_this(), previous, attachment,
                    key]() -> support::Task<std::optional<ComposerDraft>> {
    // The stored draft is read only after the earlier write ends, so the merge builds on its
    // result. If that write failed, the merge ends here with its error.
    if (previous) co_await previous->value();
    std::optional<ComposerDraft> stored = co_await self->cache_->draft(key);
    if (!stored) co_return std::nullopt;
    const auto match = std::find_if(stored->attachments.begin(), stored->attachments.end(),
                                    [&](const domain::InputAttachment& staged) {
                                      return staged.id == attachment.id && staged.outboxKey == attachment.outboxKey;
                                    });
    if (match == stored->attachments.end()) co_return std::nullopt;
    *match = attachment;
    co_await self->cache_->saveDraft(*stored);
    co_return co_await self->cache_->draft(key);
  };
  auto merge = support::spawn(main_, std::move(mergeBody));
  // saves_ holds void handles, while the merge yields a draft. This wrapper ends with the merge
  // and carries its error, so later saves and reads can queue behind it.
  auto chained = support::spawn(main_, [merge]() -> support::Task<void> { co_await merge.value(); });
  saves_.insert_or_assign(key, chained);
  co_return co_await merge.value();
}

}  // namespace varn::session
