#pragma once
// The context of an earlier conversation that goes with a new thread or a
// queued input: the conversation it was taken from, that conversation's
// project, and the text as bytes.

#include <cstddef>
#include <string>

#include "domain/conversation_key.h"
#include "domain/value_semantics.h"
#include "support/bytes.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

struct ThreadSelection;

struct PaseoForkAttachment {
  static constexpr std::size_t maximumTextBytes = 65536;

  ConversationKey source;
  std::string projectID;
  support::Bytes text;

  // Whether the attachment may go with a new thread made from `selection`:
  // the same host and project (an absolute path), a Paseo thread (or no
  // ecosystem chosen), a source agent, and 1 to `maximumTextBytes` bytes of
  // valid UTF-8 text.
  bool matches(const ThreadSelection& selection) const;

  friend bool operator==(const PaseoForkAttachment& a, const PaseoForkAttachment& b);
  template <class S = PaseoForkAttachment>
  static auto jsonFields() {
    return support::FieldTable{support::field("source", &S::source), support::field("projectID", &S::projectID),
                               support::field("text", &S::text)};
  }
};

// JSON: {"source": key, "projectID": text, "text": Base64}, all required.
VARN_DECLARE_JSON(PaseoForkAttachment)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::PaseoForkAttachment)
