#pragma once
// The Paseo provider catalog: the values in which the bridge hands providers,
// models, thinking options and service tiers to thread creation and the
// connector, the budget of a time-limited daemon read, and the decoders of
// the daemon's catalog replies. Replies are plain JSON objects (the form the
// session payload requests answer). Every decoder is all or nothing and
// fails with `PaseoCreationError::malformedResponse` (`providerOptions` also
// with `providerCatalogLoading`), except the two lists that skip bad items:
// thinking options and service tier options. Pure functions; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/approval_mode.h"
#include "domain/session_service_tier.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/json_fwd.h"

namespace varn::paseo {

struct PaseoProviderOption {
  std::string id;
  std::string title;
  // A missing title becomes the id.
  static PaseoProviderOption make(std::string id, std::optional<std::string> title);
  friend bool operator==(const PaseoProviderOption& a, const PaseoProviderOption& b);
};

struct PaseoThinkingOption {
  std::string id;
  std::string label;
  bool isDefault = false;
  domain::ThinkingStop stop() const { return {id, label, isDefault}; }
  friend bool operator==(const PaseoThinkingOption& a, const PaseoThinkingOption& b);
};

struct PaseoModelOption {
  std::string id;
  std::string title;
  bool isDefault = false;
  std::vector<PaseoThinkingOption> thinkingOptions;
  friend bool operator==(const PaseoModelOption& a, const PaseoModelOption& b);
};

struct PaseoServiceTiers {
  domain::SessionServiceTier current = domain::SessionServiceTier::standard;
  std::vector<domain::SessionServiceTier> options;  // daemon order, no repeats; holds `current`
  friend bool operator==(const PaseoServiceTiers& a, const PaseoServiceTiers& b);
};

VARN_ENUM(PaseoProviderRuntimeStatus, ready, loading, error, unavailable)
VARN_ENUM(PaseoProviderFailure, disabled, unavailable, discoveryFailed)

struct PaseoProviderEntry {
  std::string id;
  std::optional<std::string> label;  // never empty
  bool enabled = false;
  PaseoProviderRuntimeStatus status = PaseoProviderRuntimeStatus::unavailable;
  std::optional<PaseoProviderFailure> failure;
  friend bool operator==(const PaseoProviderEntry& a, const PaseoProviderEntry& b);
};

struct PaseoProviderSnapshot {
  std::vector<PaseoProviderEntry> entries;
  bool refreshAcknowledged = false;
  std::optional<support::Instant> refreshReadStartedAt;
  friend bool operator==(const PaseoProviderSnapshot& a, const PaseoProviderSnapshot& b);
};

VARN_ENUM(PaseoProviderReadIntent, observe, refresh)

// The limits of one time-limited daemon read: sent only before `deadline`
// (monotonic), and given up once `isCancelled` answers true (callable from
// any thread).
struct PaseoRPCBudget {
  support::Instant deadline;
  std::function<bool()> isCancelled;
};

// A JSON value read as a strict boolean.
enum class JSONBoolRead { yes, no, missing, invalid };

namespace PaseoCatalog {

// `missing` without a value, yes/no for a JSON boolean, `invalid` otherwise.
JSONBoolRead jsonBool(const support::Json* value);

// The entries of a provider snapshot (read or pushed).
std::vector<PaseoProviderEntry> providerEntries(const support::Json& reply);
// The enabled, ready providers of a snapshot read.
std::vector<PaseoProviderOption> providerOptions(const support::Json& reply);
// The models of a model list reply.
std::vector<PaseoModelOption> modelOptions(const support::Json& reply);
// The thinking options of one model object; bad items are skipped.
std::vector<PaseoThinkingOption> thinkingOptions(const support::Json& model);
// The service tiers of a feature list (an array of objects); none when it
// has no "service_tier" feature or its value is not one of its options.
std::optional<PaseoServiceTiers> serviceTiers(const support::Json& features);

// "default", "priority", "ultrafast" for the three tiers, and back.
std::string_view tierValue(domain::SessionServiceTier tier);
std::optional<domain::SessionServiceTier> tierFromValue(std::string_view value);

}  // namespace PaseoCatalog

}  // namespace varn::paseo
