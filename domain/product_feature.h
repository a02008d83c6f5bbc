#pragma once
// Product features: named switches for parts of the product, admitted by a
// scheme profile and, where evaluation is allowed, by two environment
// variables. A child feature is effectively admitted only while its parent is.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/enum_names.h"

namespace varn::domain {

VARN_ENUM(ProductFeature, needsYou, console, terminal, promptLibrary, skills, skillWrite, paseo, paseoOffer, happy,
          herdr, opencode, newAccount, liveActivities, appIcon, dictation, attachments, messageShare, messageFork,
          composerSkills, timelineTimestamp, cloudSync)

VARN_ENUM(SchemeAdmission, admit, exclude)

// `v1` is the shipping profile; `eval` admits every feature.
VARN_ENUM(SchemeProfile, v1, eval)

std::optional<ProductFeature> parentOf(ProductFeature feature);
// The feature's admission in the shipping profile.
SchemeAdmission v1_0_0(ProductFeature feature);

// Environment variables read, by exact name.
inline constexpr const char* kSchemeVariable = "VARN_TOLM_SCHEME";
inline constexpr const char* kUITestScenarioVariable = "VARN_TOLM_UI_TEST_SCENARIO";
inline constexpr const char* kDogfoodPrefix = "DOGFOOD_";
inline constexpr const char* kAdmitVariable = "VARN_TOLM_ADMIT";
inline constexpr const char* kExcludeVariable = "VARN_TOLM_EXCLUDE";

using Environment = std::map<std::string, std::string>;

struct FeatureRuntime {
  // A feature missing from the map is not admitted.
  std::map<ProductFeature, SchemeAdmission> declared;

  // The runtime of this process, from its environment with evaluation not
  // allowed. Read where needed; not cached.
  static FeatureRuntime current();

  // The profile's admissions; with `allowsEval` true, "VARN_TOLM_ADMIT" then
  // "VARN_TOLM_EXCLUDE" (comma-separated names) override them.
  static FeatureRuntime resolve(const Environment& environment, std::optional<bool> allowsEval);
  static SchemeProfile profile(const Environment& environment, bool allowsEval);
  // Names in the override variables that name no feature, admit list first.
  static std::vector<std::string> unknownOverrideNames(const Environment& environment);
  // Kept for callers that check override names at start-up; it does nothing.
  static void failIfOverrideNamesUnknown() {}

  bool effectivelyAdmitted(ProductFeature feature) const;
  // False when a feature declared `admit` has a parent that is not effectively admitted.
  bool isCoherent() const;

  friend bool operator==(const FeatureRuntime&, const FeatureRuntime&) = default;
};

// The environment of this process.
Environment processEnvironment();

}  // namespace varn::domain
