/*
 * Decides which product features are admitted, from a baseline profile and overrides read from
 * environment variables. resolve picks the profile, fills in a declared admission for each
 * feature, then applies the admit and exclude lists if evaluation is allowed. Declared values
 * ignore parent features; effectivelyAdmitted takes the parents into account, and isCoherent
 * reports a declaration that contradicts them.
 */
#include "domain/product_feature.h"

#include <unistd.h>  // environ

#include <set>
#include <string_view>

#include "support/text.h"

namespace varn::domain {
namespace {

struct Names {
  std::set<ProductFeature> known;
  std::vector<std::string> unknown;
};

// Splits a comma-separated list, trims each item and skips empty ones, so "a, ,b" yields two
// names. A missing variable gives two empty results. Repeated known names collapse in the set,
// while unknown ones keep their order and repeats.
Names parseNames(const Environment& environment, const char* variable) {
  Names names;
  const auto found = environment.find(variable);
  if (found == environment.end()) return names;
  for (const auto item : support::splitOn(found->second, ',')) {
    const auto trimmed = support::trimWhitespaceAndNewlines(item);
    if (trimmed.empty()) continue;
    if (auto feature = support::enumFromRaw<ProductFeature>(trimmed)) {
      names.known.insert(*feature);
    } else {
      names.unknown.emplace_back(trimmed);
    }
  }
  return names;
}

}  // namespace

std::optional<ProductFeature> parentOf(ProductFeature feature) {
  switch (feature) {
    case ProductFeature::skillWrite: return ProductFeature::skills;
    case ProductFeature::paseoOffer: return ProductFeature::paseo;
    default: return std::nullopt;
  }
}

// Features not listed here are excluded, so a newly added one stays out of this baseline until it
// gets a case.
SchemeAdmission v1_0_0(ProductFeature feature) {
  switch (feature) {
    case ProductFeature::console:
    case ProductFeature::promptLibrary:
    case ProductFeature::paseo:
    case ProductFeature::appIcon:
    case ProductFeature::dictation:
    case ProductFeature::attachments:
    case ProductFeature::messageShare:
    case ProductFeature::composerSkills:
    case ProductFeature::timelineTimestamp:
      return SchemeAdmission::admit;
    default:
      return SchemeAdmission::exclude;
  }
}

Environment processEnvironment() {
  Environment environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // Splitting at the first equals sign keeps later ones in the value: "A=b=c" gives name "A" and
    // value "b=c".
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

FeatureRuntime FeatureRuntime::current() { return resolve(processEnvironment(), std::nullopt); }

SchemeProfile FeatureRuntime::profile(const Environment& environment, bool allowsEval) {
  if (!allowsEval) return SchemeProfile::v1;
  // An explicit "v1" outranks the two evaluation triggers below. Any other value is ignored and
  // the search goes on.
  if (const auto scheme = environment.find(kSchemeVariable); scheme != environment.end() && scheme->second == "v1") {
    return SchemeProfile::v1;
  }
  if (environment.contains(kUITestScenarioVariable)) return SchemeProfile::eval;
  for (const auto& [name, value] : environment) {
    if (std::string_view(name).starts_with(kDogfoodPrefix)) return SchemeProfile::eval;
  }
  return SchemeProfile::v1;
}

FeatureRuntime FeatureRuntime::resolve(const Environment& environment, std::optional<bool> allowsEval) {
  const bool eval = allowsEval.value_or(false);
  const SchemeProfile chosen = profile(environment, eval);
  FeatureRuntime runtime;
  for (const auto feature : support::allCases<ProductFeature>()) {
    runtime.declared[feature] = chosen == SchemeProfile::eval ? SchemeAdmission::admit : v1_0_0(feature);
  }
  if (!eval) return runtime;
  for (const auto feature : parseNames(environment, kAdmitVariable).known) {
    runtime.declared[feature] = SchemeAdmission::admit;
  }
  // Exclusions run after admissions, so a feature named in both lists ends up excluded.
  for (const auto feature : parseNames(environment, kExcludeVariable).known) {
    runtime.declared[feature] = SchemeAdmission::exclude;
  }
  return runtime;
}

std::vector<std::string> FeatureRuntime::unknownOverrideNames(const Environment& environment) {
  auto names = parseNames(environment, kAdmitVariable).unknown;
  for (auto& name : parseNames(environment, kExcludeVariable).unknown) names.push_back(std::move(name));
  return names;
}

bool FeatureRuntime::effectivelyAdmitted(ProductFeature feature) const {
  std::set<ProductFeature> visited;
  std::optional<ProductFeature> current = feature;
  while (current) {
    // Meeting a feature twice means the parent links form a loop; answering false ends the walk. A
    // feature with no declared entry also counts as not admitted.
    if (!visited.insert(*current).second) return false;
    const auto found = declared.find(*current);
    if (found == declared.end() || found->second != SchemeAdmission::admit) return false;
    current = parentOf(*current);
  }
  return true;
}

bool FeatureRuntime::isCoherent() const {
  for (const auto feature : support::allCases<ProductFeature>()) {
    const auto parent = parentOf(feature);
    if (!parent) continue;
    const auto found = declared.find(feature);
    // For example, admitting skillWrite by override on the v1 baseline is incoherent, because its
    // parent skills is still excluded there.
    if (found != declared.end() && found->second == SchemeAdmission::admit && !effectivelyAdmitted(*parent)) {
      return false;
    }
  }
  return true;
}

}  // namespace varn::domain
