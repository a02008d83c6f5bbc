/*
 * Decodes the daemon's catalog replies into typed providers, models, thinking options and service
 * tiers. `providerEntries` does the strict reading of a snapshot, and `providerOptions` filters
 * its result down to what can be offered; `modelOptions` likewise calls `thinkingOptions` for each
 * model. A broken reply raises an error through `malformed` before anything is returned, so a
 * caller gets no half-read list. Thinking options and tier options are more lenient and pass over
 * items they cannot use.
 */
#include "bridges/paseo/wire/paseo_catalog.h"
#include "support/json_library.h"

#include <algorithm>
#include <set>

#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_reply_reads.h"

namespace varn::paseo {

using domain::SessionServiceTier;
using support::Json;

bool operator==(const PaseoProviderOption& a, const PaseoProviderOption& b) = default;
bool operator==(const PaseoThinkingOption& a, const PaseoThinkingOption& b) = default;
// The nested thinking options are compared too, in order, so the same options in another order
// make two models unequal.
bool operator==(const PaseoModelOption& a, const PaseoModelOption& b) = default;
bool operator==(const PaseoServiceTiers& a, const PaseoServiceTiers& b) = default;
bool operator==(const PaseoProviderEntry& a, const PaseoProviderEntry& b) = default;
bool operator==(const PaseoProviderSnapshot& a, const PaseoProviderSnapshot& b) = default;

PaseoProviderOption PaseoProviderOption::make(std::string id, std::optional<std::string> title) {
  PaseoProviderOption option;
  // The title must be set before the next line moves `id` away; in the other order a missing title
  // would copy a moved-from string.
  option.title = title ? std::move(*title) : id;
  option.id = std::move(id);
  return option;
}

namespace PaseoCatalog {

namespace {

// Being `[[noreturn]]`, it lets the decoders check a pointer or optional with `if (!x)
// malformed(...)` and dereference it on the next line.
[[noreturn]] void malformed(std::string detail) { support::raise(PaseoCreationError::malformedResponse, std::move(detail)); }

using reply::arrayOfObjects;
using reply::hasNonNull;

// A JSON boolean, or a number that is exactly 0 or 1.
std::optional<bool> plainBool(const Json* value) {
  // Looser than `jsonBool`: 1 and 1.0 read as true and 0 as false, while 2 or a string gives no
  // value. The callers turn no value into false, so an odd `isDefault` does not fail the reply.
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) {
    const double number = value->get<double>();
    if (number == 0) return false;
    if (number == 1) return true;
  }
  return std::nullopt;
}

}  // namespace

// Keeps a missing value apart from a wrong kind, so that a caller can give the first a default and
// refuse the second. The number 1 is `invalid` here.
JSONBoolRead jsonBool(const Json* value) {
  if (!value) return JSONBoolRead::missing;
  if (!value->is_boolean()) return JSONBoolRead::invalid;
  return value->get<bool>() ? JSONBoolRead::yes : JSONBoolRead::no;
}

// Checks the reply as a whole first, then its entries in daemon order. One bad entry rejects the
// whole snapshot.
std::vector<PaseoProviderEntry> providerEntries(const Json& reply) {
  if (!reply.is_object()) malformed("provider snapshot is not an object");
  if (hasNonNull(reply, "error")) malformed("provider snapshot reports an error");
  if (reply::member(reply, "compactSnapshot")) malformed("compact provider snapshot");
  const JSONBoolRead notModified = jsonBool(reply::member(reply, "notModified"));
  // A missing flag or a plain false goes on. A reply that says nothing was modified is refused, as
  // is one whose flag is not a boolean.
  if (notModified == JSONBoolRead::yes || notModified == JSONBoolRead::invalid) malformed("notModified snapshot");
  const Json* entries = arrayOfObjects(reply::member(reply, "entries"));
  if (!entries) malformed("provider entries");
  std::vector<PaseoProviderEntry> out;
  if (entries->empty()) {
    // An empty list is a valid answer only without a hash; together with one it is refused.
    if (reply::member(reply, "snapshotHash")) malformed("empty provider snapshot with a hash");
    return out;
  }
  std::set<std::string> seen;
  for (const Json& entry : *entries) {
    const std::string* provider = reply::string(entry, "provider");
    if (!provider || provider->empty()) malformed("provider id");
    const std::string* statusText = reply::string(entry, "status");
    const auto status = statusText ? support::enumFromRaw<PaseoProviderRuntimeStatus>(*statusText) : std::nullopt;
    if (!status) malformed("provider status");
    // Provider ids must be unique within a snapshot, so `seen` refuses the second entry with the
    // same id instead of letting it replace the first.
    if (!seen.insert(*provider).second) malformed("repeated provider");
    PaseoProviderEntry item;
    item.id = *provider;
    item.status = *status;
    // A provider without the flag counts as enabled; a flag that is not a boolean rejects the
    // snapshot.
    switch (jsonBool(reply::member(entry, "enabled"))) {
      case JSONBoolRead::missing:
      case JSONBoolRead::yes: item.enabled = true; break;
      case JSONBoolRead::no: item.enabled = false; break;
      case JSONBoolRead::invalid: malformed("provider enabled flag");
    }
    if (const Json* label = reply::member(entry, "label")) {
      if (!label->is_string()) malformed("provider label");
      // An empty label is dropped, which keeps the rule that a stored label is never empty and
      // lets `PaseoProviderOption::make` fall back to the id.
      if (!label->get_ref<const std::string&>().empty()) item.label = label->get<std::string>();
    }
    // Being disabled wins over the runtime status: a disabled provider with status `error` is
    // reported as `disabled`, not `discoveryFailed`. An enabled provider that is ready or loading
    // gets no failure.
    if (!item.enabled) {
      item.failure = PaseoProviderFailure::disabled;
    } else if (item.status == PaseoProviderRuntimeStatus::error) {
      item.failure = PaseoProviderFailure::discoveryFailed;
    } else if (item.status == PaseoProviderRuntimeStatus::unavailable) {
      item.failure = PaseoProviderFailure::unavailable;
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<PaseoProviderOption> providerOptions(const Json& reply) {
  const std::vector<PaseoProviderEntry> entries = providerEntries(reply);
  std::vector<PaseoProviderOption> out;
  bool loading = false;
  for (const PaseoProviderEntry& entry : entries) {
    if (!entry.enabled) continue;
    if (entry.status == PaseoProviderRuntimeStatus::ready) out.push_back(PaseoProviderOption::make(entry.id, entry.label));
    if (entry.status == PaseoProviderRuntimeStatus::loading) loading = true;
  }
  // Raised only when nothing is ready. With one provider ready and one loading the ready one is
  // returned; with neither the list is empty and no error is raised. Disabled providers were
  // skipped above, so one that is loading does not count.
  if (out.empty() && loading) support::raise(PaseoCreationError::providerCatalogLoading);
  return out;
}

std::vector<PaseoThinkingOption> thinkingOptions(const Json& model) {
  std::vector<PaseoThinkingOption> out;
  const Json* options = reply::member(model, "thinkingOptions");
  // A model without a usable list has no thinking options; that is no error.
  if (!options || !options->is_array()) return out;
  std::set<std::string> seen;
  for (const Json& item : *options) {
    const std::string* id = reply::string(item, "id");
    // The insert comes last in the condition, so only a non-empty id enters `seen`. Of two options
    // with the same id the first is kept.
    if (!id || id->empty() || !seen.insert(*id).second) continue;
    PaseoThinkingOption option;
    option.id = *id;
    const std::string* label = reply::string(item, "label");
    option.label = label && !label->empty() ? *label : *id;
    option.isDefault = plainBool(reply::member(item, "isDefault")).value_or(false);
    out.push_back(std::move(option));
  }
  return out;
}

std::vector<PaseoModelOption> modelOptions(const Json& reply) {
  // Unlike a thinking option, a model without an id fails the whole reply.
  if (!reply.is_object() || hasNonNull(reply, "error")) malformed("model list reports an error");
  const Json* models = arrayOfObjects(reply::member(reply, "models"));
  if (!models) malformed("model list");
  std::vector<PaseoModelOption> out;
  for (const Json& model : *models) {
    const std::string* id = reply::string(model, "id");
    if (!id || id->empty()) malformed("model id");
    PaseoModelOption option;
    option.id = *id;
    const std::string* label = reply::string(model, "label");
    option.title = label ? *label : *id;
    option.isDefault = plainBool(reply::member(model, "isDefault")).value_or(false);
    option.thinkingOptions = thinkingOptions(model);
    out.push_back(std::move(option));
  }
  return out;
}

std::string_view tierValue(SessionServiceTier tier) {
  switch (tier) {
    case SessionServiceTier::standard: return "default";
    case SessionServiceTier::fast: return "priority";
    case SessionServiceTier::ultrafast: return "ultrafast";
  }
  // Reached only by a value outside the enumerators, which the switch does not catch.
  return "default";
}

std::optional<SessionServiceTier> tierFromValue(std::string_view value) {
  if (value == "default") return SessionServiceTier::standard;
  if (value == "priority") return SessionServiceTier::fast;
  if (value == "ultrafast") return SessionServiceTier::ultrafast;
  return std::nullopt;
}

// For the value "priority" and the options "default" and "priority" the result is `fast` with the
// list `standard`, `fast`. A feature that is present but badly formed raises an error, while an
// absent one gives no value.
std::optional<PaseoServiceTiers> serviceTiers(const Json& features) {
  if (!features.is_array()) malformed("feature list");
  const Json* selected = nullptr;
  for (const Json& feature : features) {
    const std::string* id = reply::string(feature, "id");
    // The search runs to the end of the list instead of stopping at the first match, because a
    // second "service_tier" feature must be refused.
    if (!id || *id != "service_tier") continue;
    if (selected) malformed("repeated service tier feature");
    selected = &feature;
  }
  if (!selected) return std::nullopt;
  const std::string* type = reply::string(*selected, "type");
  const std::string* value = reply::string(*selected, "value");
  const Json* options = arrayOfObjects(reply::member(*selected, "options"));
  if (!type || *type != "select" || !value || !options) malformed("service tier feature");
  std::vector<SessionServiceTier> tiers;
  for (const Json& option : *options) {
    const std::string* id = reply::string(option, "id");
    const auto tier = id ? tierFromValue(*id) : std::nullopt;
    // An option with an unknown id is skipped, so a tier this code does not know leaves the others
    // usable. A known tier listed twice is an error.
    if (!tier) continue;
    if (std::find(tiers.begin(), tiers.end(), *tier) != tiers.end()) malformed("repeated service tier");
    tiers.push_back(*tier);
  }
  const auto current = tierFromValue(*value);
  // Keeps the rule that `options` holds `current`: the value "default" with "priority" as the only
  // option gives no tiers at all.
  if (!current || std::find(tiers.begin(), tiers.end(), *current) == tiers.end()) return std::nullopt;
  return PaseoServiceTiers{*current, std::move(tiers)};
}

}  // namespace PaseoCatalog

}  // namespace varn::paseo
