#pragma once
// Protocols through which a host connection prepares images, fetches
// artifacts and creates threads, and the inline image source.
//
// Every operation is asynchronous (`support::Task`) and may fail by throwing;
// arguments are taken by value so they outlive the caller's frame. An
// implementation's own thread-safety is its own; the defaults here hold no
// state. (g++ 12: pass named values, not braced temporaries, to an awaited
// call, and name every parameter of an overriding coroutine; see
// support/task.h for the compiler's coroutine pitfalls.)

#include <optional>
#include <string>

#include "domain/conversation_key.h"
#include "domain/input_attachment.h"
#include "domain/prepared_image_payload.h"
#include "domain/thread_creation_status.h"
#include "domain/thread_selection.h"
#include "support/bytes.h"
#include "support/task.h"

namespace varn::domain {

// Prepares one image for sending. Fails with `AttachmentPreparationError` (as
// `support::Error`) or the connection's own error.
class ImageInputSource {
 public:
  virtual ~ImageInputSource() = default;
  virtual support::Task<PreparedImagePayload> prepare(InputAttachment attachment, ConversationKey key,
                                                      support::Bytes data) = 0;
};

// Prepares images for the inline transport: the bytes travel unchanged with
// the attachment's MIME type and id; empty bytes fail with `missingFile`. The
// key is not consulted. Holds no state.
class InlineImageInputSource final : public ImageInputSource {
 public:
  support::Task<PreparedImagePayload> prepare(InputAttachment attachment, ConversationKey key,
                                              support::Bytes data) override;
};

// Fetches the bytes of an artifact a host serves.
class ArtifactSource {
 public:
  virtual ~ArtifactSource() = default;
  virtual support::Task<ArtifactBlob> fetch(std::string hostID, std::string ref) = 0;
};

// Creates threads on a bridge's host. Sources throw `ThreadCreationError` (as
// `support::Error`) for their own refusals; any other error may pass through.
class ThreadCreationSource {
 public:
  virtual ~ThreadCreationSource() = default;

  // Names the agent a pending creation should use; the default does nothing.
  virtual void setPendingCreateAgent(std::optional<std::string> agent);

  // Whether a creation with this selection needs its configuration confirmed
  // first; the default is false.
  virtual bool requiresConfigurationConfirmation(const ThreadSelection& selection) const;

  // The default cannot verify anything: it fails with
  // `ThreadCreationError::unverifiedCapability`.
  virtual support::Task<void> confirmCreationConfiguration(std::string operationID, ConversationKey key,
                                                           ThreadSelection selection);

  virtual support::Task<HostCreationResult> create(std::string operationID, ThreadSelection selection) = 0;

  // The default looks the operation up (without a remote id) and reports the
  // status of the result (`ThreadCreationStatus::fromResult`); a failed lookup
  // fails it unchanged.
  virtual support::Task<ThreadCreationStatus> creationStatus(std::string operationID);

  virtual support::Task<HostCreationResult> lookup(std::string operationID, std::optional<std::string> remoteID) = 0;
  virtual support::Task<HostCreationCancellationResult> cancel(std::string operationID,
                                                               std::optional<std::string> remoteID) = 0;
  virtual support::Task<HostCreationResult> resumePartial(std::string operationID, std::string resourceID,
                                                          ThreadSelection selection) = 0;
};

}  // namespace varn::domain
