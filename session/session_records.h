#pragma once
// The records the thread store exchanges with the conversation models and
// screens: the window of one thread, home-list rows, the organisation of a
// thread, the composer draft, inputs not yet accepted by a queue, pending
// commands, search hits, and the failure of a draft submission.
//
// Plain values, compared field by field (a conversation key by its own
// equality). Only `UnacceptedInput` has a JSON form: the store keeps it whole
// as a document (keys are the field names, "createdAt" in seconds since
// 2001-01-01, absent optional fields left out; "id", "key", "text" and
// "createdAt" are required).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/agent_summary.h"
#include "domain/attention_fact.h"
#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/conversation_annotation.h"
#include "domain/conversation_key.h"
#include "domain/history_page.h"
#include "domain/input_attachment.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::session {

// The window of one thread a conversation timeline holds and shows.
struct TimelineSlice {
  domain::ConversationKey key;
  std::vector<domain::ChatMessage> messages;  // transcript order
  std::vector<domain::ChatTurn> turns;
  std::optional<domain::TimelineCursor> nextOlder;  // absent: nothing older to ask the cache for
  bool isLive = true;

  TimelineSlice();
  explicit TimelineSlice(domain::ConversationKey key);
  TimelineSlice(domain::ConversationKey key, std::vector<domain::ChatMessage> messages,
                std::vector<domain::ChatTurn> turns, std::optional<domain::TimelineCursor> nextOlder, bool isLive);
  TimelineSlice(const TimelineSlice&);
  TimelineSlice(TimelineSlice&&) noexcept;
  TimelineSlice& operator=(const TimelineSlice&);
  TimelineSlice& operator=(TimelineSlice&&) noexcept;
  ~TimelineSlice();
  friend bool operator==(const TimelineSlice& a, const TimelineSlice& b);
};

// A request for a window of one thread.
struct TimelineQuery {
  struct Before {
    std::string messageID;
    friend bool operator==(const Before&, const Before&) = default;
  };
  struct Around {
    std::string messageID;
    friend bool operator==(const Around&, const Around&) = default;
  };
  struct Tail {
    friend bool operator==(const Tail&, const Tail&) = default;
  };
  using Anchor = std::variant<Before, Around, Tail>;

  domain::ConversationKey key;
  Anchor anchor = Tail{};
  friend bool operator==(const TimelineQuery& a, const TimelineQuery& b);
};

// One row of the home list; identified by `key`.
struct ConversationOverview {
  domain::ConversationKey key;
  std::string title;
  domain::AgentStatus status = domain::AgentStatus::unknown;
  std::optional<std::string> lastMessagePreview;
  std::optional<support::Date> lastActivityAt;
  std::int64_t unreadCount = 0;
  bool isArchived = false;
  bool isPinned = false;
  bool isMarkedUnread = false;

  const domain::ConversationKey& id() const { return key; }
  friend bool operator==(const ConversationOverview& a, const ConversationOverview& b);
};

// The user's organisation of one thread.
struct ConversationOrganizationState {
  bool isPinned = false;
  bool isArchived = false;
  std::optional<std::string> titleOverride;
  friend bool operator==(const ConversationOrganizationState& a, const ConversationOrganizationState& b);
};

// Which threads an overview listing returns.
VARN_ENUM(ArchivedFilter, normal, includeArchived, archivedOnly)

struct SessionFilter {
  ArchivedFilter archivedFilter = ArchivedFilter::normal;
  std::optional<std::string> hostID;  // absent: every host
  friend bool operator==(const SessionFilter& a, const SessionFilter& b);
};

// How far a thread has been read: per position scope the highest value read.
struct ReadMarker {
  domain::ConversationKey key;
  std::map<std::string, std::int64_t> anchors;
  std::optional<support::Date> lastReadAt;
  friend bool operator==(const ReadMarker& a, const ReadMarker& b);
};

// What the user is composing in one thread; identified by `key`.
struct ComposerDraft {
  domain::ConversationKey key;
  std::string text;
  std::vector<domain::InputAttachment> attachments;
  support::Date updatedAt;
  std::string revision;  // opaque; a consumed revision is never stored again
  std::optional<domain::AttentionSourceReference> answerTarget;
  std::vector<domain::ConversationAnnotation> annotations;

  ComposerDraft();
  ComposerDraft(domain::ConversationKey key, std::string text, std::vector<domain::InputAttachment> attachments,
                support::Date updatedAt, std::string revision,
                std::optional<domain::AttentionSourceReference> answerTarget,
                std::vector<domain::ConversationAnnotation> annotations);
  ComposerDraft(const ComposerDraft&);
  ComposerDraft(ComposerDraft&&) noexcept;
  ComposerDraft& operator=(const ComposerDraft&);
  ComposerDraft& operator=(ComposerDraft&&) noexcept;
  ~ComposerDraft();
  const domain::ConversationKey& id() const { return key; }
  friend bool operator==(const ComposerDraft& a, const ComposerDraft& b);
};

// An input the user submitted that the thread's queue has not accepted yet.
struct UnacceptedInput {
  struct PlanReference {
    std::string id;
    std::string title;
    friend bool operator==(const PlanReference&, const PlanReference&) = default;
    template <class S = PlanReference>
    static auto jsonFields() {
      return support::FieldTable{support::field("id", &S::id), support::field("title", &S::title)};
    }
  };

  std::string id;
  domain::ConversationKey key;
  std::string text;
  std::optional<std::vector<domain::InputAttachment>> attachments;  // absent only in documents without the member
  support::Date createdAt;
  std::optional<domain::AttentionSourceReference> answerTarget;
  std::optional<std::string> draftRevision;
  std::optional<PlanReference> planReference;
  std::optional<std::vector<domain::ConversationAnnotation>> annotations;  // absent rather than empty

  UnacceptedInput();
  // Keeps the attachment list as given (an empty one included) and stores an
  // empty annotation list as absent.
  UnacceptedInput(std::string id, domain::ConversationKey key, std::string text,
                  std::vector<domain::InputAttachment> attachments, support::Date createdAt,
                  std::optional<domain::AttentionSourceReference> answerTarget,
                  std::optional<std::string> draftRevision, std::optional<PlanReference> planReference,
                  std::vector<domain::ConversationAnnotation> annotations);
  UnacceptedInput(const UnacceptedInput&);
  UnacceptedInput(UnacceptedInput&&) noexcept;
  UnacceptedInput& operator=(const UnacceptedInput&);
  UnacceptedInput& operator=(UnacceptedInput&&) noexcept;
  ~UnacceptedInput();
  friend bool operator==(const UnacceptedInput& a, const UnacceptedInput& b);

  template <class S = UnacceptedInput>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),
                               support::field("key", &S::key),
                               support::field("text", &S::text),
                               support::field("attachments", &S::attachments),
                               support::field("createdAt", &S::createdAt),
                               support::field("answerTarget", &S::answerTarget),
                               support::field("draftRevision", &S::draftRevision),
                               support::field("planReference", &S::planReference),
                               support::field("annotations", &S::annotations)};
  }
};

VARN_DECLARE_JSON(UnacceptedInput)

// A command submitted to a host whose result has not arrived; identified by
// `commandID`.
struct PendingCommandRecord {
  std::string commandID;
  domain::ConversationKey conversationKey;
  std::string summary;
  support::Date submittedAt;
  const std::string& id() const { return commandID; }
  friend bool operator==(const PendingCommandRecord& a, const PendingCommandRecord& b);
};

// One hit of the search across threads; identified by its message's id.
struct ConversationSearchHit {
  domain::ChatMessage message;
  domain::ConversationKey key;
  std::string snippet;
  const std::string& id() const { return message.id; }
  friend bool operator==(const ConversationSearchHit& a, const ConversationSearchHit& b);
};

// One hit of the search inside one thread.
struct MessageHit {
  std::string messageID;
  std::string text;  // the whole matching text part
  support::Date occurredAt;
  friend bool operator==(const MessageHit& a, const MessageHit& b);
};

// Why accepting a submitted draft input was refused.
VARN_ENUM(DraftSubmissionError, annotationsChanged, alreadyAccepted, invalidAnswerTarget)

}  // namespace varn::session
