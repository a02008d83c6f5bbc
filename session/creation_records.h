#pragma once
// The thread store's records of new threads and model switches: a submitted
// thread creation with the host's latest status, the progress the new-thread
// screen shows for it, and one model change of a conversation.
//
// JSON of `SubmittedCreation` (the payload of "session_submitted_creations"):
// "operationID", "draft", "startedAt" (seconds since 2001-01-01) and
// "requestStarted" required; "status" and "configurationConfirmed" left out
// when absent. JSON of `SessionModelChange`: "operationID", "key",
// "requested", "status" required, "confirmed" left out when absent.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "domain/conversation_key.h"
#include "domain/thread_creation_status.h"
#include "domain/thread_selection.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::session {

struct CreationProgress {
  struct Succeeded {
    domain::ConversationKey key;
    friend bool operator==(const Succeeded&, const Succeeded&) = default;
  };
  struct Failed {
    std::optional<std::string> code;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Creating {
    friend bool operator==(const Creating&, const Creating&) = default;
  };
  using Phase = std::variant<Succeeded, Failed, Creating>;

  std::string id;
  Phase phase = Creating{};
  std::optional<domain::ThreadCreationStatus> status;
  support::Date startedAt;
  std::optional<bool> configurationConfirmed;

  // Still creating, the host reported `completed`, and the configuration is
  // known not to be confirmed yet.
  bool isConfirmingConfiguration() const;
  friend bool operator==(const CreationProgress& a, const CreationProgress& b);
};

struct SubmittedCreation {
  std::string operationID;
  domain::NewThreadDraft draft;
  support::Date startedAt;
  std::optional<domain::ThreadCreationStatus> status;
  bool requestStarted = false;
  std::optional<bool> configurationConfirmed;

  SubmittedCreation();
  SubmittedCreation(std::string operationID, domain::NewThreadDraft draft, support::Date startedAt,
                    std::optional<domain::ThreadCreationStatus> status, bool requestStarted,
                    std::optional<bool> configurationConfirmed);
  SubmittedCreation(const SubmittedCreation&);
  SubmittedCreation(SubmittedCreation&&) noexcept;
  SubmittedCreation& operator=(const SubmittedCreation&);
  SubmittedCreation& operator=(SubmittedCreation&&) noexcept;
  ~SubmittedCreation();
  friend bool operator==(const SubmittedCreation& a, const SubmittedCreation& b);
  template <class S = SubmittedCreation>
  static auto jsonFields() {
    return support::FieldTable{support::field("operationID", &S::operationID),
                               support::field("draft", &S::draft),
                               support::field("startedAt", &S::startedAt),
                               support::field("status", &S::status),
                               support::field("requestStarted", &S::requestStarted),
                               support::field("configurationConfirmed", &S::configurationConfirmed)};
  }
};

VARN_ENUM(SessionModelChangeStatus, requested, unknown, confirmed, rejected)

struct SessionModelChange {
  std::string operationID;
  domain::ConversationKey key;
  std::string requested;
  std::optional<std::string> confirmed;
  SessionModelChangeStatus status = SessionModelChangeStatus::requested;

  bool isUnresolved() const {
    return status == SessionModelChangeStatus::requested || status == SessionModelChangeStatus::unknown;
  }
  friend bool operator==(const SessionModelChange& a, const SessionModelChange& b);
  template <class S = SessionModelChange>
  static auto jsonFields() {
    return support::FieldTable{support::field("operationID", &S::operationID), support::field("key", &S::key),
                               support::field("requested", &S::requested), support::field("confirmed", &S::confirmed),
                               support::field("status", &S::status)};
  }
};

// One conversation with the provider chosen when this client created it.
struct StoredSessionProvider {
  domain::ConversationKey key;
  std::string providerID;
  friend bool operator==(const StoredSessionProvider&, const StoredSessionProvider&) = default;
};

VARN_DECLARE_JSON(SubmittedCreation)
VARN_DECLARE_JSON(SessionModelChange)

}  // namespace varn::session
