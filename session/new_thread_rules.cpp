/*
 * Answers the new-thread form's questions from the values passed in and keeps nothing between
 * calls. A selection becomes one text naming its host choice, and such a text is split back into
 * parts, so writer and parser must agree on the separator and the order of pieces. The scope
 * comparisons let a caller that waited for an answer tell whether the draft still stands where it
 * was asked. The provider rules find the selected provider's row in an availability page and
 * derive loading state or permission to take a default model from it, while the refresh deadline
 * comes from the times passed in alone.
 */
#include "session/new_thread_rules.h"

#include <algorithm>

#include "support/visit.h"

namespace varn::session {

GitPageScope GitPageScope::of(const domain::ThreadSelection& selection) {
  return GitPageScope{selection.hostID, selection.eco, selection.machineID, selection.projectID};
}

namespace new_thread_rules {

namespace {

constexpr std::string_view kEcosystems[] = {"happy", "opencode", "paseo", "herdr"};

// The result points into the availability passed in, so it must not outlive that object. Null
// stands both for no provider selected and for a provider without a row.
const domain::ProviderChoice* choiceOf(const domain::ThreadCreationAvailability& availability,
                                       const std::optional<std::string>& providerID) {
  if (!providerID) return nullptr;
  const auto found = std::find_if(availability.providerChoices.begin(), availability.providerChoices.end(),
                                  [&](const domain::ProviderChoice& choice) { return choice.option.id == *providerID; });
  return found == availability.providerChoices.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string> hostOptionID(const domain::ThreadSelection& selection) {
  if (!selection.hostID) return std::nullopt;
  std::string id = *selection.hostID + "|";
  if (selection.eco) id += *selection.eco + "|";
  id += selection.machineID.value_or("");
  return id;
}

HostOption parseHostOption(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    pieces.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  // "h|paseo|m" gives host h, ecosystem paseo and machine m. "h|x|m" also has three pieces, but x
  // is no ecosystem name, so it gives host h and machine "x|m".
  if (pieces.size() == 3 && std::find(std::begin(kEcosystems), std::end(kEcosystems), pieces[1]) != std::end(kEcosystems)) {
    return HostOption{std::string(pieces[0]), std::string(pieces[1]), std::string(pieces[2])};
  }
  const std::size_t bar = text.find('|');
  if (bar == std::string_view::npos) return HostOption{std::string(text), std::nullopt, ""};
  return HostOption{std::string(text.substr(0, bar)), std::nullopt, std::string(text.substr(bar + 1))};
}

domain::MonotonicInstant providerRefreshDeadline(std::optional<domain::MonotonicInstant> verifiedUntil, bool retryable,
                                                 domain::MonotonicInstant now,
                                                 std::optional<std::chrono::nanoseconds> backgroundRenewalLead) {
  // A verification that has already run out gives no time to count back from, so the fixed
  // interval starts at now.
  if (!verifiedUntil || *verifiedUntil <= now) return now + kProviderRevalidationInterval;
  const auto remaining = *verifiedUntil - now;
  if (retryable) return *verifiedUntil;
  if (!backgroundRenewalLead) {
    if (remaining < std::chrono::seconds(6)) return *verifiedUntil;
    // With 20 s remaining the lead is 10 s, half the time; with 60 s it is capped at 12 s, so the
    // refresh falls 48 s from now.
    const auto lead = std::min<std::chrono::nanoseconds>(remaining / 2, std::chrono::seconds(12));
    return *verifiedUntil - lead;
  }
  if (*backgroundRenewalLead < remaining) return *verifiedUntil - *backgroundRenewalLead;
  // The lead asked for no longer fits. Three seconds of delay keep the refresh from running at
  // once, yet it never falls after the verification ends.
  return std::min<domain::MonotonicInstant>(now + std::chrono::seconds(3), *verifiedUntil);
}

bool sameProviderScope(const domain::ThreadSelection& a, const domain::ThreadSelection& b) {
  return a.hostID == b.hostID && a.eco == b.eco && a.machineID == b.machineID;
}

bool sameModelScope(const domain::ThreadSelection& a, const domain::ThreadSelection& b) {
  return sameProviderScope(a, b) && a.providerID == b.providerID && a.projectID == b.projectID;
}

bool sameSelectionForRead(const domain::ThreadSelection& first, const domain::ThreadSelection& second) {
  if (first.eco == "paseo") {
    // Only the model is levelled out; a difference in another compared part of the selection still
    // makes it a different read.
    domain::ThreadSelection adjusted = first;
    adjusted.modelID = second.modelID;
    return adjusted == second;
  }
  return first == second;
}

std::set<domain::ThreadField> providerLoadingFields(const domain::ThreadCreationAvailability& availability) {
  std::set<domain::ThreadField> fields = availability.loadingFields;
  // Without rows or known membership there is nothing to judge the provider by, so the page's own
  // fields stand unchanged.
  if (!availability.providerMembershipKnown && availability.providerChoices.empty()) return fields;
  const domain::ProviderChoice* choice = choiceOf(availability, availability.selection.providerID);
  if (choice != nullptr && choice->phase == domain::ProviderRowPhase::loading) {
    fields.insert(domain::ThreadField::provider);
  } else {
    fields.erase(domain::ThreadField::provider);
  }
  return fields;
}

bool canAdoptDefaultModel(const domain::ThreadSelection& selection, const domain::ThreadCreationAvailability& available) {
  if (!selection.providerID || selection.modelID) return false;
  if (available.loadingFields.contains(domain::ThreadField::model)) return false;
  if (available.invalidFields.contains(domain::ThreadField::model)) return false;
  // No row can vouch for the provider here, so only a directory known to be unsupported forbids
  // the default.
  if (!available.providerMembershipKnown && available.providerChoices.empty()) {
    return !available.providerDirectoryUnsupported();
  }
  if (available.providerDirectoryUnsupported() || available.retryableFields.contains(domain::ThreadField::model)) {
    return false;
  }
  const domain::ProviderChoice* choice = choiceOf(available, selection.providerID);
  return choice != nullptr && choice->isUsable();
}

}  // namespace new_thread_rules

bool allowsSendAction(const SubmissionReadiness& readiness) {
  namespace r = submission_readiness;
  // Each alternative has its own handler and there is no catch-all, so a new state added to the
  // variant will not compile until it is decided here.
  return std::visit(support::Overloaded{[](const r::Invalid&) { return true; },
                                        [](const r::Waiting&) { return false; },
                                        [](const r::Retry&) { return false; },
                                        [](const r::Ready&) { return true; },
                                        [](const r::HostUnavailable&) { return false; },
                                        [](const r::ImportingImages&) { return false; },
                                        [](const r::Locked&) { return false; }},
                    readiness);
}

}  // namespace varn::session
