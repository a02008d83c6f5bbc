#pragma once
// Push events and their extraction (target `connector_push`): which bridge
// changes become push notifications for the host's push slot, the memory that
// lets each host, thread and kind through at most once per window, the
// preview line of a completed turn, and the device's app state from its
// visibility lease.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connector/push/push.h"
#include "support/date.h"

namespace varn::domain {
struct TolmChange;
struct HostDescriptor;
struct ChatMessage;
}  // namespace varn::domain

namespace varn::connector {

// "needs_attention", "completed", "failed".
std::string_view pushKindRaw(PushKind kind);

// A fresh extractor (empty memory, the default window) for a slot's privacy
// word: "show" shows details, "hide" hides them; any other word gives none.
std::shared_ptr<PushEventExtractor> extractorForPrivacy(const std::string& privacy,
                                                        std::shared_ptr<support::Clock> clock);

// The events of one change, in the change's order, each already recorded in
// the extractor's suppression memory. Only turn, attention-fact, permission
// and (for opencode hosts) agent changes yield events. Never throws.
std::vector<PushEvent> extractAll(const PushEventExtractor& extractor, const domain::TolmChange& change,
                                  const domain::HostDescriptor& host);

// The first event of `extractAll` (which records every event of the change).
std::optional<PushEvent> extract(const PushEventExtractor& extractor, const domain::TolmChange& change,
                                 const domain::HostDescriptor& host);

// The last non-blank line (at most 384 bytes, whole characters) of the final
// reply of the turn the change reports completed for `threadID`, or none.
std::optional<std::string> completedTurnPreview(const domain::TolmChange& change, std::string_view threadID,
                                                const std::vector<domain::ChatMessage>& messages);

// "foreground" or "background" when `device` reported it less than 55 s
// before `nowMilliseconds` (since 1970), else none.
std::optional<std::string> leasedVisibility(const PushVisibilityLeases& leases, const std::string& device,
                                            std::int64_t nowMilliseconds);

}  // namespace varn::connector
