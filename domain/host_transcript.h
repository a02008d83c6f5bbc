#pragma once
// Host transcript messages: how a device reads the whole transcript of every
// agent of one host as per-agent sequences of changes, and follows it.
//
//   request:  {"kind":"hostTranscript","operation":"<UUID>","action":"page",
//              "ecosystem":"paseo","agentID":"a1","revision":{...},"offset":50}
//   revision: {"source":"<UUID>","version":12}
//   page:     {"revision":{...},"changes":[<change>...],"nextOffset":100}
//   head:     {"revisions":{"paseo":{"a1":{...}}}}
//   event:    {"ecosystem":"paseo","update":{"agentID":"a1","revision":{...},"change":<change>}}
//
// Changes travel in the change vocabulary's own JSON form
// (domain/tolm_change.h); dates inside them follow the options of the
// encoder in use. Optional fields are left out when absent, and a null reads
// as absent; unknown keys are ignored. Decoding throws
// `support::DecodeError`; `decodeIfPresent` never throws.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/tolm_change.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"
#include "support/uuid.h"

namespace varn::domain {

// The point one agent's transcript has reached within one lineage.
struct HostTranscriptRevision {
  support::Uuid source;       // the lineage; changes when the store resets
  std::uint64_t version = 0;  // the agent's change count in the lineage

  friend bool operator==(const HostTranscriptRevision&, const HostTranscriptRevision&) = default;
  template <class Self = HostTranscriptRevision>
  static auto jsonFields() {
    return support::FieldTable{support::field("source", &Self::source),
                               support::field("version", &Self::version)};
  }
};

// One change of one agent's transcript.
struct HostTranscriptUpdate {
  std::string agentID;
  HostTranscriptRevision revision;  // after this change
  TolmChange change;

  friend bool operator==(const HostTranscriptUpdate& a, const HostTranscriptUpdate& b);
  template <class Self = HostTranscriptUpdate>
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &Self::agentID),
                               support::field("revision", &Self::revision),
                               support::field("change", &Self::change)};
  }
};

// A window of one agent's changes.
struct HostTranscriptPage {
  HostTranscriptRevision revision;  // the revision the page was read at
  std::vector<TolmChange> changes;
  std::optional<std::int64_t> nextOffset;  // absent on the last page

  template <class Self = HostTranscriptPage>
  static auto jsonFields() {
    return support::FieldTable{support::field("revision", &Self::revision),
                               support::field("changes", &Self::changes),
                               support::field("nextOffset", &Self::nextOffset)};
  }
};

// The revisions when a watch starts: ecosystem name, then agent id.
struct HostTranscriptHead {
  std::map<std::string, std::map<std::string, HostTranscriptRevision>> revisions;

  template <class Self = HostTranscriptHead>
  static auto jsonFields() { return support::FieldTable{support::field("revisions", &Self::revisions)}; }
};

// One update as it leaves the connector, tagged with its ecosystem's name.
struct HostTranscriptEvent {
  std::string ecosystem;
  HostTranscriptUpdate update;

  template <class Self = HostTranscriptEvent>
  static auto jsonFields() {
    return support::FieldTable{support::field("ecosystem", &Self::ecosystem),
                               support::field("update", &Self::update)};
  }
};

struct HostTranscriptRequest {
  // watch: the head now, then events as they happen; page: one page of one
  // agent's changes.
  enum class Action { watch, page };
  VARN_ENUM_NAMES_IN_CLASS(Action, watch, page)

  static constexpr std::string_view requestKind = "hostTranscript";
  // The longest body `decodeIfPresent` reads.
  static constexpr std::size_t maximumRequestBytes = 65536;

  std::string kind = std::string(requestKind);
  support::Uuid operation;  // the relay read that carries the request
  Action action = Action::watch;
  std::optional<std::string> ecosystem;
  std::optional<std::string> agentID;
  std::optional<HostTranscriptRevision> revision;
  std::optional<std::int64_t> offset;

  HostTranscriptRequest() = default;
  HostTranscriptRequest(const support::Uuid& operation, Action action, std::optional<std::string> ecosystem = {},
                        std::optional<std::string> agentID = {}, std::optional<HostTranscriptRevision> revision = {},
                        std::optional<std::int64_t> offset = {})
      : operation(operation),
        action(action),
        ecosystem(std::move(ecosystem)),
        agentID(std::move(agentID)),
        revision(revision),
        offset(offset) {}

  // The request in a read body: decoded plainly and answered only when its
  // kind is exactly "hostTranscript"; no value for anything else.
  static std::optional<HostTranscriptRequest> decodeIfPresent(support::ByteView body);

  template <class S = HostTranscriptRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("kind", &S::kind),           support::field("operation", &S::operation),
                               support::field("action", &S::action),       support::field("ecosystem", &S::ecosystem),
                               support::field("agentID", &S::agentID),     support::field("revision", &S::revision),
                               support::field("offset", &S::offset)};
  }
};

VARN_DECLARE_JSON(HostTranscriptRevision)
VARN_DECLARE_JSON(HostTranscriptUpdate)
VARN_DECLARE_JSON(HostTranscriptPage)
VARN_DECLARE_JSON(HostTranscriptHead)
VARN_DECLARE_JSON(HostTranscriptEvent)
VARN_DECLARE_JSON(HostTranscriptRequest)

}  // namespace varn::domain

template <>
struct std::hash<varn::domain::HostTranscriptRequest::Action> {
  std::size_t operator()(varn::domain::HostTranscriptRequest::Action action) const noexcept {
    return static_cast<std::size_t>(action);
  }
};
