#pragma once
// The requests a paired device sends the connector, as the data-plane codec
// decodes them (`DataPlaneCodec::decodeDeviceRequest`, connector/model/data_plane_codec.h),
// and the vocabulary of the two git requests that have decoders of their own.
//
// `DeviceRequest` has one case per request kind; the four Paseo kinds, push
// control, host-setup mutations and thread-creation configurations carry
// their own wire records whole. Two requests are equal when they are the
// same case with equal payloads (each embedded record by its own equality).
//
// `AuthCredential::secret` and `Provisioning::payloadB64` are secrets: they
// print as "<redacted>" and no error, event or log of the codec carries them.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "connector/model/creation_configuration_wire.h"
#include "connector/model/ecosystem.h"
#include "connector/model/org_state_entry.h"
#include "domain/domain_command.h"
#include "domain/history_page.h"
#include "domain/paseo_service_tier_wire.h"
#include "domain/paseo_thinking_wire.h"
#include "domain/thread_selection.h"
#include "pairing/host_setup_wire.h"
#include "domain/paseo_plan_mode_wire.h"
#include "domain/paseo_session_model_wire.h"
#include "pairing/push_control_wire.h"
#include "relay/relay_timeline_bootstrap.h"
#include "support/enum_names.h"

namespace varn::connector::DataPlaneCodec {

namespace request {

// A command envelope (no "kind"): a command for one ecosystem's agent.
struct Command {
  static constexpr std::string_view kCaseName = "command";
  Ecosystem eco = Ecosystem::happy;
  domain::DomainCommand command;
  std::optional<std::string> openCodeAgent;  // "command"."agent" when a string
  friend bool operator==(const Command& a, const Command& b);
};

struct TurnInterrupt {
  static constexpr std::string_view kCaseName = "turnInterrupt";
  Ecosystem eco = Ecosystem::happy;
  std::string agentID;  // not empty
  std::string turnID;   // not empty
  friend bool operator==(const TurnInterrupt& a, const TurnInterrupt& b);
};

struct PaseoPlanMode {
  static constexpr std::string_view kCaseName = "paseoPlanMode";
  domain::PaseoPlanModeWire::Request request;  // valid
  friend bool operator==(const PaseoPlanMode& a, const PaseoPlanMode& b);
};

struct PaseoServiceTier {
  static constexpr std::string_view kCaseName = "paseoServiceTier";
  domain::PaseoServiceTierWire::Request request;  // valid
  friend bool operator==(const PaseoServiceTier& a, const PaseoServiceTier& b);
};

struct PaseoSessionModel {
  static constexpr std::string_view kCaseName = "paseoSessionModel";
  domain::PaseoSessionModelWire::Request request;  // valid
  friend bool operator==(const PaseoSessionModel& a, const PaseoSessionModel& b);
};

struct PaseoThinking {
  static constexpr std::string_view kCaseName = "paseoThinking";
  domain::PaseoThinkingWire::Request request;  // valid
  friend bool operator==(const PaseoThinking& a, const PaseoThinking& b);
};

struct ThreadCreate {
  static constexpr std::string_view kCaseName = "threadCreate";
  Ecosystem eco = Ecosystem::happy;
  std::string operationID;
  domain::ThreadSelection selection;  // its own `eco` stays absent
  std::optional<std::string> openCodeAgent;
  friend bool operator==(const ThreadCreate& a, const ThreadCreate& b);
};

struct ThreadCreationStatus {
  static constexpr std::string_view kCaseName = "threadCreationStatus";
  Ecosystem eco = Ecosystem::happy;
  std::string operationID;
  friend bool operator==(const ThreadCreationStatus& a, const ThreadCreationStatus& b);
};

struct ThreadCreationConfiguration {
  static constexpr std::string_view kCaseName = "threadCreationConfiguration";
  CreationConfigurationWire::Request request;
  friend bool operator==(const ThreadCreationConfiguration& a, const ThreadCreationConfiguration& b);
};

struct ThreadLookup {
  static constexpr std::string_view kCaseName = "threadLookup";
  Ecosystem eco = Ecosystem::happy;
  std::string operationID;
  std::optional<std::string> remoteID;
  friend bool operator==(const ThreadLookup& a, const ThreadLookup& b);
};

struct ThreadCancel {
  static constexpr std::string_view kCaseName = "threadCancel";
  Ecosystem eco = Ecosystem::happy;
  std::string operationID;
  std::optional<std::string> remoteID;
  friend bool operator==(const ThreadCancel& a, const ThreadCancel& b);
};

struct ThreadCatalog {
  static constexpr std::string_view kCaseName = "threadCatalog";
  Ecosystem eco = Ecosystem::happy;
  std::string requestID;
  bool force = false;                      // "read" is exactly "force"
  std::optional<std::uint64_t> remainingMs;  // > 0 when present
  friend bool operator==(const ThreadCatalog& a, const ThreadCatalog& b);
};

struct HistoryPage {
  static constexpr std::string_view kCaseName = "historyPage";
  Ecosystem eco = Ecosystem::happy;
  std::string requestID;
  domain::HistoryRequest request;  // `limit` 50 unless the device gave an integer; not bounded here
  friend bool operator==(const HistoryPage& a, const HistoryPage& b);
};

struct TimelineHead {
  static constexpr std::string_view kCaseName = "timelineHead";
  Ecosystem eco = Ecosystem::happy;
  std::string requestID;
  std::string agentID;
  bool snapshotOnly = false;
  bool acceptsCompression = false;
  std::optional<relay::RelayTimelineHeadMode> mode;
  friend bool operator==(const TimelineHead& a, const TimelineHead& b);
};

struct PaneList {
  static constexpr std::string_view kCaseName = "paneList";
  Ecosystem eco = Ecosystem::herdr;  // always herdr
  std::string requestID;
  friend bool operator==(const PaneList& a, const PaneList& b);
};

struct PaneRead {
  static constexpr std::string_view kCaseName = "paneRead";
  Ecosystem eco = Ecosystem::herdr;
  std::string requestID;
  std::string paneID;
  std::int64_t lines = 40;
  friend bool operator==(const PaneRead& a, const PaneRead& b);
};

struct PaneSendText {
  static constexpr std::string_view kCaseName = "paneSendText";
  Ecosystem eco = Ecosystem::herdr;
  std::string requestID;
  std::string paneID;
  std::string text;
  friend bool operator==(const PaneSendText& a, const PaneSendText& b);
};

struct PushCapability {
  static constexpr std::string_view kCaseName = "pushCapability";
  std::string action;  // "register" or "clear"
  std::optional<std::string> capabilityB64;
  std::int64_t version = 0;
  std::optional<std::string> privacy;  // "show" or "hide"
  friend bool operator==(const PushCapability& a, const PushCapability& b);
};

struct PushControl {
  static constexpr std::string_view kCaseName = "pushControl";
  pairing::PushControlWire::Request request;  // valid
  friend bool operator==(const PushControl& a, const PushControl& b);
};

struct AppStateChanged {
  static constexpr std::string_view kCaseName = "appStateChanged";
  std::string state;  // "foreground" or "background"
  friend bool operator==(const AppStateChanged& a, const AppStateChanged& b);
};

struct Provisioning {
  static constexpr std::string_view kCaseName = "provisioning";
  std::string eco;  // an ecosystem's raw value
  std::string grantType;
  std::string payloadB64;  // secret
  friend bool operator==(const Provisioning& a, const Provisioning& b);
  friend std::ostream& operator<<(std::ostream& out, const Provisioning& value);
};

struct AuthDecision {
  static constexpr std::string_view kCaseName = "authDecision";
  std::string requestID;
  std::string decision;  // "approved" or "declined"
  friend bool operator==(const AuthDecision& a, const AuthDecision& b);
};

struct AuthCredential {
  static constexpr std::string_view kCaseName = "authCredential";
  std::string requestID;
  std::string secret;  // secret
  friend bool operator==(const AuthCredential& a, const AuthCredential& b);
  friend std::ostream& operator<<(std::ostream& out, const AuthCredential& value);
};

struct HostSetupMutation {
  static constexpr std::string_view kCaseName = "hostSetupMutation";
  pairing::HostSetupWire::Mutation mutation;  // valid
  friend bool operator==(const HostSetupMutation& a, const HostSetupMutation& b);
};

struct OrgStateSet {
  static constexpr std::string_view kCaseName = "orgStateSet";
  OrgStateEntry entry;
  friend bool operator==(const OrgStateSet& a, const OrgStateSet& b);
};

}  // namespace request

using DeviceRequest =
    std::variant<request::Command, request::TurnInterrupt, request::PaseoPlanMode, request::PaseoServiceTier,
                 request::PaseoSessionModel, request::PaseoThinking, request::ThreadCreate,
                 request::ThreadCreationStatus, request::ThreadCreationConfiguration, request::ThreadLookup,
                 request::ThreadCancel, request::ThreadCatalog, request::HistoryPage, request::TimelineHead,
                 request::PaneList, request::PaneRead, request::PaneSendText, request::PushCapability,
                 request::PushControl, request::AppStateChanged, request::Provisioning, request::AuthDecision,
                 request::AuthCredential, request::HostSetupMutation, request::OrgStateSet>;

// The case name of a request ("threadCatalog"), for logs and counters.
std::string_view caseName(const DeviceRequest& request);

// --- the git requests -----------------------------------------------------------

namespace git_diff_query {
struct File {
  std::string path;  // repository-relative
  friend bool operator==(const File&, const File&) = default;
};
struct Summary {
  friend bool operator==(const Summary&, const Summary&) = default;
};
}  // namespace git_diff_query

// What a "gitDiffRequest" asks for: one file's diff, or the summary.
using GitDiffQuery = std::variant<git_diff_query::File, git_diff_query::Summary>;

// Failure codes of git diff answers; raw values are the case names.
VARN_ENUM(GitDiffFailureCode, unavailable, unsupportedPath, timeout, rpcFailure)

// Failure codes of branch catalog answers.
VARN_ENUM(GitBranchCatalogFailureCode, unavailable, timeout, rpcFailure)

struct GitDiffRequest {
  Ecosystem eco = Ecosystem::happy;
  std::string operationID;
  GitDiffQuery query;
  std::string threadKey;
  friend bool operator==(const GitDiffRequest& a, const GitDiffRequest& b);
};

struct GitBranchCatalogRequest {
  Ecosystem eco = Ecosystem::happy;
  std::string operationID;
  std::string directory;
  friend bool operator==(const GitBranchCatalogRequest& a, const GitBranchCatalogRequest& b);
};

}  // namespace varn::connector::DataPlaneCodec
