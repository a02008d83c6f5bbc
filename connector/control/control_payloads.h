/*
 * Gives each control answer a plain aggregate and a field table that ties JSON keys to its
 * members. A handler fills a record and `okPayload` encodes it through that table; `payloadOf`
 * uses the same table to read it back, and gives none for a failed response or one that does not
 * decode. The key on the wire is the literal in the table, so renaming a member is harmless to
 * clients while editing the literal is not. A new member needs a row as well: without one it
 * counts in the defaulted equality but never reaches the JSON.
 */
#pragma once
// The result records of the control actions, carried as the payload of a
// successful response (compact JSON with sorted keys). Each record also
// decodes from the same keys, so a client of the socket can use them: a
// field that may be absent reads absent or null as none.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json_fields.h"

namespace varn::connector {

// Keeps three separate facts about one ecosystem: found, switched on, and in effect. They can
// disagree, as the defaults do: enabled is true while discovered and effective are false, so a
// client should not derive one from another.
struct EcoEntry {
  std::string eco;
  bool discovered = false;
  bool enabled = true;
  bool effective = false;
  std::string health;  // "healthy", "unhealthy", "unknown"
  friend bool operator==(const EcoEntry&, const EcoEntry&) = default;
  // As a template this body is compiled only where the table is asked for, with `S` standing for
  // the record itself. The other records follow the same pattern.
  template <class S = EcoEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("eco", &S::eco), support::field("discovered", &S::discovered),
                               support::field("enabled", &S::enabled), support::field("effective", &S::effective),
                               support::field("health", &S::health)};
  }
};

// Wraps the list in an object, so the answer's top level is never a bare array. An empty list is
// written as a value of its own and does not mean failure.
struct EcoListPayload {
  std::vector<EcoEntry> ecosystems;
  friend bool operator==(const EcoListPayload&, const EcoListPayload&) = default;
  template <class S = EcoListPayload>
  static auto jsonFields() {
    return support::FieldTable{support::field("ecosystems", &S::ecosystems)};
  }
};

// The state after a switch was asked for. `enabled` and `effective` are carried apart, so an
// answer can say that the setting is on, is not yet in effect, and needs a restart: true, false,
// true.
struct EcoSetPayload {
  std::string eco;
  bool enabled = false;
  bool effective = false;
  bool restartRequired = false;
  friend bool operator==(const EcoSetPayload&, const EcoSetPayload&) = default;
  template <class S = EcoSetPayload>
  static auto jsonFields() {
    return support::FieldTable{support::field("eco", &S::eco), support::field("enabled", &S::enabled),
                               support::field("effective", &S::effective),
                               support::field("restartRequired", &S::restartRequired)};
  }
};

// The slot as "status" reports it, with more detail than `SemanticPushSlotEntry`, which has the
// version alone. The two records are not interchangeable, although both travel under the key
// "pushSlot".
struct PushSlotSummaryEntry {
  std::int64_t version = 0;
  std::string privacy;
  bool stale = false;
  friend bool operator==(const PushSlotSummaryEntry&, const PushSlotSummaryEntry&) = default;
  template <class S = PushSlotSummaryEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("version", &S::version), support::field("privacy", &S::privacy),
                               support::field("stale", &S::stale)};
  }
};

// Combines live engine facts with figures from the stores, which may be older; `storesReadAt`
// tells how old. A missing push slot together with a missing `storesReadAt` therefore means that
// nothing has been read yet, not that there is no slot.
struct StatusPayload {
  std::map<std::string, bool> caps;
  std::string engineState;
  // Starts as true here but as false in `DoctorPayload`, so code that fills either record has to
  // set it explicitly when the engine's state matters.
  bool engineStarted = true;
  std::optional<std::string> buildVersion;
  std::int64_t protocolVersion = 1;
  std::vector<EcoEntry> effCaps;
  // None is different from a slot whose `stale` is true: the first has no slot to report, the
  // second has one that is out of date.
  std::optional<PushSlotSummaryEntry> pushSlot;
  bool pushDispatching = false;
  // When the stores (the push slot here) were read, ISO 8601; none before
  // their first reading.
  std::optional<std::string> storesReadAt;
  // While the keyring is being asked (its prompt open, perhaps): the
  // sentence that says so, and that the stores' figures are their last.
  std::optional<std::string> keyring;
  // While the application's start waits (for the keyring): the sentence
  // that says so, as "doctor" carries it.
  std::optional<std::string> starting;
  friend bool operator==(const StatusPayload&, const StatusPayload&) = default;
  template <class S = StatusPayload>
  static auto jsonFields() {
    // The optional members do not all use the same helper: `buildVersion` and `pushSlot` go
    // through `nullableField`, the three at the end through `field`. A new optional needs a
    // deliberate choice between the two.
    return support::FieldTable{
        support::field("caps", &S::caps),           support::field("engineState", &S::engineState),
        support::field("engineStarted", &S::engineStarted), support::nullableField("buildVersion", &S::buildVersion),
        support::field("protocolVersion", &S::protocolVersion), support::field("effCaps", &S::effCaps),
        support::nullableField("pushSlot", &S::pushSlot), support::field("pushDispatching", &S::pushDispatching),
        support::field("storesReadAt", &S::storesReadAt), support::field("keyring", &S::keyring),
        support::field("starting", &S::starting)};
  }
};

// Plain signed 64-bit counters that start at zero, so a record nobody filled looks the same as an
// engine that has seen no traffic. The doctor's `engineStarted` helps to tell these apart.
struct StatsEntry {
  std::int64_t seqGapsDetected = 0;
  std::int64_t resyncSignalsEmitted = 0;
  std::int64_t revokedFrameDrops = 0;
  std::int64_t unknownSessionDrops = 0;
  std::int64_t badFrames = 0;
  std::int64_t framesDecrypted = 0;
  std::int64_t framesEncrypted = 0;
  std::int64_t commandsHandled = 0;
  friend bool operator==(const StatsEntry&, const StatsEntry&) = default;
  template <class S = StatsEntry>
  static auto jsonFields() {
    // Each row pairs a literal with a member of the same type as its neighbours, so a swapped pair
    // would still compile and report one counter under another's name.
    return support::FieldTable{support::field("seqGapsDetected", &S::seqGapsDetected),
                               support::field("resyncSignalsEmitted", &S::resyncSignalsEmitted),
                               support::field("revokedFrameDrops", &S::revokedFrameDrops),
                               support::field("unknownSessionDrops", &S::unknownSessionDrops),
                               support::field("badFrames", &S::badFrames),
                               support::field("framesDecrypted", &S::framesDecrypted),
                               support::field("framesEncrypted", &S::framesEncrypted),
                               support::field("commandsHandled", &S::commandsHandled)};
  }
};

// The two dates are independent, so one key's can be present while the other's is none. An empty
// `warnings` list means no warning was raised, whatever the dates hold.
struct IdentityEntry {
  std::vector<std::string> warnings;  // "identityIncoherent" or nothing
  std::optional<std::string> pairingKeyAt;
  std::optional<std::string> signingKeyAt;
  friend bool operator==(const IdentityEntry&, const IdentityEntry&) = default;
  template <class S = IdentityEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("warnings", &S::warnings),
                               support::field("pairingKeyAt", &S::pairingKeyAt),
                               support::field("signingKeyAt", &S::signingKeyAt)};
  }
};

// The peer listener as the doctor reports it: "disabled", "starting",
// "bound" or "failed", and the code of its last failure (a start attempt's
// or an invitation's, "network.-1003", "keychain.-25293", ...) when it had one,
// with the user's sentence for it ("lastFailureMessage") where the companion
// gives one.
struct ListenerEntry {
  std::string state;
  // The failure is kept apart from `state`, because it records the last one that happened: an
  // invitation can have failed while the listener is still bound.
  std::optional<std::string> lastFailure;
  // A sentence for people, and it can be absent while the code above it is present. Programs
  // should decide on `lastFailure`.
  std::optional<std::string> lastFailureMessage;
  friend bool operator==(const ListenerEntry&, const ListenerEntry&) = default;
  template <class S = ListenerEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("state", &S::state), support::field("lastFailure", &S::lastFailure),
                               support::field("lastFailureMessage", &S::lastFailureMessage)};
  }
};

// Gathers the engine, its counters and, where they exist, the key store's identity and the
// listener into one report. Parts that do not apply are none and not filled with defaults, so a
// client can tell "no listener" from a listener in some state.
struct DoctorPayload {
  bool engineStarted = false;
  std::string engineState;
  std::map<std::string, bool> caps;
  // A plain number with no "unknown" value: zero can be the default as well as a count, so read it
  // together with `storesReadAt` and `starting`.
  std::int64_t devices = 0;
  StatsEntry stats;
  std::optional<IdentityEntry> identity;  // left out without a key store
  std::optional<ListenerEntry> listener;  // left out without a peer listener
  // While the companion's start waits for the keyring: the sentence that
  // says so (the key store's reads are left out meanwhile).
  std::optional<std::string> starting;
  // When the stores (the devices, the identity's dates) were read, ISO
  // 8601, and while the keyring is being asked the sentence that says so.
  std::optional<std::string> storesReadAt;
  std::optional<std::string> keyring;
  friend bool operator==(const DoctorPayload&, const DoctorPayload&) = default;
  template <class S = DoctorPayload>
  static auto jsonFields() {
    return support::FieldTable{support::field("engineStarted", &S::engineStarted),
                               support::field("engineState", &S::engineState), support::field("caps", &S::caps),
                               support::field("devices", &S::devices), support::field("stats", &S::stats),
                               support::field("identity", &S::identity), support::field("listener", &S::listener),
                               support::field("starting", &S::starting), support::field("storesReadAt", &S::storesReadAt),
                               support::field("keyring", &S::keyring)};
  }
};

// Filled by both pairing routes, from the listener's issued code or from one built locally. The
// handlers set the members by position in braces, so their order here is part of the contract with
// those callers.
struct PairPayload {
  std::string payload;        // the pairing URL
  std::int64_t expiresAt = 0;  // whole seconds since 1970
  friend bool operator==(const PairPayload&, const PairPayload&) = default;
  template <class S = PairPayload>
  static auto jsonFields() {
    return support::FieldTable{support::field("payload", &S::payload), support::field("expiresAt", &S::expiresAt)};
  }
};

// Passes on the state and expiry that the listener's reader returned. An invitation that could not
// be looked up is answered as a failure, so this record does not stand for "unknown".
struct PairInviteStatusPayload {
  std::string state;
  std::int64_t expiresAt = 0;
  friend bool operator==(const PairInviteStatusPayload&, const PairInviteStatusPayload&) = default;
  template <class S = PairInviteStatusPayload>
  static auto jsonFields() {
    return support::FieldTable{support::field("state", &S::state), support::field("expiresAt", &S::expiresAt)};
  }
};

// Built by position from a device record in the order ID, name, time, so a reordered member means
// changing that call too. A device without a name carries none, not an empty text.
struct DeviceEntry {
  std::string deviceID;
  std::optional<std::string> deviceName;
  // The fraction goes toward the earlier second, so 1000.9 becomes 1000; two devices paired within
  // one second can show the same value.
  std::int64_t pairedAt = 0;  // whole seconds since 1970, fraction cut off
  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
  template <class S = DeviceEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("deviceID", &S::deviceID),
                               support::field("deviceName", &S::deviceName),
                               support::field("pairedAt", &S::pairedAt)};
  }
};

// The server fills the list sorted by device ID. An empty list is a real answer, that nothing is
// paired; an unreadable inventory is sent as a failure with no such record.
struct DevicesPayload {
  std::vector<DeviceEntry> devices;
  friend bool operator==(const DevicesPayload&, const DevicesPayload&) = default;
  template <class S = DevicesPayload>
  static auto jsonFields() {
    return support::FieldTable{support::field("devices", &S::devices)};
  }
};

// Sent only after a finished revocation, so the pairing actions always set `revoked` to true. An
// unknown device or an unfinished revocation comes as a failed response, and a client should look
// there and not wait for false.
struct RevokePayload {
  std::string deviceID;
  bool revoked = true;
  friend bool operator==(const RevokePayload&, const RevokePayload&) = default;
  template <class S = RevokePayload>
  static auto jsonFields() {
    return support::FieldTable{support::field("deviceID", &S::deviceID), support::field("revoked", &S::revoked)};
  }
};

// `status` can be none whether or not updates are enabled, so the flag has to be read by itself.
struct UpdateStatusPayload {
  bool enabled = false;
  std::optional<std::string> status;
  friend bool operator==(const UpdateStatusPayload&, const UpdateStatusPayload&) = default;
  template <class S = UpdateStatusPayload>
  static auto jsonFields() {
    return support::FieldTable{support::field("enabled", &S::enabled), support::nullableField("status", &S::status)};
  }
};

// Unlike in `UpdateStatusPayload`, the status is a required text here, and `triggered` starts as
// true: a handler that did not start a check has to clear it.
struct UpdateCheckPayload {
  bool triggered = true;
  std::string status;
  friend bool operator==(const UpdateCheckPayload&, const UpdateCheckPayload&) = default;
  template <class S = UpdateCheckPayload>
  static auto jsonFields() {
    return support::FieldTable{support::field("triggered", &S::triggered), support::field("status", &S::status)};
  }
};

// Carries only the beginnings of the two IDs. Different sessions or devices may share a prefix, so
// these values are for display and matching by eye, not for use as unique keys.
struct SemanticSessionEntry {
  std::string connIdPrefix;
  std::string deviceIdPrefix;
  std::int64_t establishedAt = 0;
  friend bool operator==(const SemanticSessionEntry&, const SemanticSessionEntry&) = default;
  template <class S = SemanticSessionEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("connIdPrefix", &S::connIdPrefix),
                               support::field("deviceIdPrefix", &S::deviceIdPrefix),
                               support::field("establishedAt", &S::establishedAt)};
  }
};

// Tells whether a cursor exists for the ecosystem without giving away its value. False is also the
// default, so an entry has to be set once a cursor is known.
struct SemanticSyncCursorEntry {
  std::string eco;
  bool lastCursorPresent = false;
  friend bool operator==(const SemanticSyncCursorEntry&, const SemanticSyncCursorEntry&) = default;
  template <class S = SemanticSyncCursorEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("eco", &S::eco),
                               support::field("lastCursorPresent", &S::lastCursorPresent)};
  }
};

// Holds the version alone; privacy and staleness appear only in the "status" answer's push slot
// record.
struct SemanticPushSlotEntry {
  std::int64_t version = 0;
  friend bool operator==(const SemanticPushSlotEntry&, const SemanticPushSlotEntry&) = default;
  template <class S = SemanticPushSlotEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("version", &S::version)};
  }
};

// The application shell's state, as its provider reports it.
struct SemanticShellStatePayload {
  std::string relay;
  bool enrolled = false;
  std::optional<std::string> assemblyNote;
  // Both maps are keyed by name, so a name has one state at a time, and sorted keys give the same
  // order in each answer.
  std::map<std::string, std::string> flowStates;
  std::map<std::string, std::string> provisioningStates;
  friend bool operator==(const SemanticShellStatePayload&, const SemanticShellStatePayload&) = default;
  template <class S = SemanticShellStatePayload>
  static auto jsonFields() {
    return support::FieldTable{support::field("relay", &S::relay), support::field("enrolled", &S::enrolled),
                               support::nullableField("assemblyNote", &S::assemblyNote),
                               support::field("flowStates", &S::flowStates),
                               support::field("provisioningStates", &S::provisioningStates)};
  }
};

// A wider snapshot than "status": it adds sessions, sync cursors and the shell's part to the
// engine's state. `shell` is none when there is no shell state to report, and the rest of the
// record still stands.
struct SemanticStatePayload {
  static constexpr std::string_view schemaName = "varn.connector-semantic-state/v1";
  // Braces are needed: the string's constructor from a string view is explicit, so `= schemaName`
  // would not compile. The constant is static and not a field itself; a decoded record holds the
  // text the sender wrote, which may differ from it.
  std::string schema{schemaName};
  std::string engineState;
  std::map<std::string, bool> caps;
  std::vector<EcoEntry> effCaps;
  std::vector<SemanticSessionEntry> sessions;
  std::vector<SemanticSyncCursorEntry> syncCursors;
  std::optional<SemanticPushSlotEntry> pushSlot;
  std::optional<SemanticShellStatePayload> shell;
  friend bool operator==(const SemanticStatePayload&, const SemanticStatePayload&) = default;
  template <class S = SemanticStatePayload>
  static auto jsonFields() {
    return support::FieldTable{support::field("schema", &S::schema), support::field("engineState", &S::engineState),
                               support::field("caps", &S::caps), support::field("effCaps", &S::effCaps),
                               support::field("sessions", &S::sessions),
                               support::field("syncCursors", &S::syncCursors),
                               support::nullableField("pushSlot", &S::pushSlot),
                               support::nullableField("shell", &S::shell)};
  }
};

// Names the action by `kind` and returns its outcome as text pairs, so numbers and flags have to
// be turned into strings before they go in. The schema name differs from the state record's, which
// lets a reader tell the two apart.
struct SemanticActionPayload {
  static constexpr std::string_view schemaName = "varn.connector-semantic-action/v1";
  std::string schema{schemaName};
  std::string kind;
  std::map<std::string, std::string> result;
  friend bool operator==(const SemanticActionPayload&, const SemanticActionPayload&) = default;
  template <class S = SemanticActionPayload>
  static auto jsonFields() {
    return support::FieldTable{support::field("schema", &S::schema), support::field("kind", &S::kind),
                               support::field("result", &S::result)};
  }
};

// Both members are required texts, so an answer with nothing to remark carries an empty note, not
// an absent one.
struct OpenWindowPayload {
  std::string window;
  std::string note;
  friend bool operator==(const OpenWindowPayload&, const OpenWindowPayload&) = default;
  template <class S = OpenWindowPayload>
  static auto jsonFields() {
    return support::FieldTable{support::field("window", &S::window), support::field("note", &S::note)};
  }
};

// A successful response does not mean that the budget changed: "missing" and "invalid" also travel
// in this record. A client has to read `outcome`, and only "applied" reports a change.
struct ReadBudgetReloadPayload {
  std::string outcome;  // "applied", "missing", "invalid"
  friend bool operator==(const ReadBudgetReloadPayload&, const ReadBudgetReloadPayload&) = default;
  template <class S = ReadBudgetReloadPayload>
  static auto jsonFields() {
    return support::FieldTable{support::field("outcome", &S::outcome)};
  }
};

}  // namespace varn::connector
