/*
 * Supplies the inline image source and the default behaviour of thread creation, where a status
 * query is answered through the subclass's own lookup.
 */
#include "domain/host_sources.h"

#include "support/error.h"

namespace varn::domain {

// Coroutine parameters are all named: g++ 12 destroys an unnamed one twice.
support::Task<PreparedImagePayload> InlineImageInputSource::prepare(InputAttachment attachment, ConversationKey key,
                                                                    support::Bytes data) {
  (void)key;
  if (data.empty()) support::raise(AttachmentPreparationError::missingFile);
  co_return PreparedImageInline{std::move(data), std::move(attachment.mimeType), std::move(attachment.id)};
}

void ThreadCreationSource::setPendingCreateAgent(std::optional<std::string>) {}

bool ThreadCreationSource::requiresConfigurationConfirmation(const ThreadSelection&) const { return false; }

support::Task<void> ThreadCreationSource::confirmCreationConfiguration(std::string operationID, ConversationKey key,
                                                                       ThreadSelection selection) {
  (void)operationID;
  (void)key;
  (void)selection;
  support::raise(ThreadCreationError::unverifiedCapability);
  // Never reached, but co_return makes this function a coroutine, so the error goes to the task's
  // promise rather than straight out of the call.
  co_return;
}

support::Task<ThreadCreationStatus> ThreadCreationSource::creationStatus(std::string operationID) {
  // operationID must be copied into lookup, not moved, because the status below still needs it.
  const HostCreationResult result = co_await lookup(operationID, std::nullopt);
  co_return ThreadCreationStatus::fromResult(std::move(operationID), result);
}

}  // namespace varn::domain
