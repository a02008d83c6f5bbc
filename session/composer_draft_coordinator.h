#pragma once
// Writes each thread's composer drafts through the thread store in creation
// order, serially per thread; remembers the newest draft
// of each thread not yet known to be stored; lets a reader wait for the
// thread's writes before it reads; and folds an updated attachment into the
// stored draft in line with the writes.
//
// Main-thread model: the operations and the write tasks run on the main
// executor given at construction; no lock is used. Writes of one thread chain
// behind each other (a failed write does not stop the next); threads do not
// wait for each other. Nothing cancels a write task, and each holds the
// coordinator until it ends, so the coordinator is made with `make` and
// shared.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "domain/conversation_key.h"
#include "domain/input_attachment.h"
#include "session/session_records.h"
#include "support/task.h"
#include "support/task_handle.h"

namespace varn::session {

class SessionStore;

class ComposerDraftCoordinator : public std::enable_shared_from_this<ComposerDraftCoordinator> {
 public:
  static std::shared_ptr<ComposerDraftCoordinator> make(std::shared_ptr<SessionStore> cache,
                                                        support::Executor mainExecutor);

  // Starts the write of this draft behind the thread's earlier writes and
  // returns it; the draft stays the thread's unsaved one until a write of an
  // equal draft succeeds.
  support::TaskHandle<void> save(ComposerDraft draft);
  // The stored draft, after the thread's last write or merge ended (failing
  // with its error when it failed).
  support::Task<std::optional<ComposerDraft>> draft(domain::ConversationKey key);
  std::optional<ComposerDraft> unsavedDraft(const domain::ConversationKey& key) const;
  // Forgets the unsaved draft when it has that revision; its write still runs.
  void didAcceptDraft(const domain::ConversationKey& key, const std::optional<std::string>& revision);
  // Replaces, in the stored draft, the first attachment with the same id and
  // outbox key by `attachment`, and answers the stored draft after it;
  // nothing when there is no such draft or attachment (nothing is written).
  support::Task<std::optional<ComposerDraft>> mergeAttachment(domain::InputAttachment attachment,
                                                              domain::ConversationKey key);

 private:
  ComposerDraftCoordinator(std::shared_ptr<SessionStore> cache, support::Executor mainExecutor);
  std::optional<support::TaskHandle<void>> lastSave(const domain::ConversationKey& key) const;

  const std::shared_ptr<SessionStore> cache_;
  const support::Executor main_;
  std::unordered_map<domain::ConversationKey, support::TaskHandle<void>> saves_;
  std::unordered_map<domain::ConversationKey, ComposerDraft> unsaved_;
};

}  // namespace varn::session
