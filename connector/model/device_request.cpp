/*
 * Supplies equality, redacted printing and case names for the decoded device requests. Comparison
 * is memberwise throughout, while the two types that hold secrets get hand-written stream output.
 * `caseName` reads the constant that each variant alternative carries, so no separate table has to
 * be kept in step.
 */
#include "connector/model/device_request.h"

#include <ostream>

namespace varn::connector::DataPlaneCodec {

namespace request {

// Defaulted comparison covers every field in the struct, so a field added later takes part without
// a change here, provided its type has an equality of its own.
bool operator==(const Command& a, const Command& b) = default;
bool operator==(const TurnInterrupt& a, const TurnInterrupt& b) = default;
bool operator==(const PaseoPlanMode& a, const PaseoPlanMode& b) = default;
bool operator==(const PaseoServiceTier& a, const PaseoServiceTier& b) = default;
bool operator==(const PaseoSessionModel& a, const PaseoSessionModel& b) = default;
bool operator==(const PaseoThinking& a, const PaseoThinking& b) = default;
bool operator==(const ThreadCreate& a, const ThreadCreate& b) = default;
bool operator==(const ThreadCreationStatus& a, const ThreadCreationStatus& b) = default;
bool operator==(const ThreadCreationConfiguration& a, const ThreadCreationConfiguration& b) = default;
bool operator==(const ThreadLookup& a, const ThreadLookup& b) = default;
bool operator==(const ThreadCancel& a, const ThreadCancel& b) = default;
bool operator==(const ThreadCatalog& a, const ThreadCatalog& b) = default;
bool operator==(const HistoryPage& a, const HistoryPage& b) = default;
bool operator==(const TimelineHead& a, const TimelineHead& b) = default;
bool operator==(const PaneList& a, const PaneList& b) = default;
bool operator==(const PaneRead& a, const PaneRead& b) = default;
bool operator==(const PaneSendText& a, const PaneSendText& b) = default;
bool operator==(const PushCapability& a, const PushCapability& b) = default;
bool operator==(const PushControl& a, const PushControl& b) = default;
bool operator==(const AppStateChanged& a, const AppStateChanged& b) = default;
bool operator==(const Provisioning& a, const Provisioning& b) = default;
bool operator==(const AuthDecision& a, const AuthDecision& b) = default;
bool operator==(const AuthCredential& a, const AuthCredential& b) = default;
bool operator==(const HostSetupMutation& a, const HostSetupMutation& b) = default;
bool operator==(const OrgStateSet& a, const OrgStateSet& b) = default;

// The secrets never print; the rest says which request it was.
std::ostream& operator<<(std::ostream& out, const Provisioning& value) {
  // Fields are named one by one, so a newly added field stays out of the output until it is
  // written here.
  return out << "provisioning(eco: " << value.eco << ", grantType: " << value.grantType
             << ", payloadB64: <redacted>)";
}

std::ostream& operator<<(std::ostream& out, const AuthCredential& value) {
  return out << "authCredential(requestID: " << value.requestID << ", secret: <redacted>)";
}

}  // namespace request

std::string_view caseName(const DeviceRequest& request) {
  // The visitor compiles only if every alternative has `kCaseName`. The view refers to a static
  // constant, so it stays valid after the request is gone.
  return std::visit([](const auto& value) { return std::string_view(value.kCaseName); }, request);
}

// The query is a variant: a file query never equals a summary query, whatever the path.
bool operator==(const GitDiffRequest& a, const GitDiffRequest& b) = default;
bool operator==(const GitBranchCatalogRequest& a, const GitBranchCatalogRequest& b) = default;

}  // namespace varn::connector::DataPlaneCodec
