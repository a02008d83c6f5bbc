/*
 * Checks two separate rules: how the feature table is resolved from environment variables, and
 * which git branch names are accepted. Resolution first picks a profile, then applies the admit
 * and exclude lists, and it does so only when evaluation is allowed. The declared table is raw
 * input; effectivelyAdmitted also takes a feature's parent into account, and isCoherent reports
 * whether the table admits a child without its parent.
 */
#include <gtest/gtest.h>

#include "domain/git_branch_name_rule.h"
#include "domain/product_feature.h"

namespace varn::domain {
namespace product_feature_test {

FeatureRuntime v1Table() {
  FeatureRuntime runtime;
  for (auto feature : support::allCases<ProductFeature>()) runtime.declared[feature] = v1_0_0(feature);
  return runtime;
}

TEST(FeatureRuntime, EvaluationNotAllowedGivesTheShippingTable) {
  // These variables would change the table if evaluation were allowed. A missing flag counts the
  // same as false, so they have no effect here.
  const Environment environment{{"VARN_TOLM_ADMIT", "skills,happy"}, {"VARN_TOLM_EXCLUDE", "paseo"},
                                {"DOGFOOD_X", "1"}};
  EXPECT_EQ(FeatureRuntime::resolve(environment, std::nullopt), v1Table());
  EXPECT_EQ(FeatureRuntime::resolve(environment, false), v1Table());
  EXPECT_EQ(FeatureRuntime::profile(environment, false), SchemeProfile::v1);
  EXPECT_TRUE(v1Table().effectivelyAdmitted(ProductFeature::paseo));
  EXPECT_FALSE(v1Table().effectivelyAdmitted(ProductFeature::paseoOffer));
  EXPECT_TRUE(FeatureRuntime::current().isCoherent());
}

TEST(FeatureRuntime, Profiles) {
  // The presence of a name with the DOGFOOD_ prefix is enough, even with an empty value. The
  // prefix is case-sensitive, and an explicit v1 scheme overrides it.
  EXPECT_EQ(FeatureRuntime::profile({{"DOGFOOD_ANY", ""}}, true), SchemeProfile::eval);
  EXPECT_EQ(FeatureRuntime::profile({{"DOGFOOD_ANY", ""}, {"VARN_TOLM_SCHEME", "v1"}}, true), SchemeProfile::v1);
  EXPECT_EQ(FeatureRuntime::profile({{"VARN_TOLM_SCHEME", "eval"}}, true), SchemeProfile::v1);
  EXPECT_EQ(FeatureRuntime::profile({{"VARN_TOLM_UI_TEST_SCENARIO", "x"}}, true), SchemeProfile::eval);
  EXPECT_EQ(FeatureRuntime::profile({{"dogfood_x", ""}}, true), SchemeProfile::v1);
  const auto all = FeatureRuntime::resolve({{"DOGFOOD_ANY", ""}}, true);
  for (auto feature : support::allCases<ProductFeature>()) EXPECT_TRUE(all.effectivelyAdmitted(feature));
}

TEST(FeatureRuntime, Overrides) {
  // Names are split at commas, trimmed of blanks and newlines, and dropped when empty. Matching is
  // case-sensitive, so "Paseo" is reported as unknown. Unknown names keep their order, the admit
  // list before the exclude list.
  const Environment environment{{"VARN_TOLM_ADMIT", " skills ,skillWrite,, , nonsense,Paseo"},
                                {"VARN_TOLM_EXCLUDE", "paseo,\nother"}};
  const auto runtime = FeatureRuntime::resolve(environment, true);
  EXPECT_TRUE(runtime.effectivelyAdmitted(ProductFeature::skills));
  EXPECT_TRUE(runtime.effectivelyAdmitted(ProductFeature::skillWrite));
  EXPECT_FALSE(runtime.effectivelyAdmitted(ProductFeature::paseo));
  EXPECT_EQ(FeatureRuntime::unknownOverrideNames(environment), (std::vector<std::string>{"nonsense", "Paseo", "other"}));
  // Exclusion wins when a feature stands in both lists.
  const auto both = FeatureRuntime::resolve({{"VARN_TOLM_ADMIT", "paseo"}, {"VARN_TOLM_EXCLUDE", "paseo"}}, true);
  EXPECT_FALSE(both.effectivelyAdmitted(ProductFeature::paseo));
}

TEST(FeatureRuntime, ParentsAndCoherence) {
  // Admitting skillWrite does not pull in its parent skills, so the child stays off and the table
  // is incoherent.
  const auto childOnly = FeatureRuntime::resolve({{"VARN_TOLM_ADMIT", "skillWrite"}}, true);
  EXPECT_FALSE(childOnly.effectivelyAdmitted(ProductFeature::skillWrite));
  EXPECT_FALSE(childOnly.isCoherent());
  auto parentOff = v1Table();
  parentOff.declared[ProductFeature::paseoOffer] = SchemeAdmission::admit;
  parentOff.declared[ProductFeature::paseo] = SchemeAdmission::exclude;
  EXPECT_FALSE(parentOff.effectivelyAdmitted(ProductFeature::paseoOffer));
  // An undeclared feature counts as not admitted. With nothing admitted, no child can lack its
  // parent, so the empty table is coherent.
  const FeatureRuntime empty;
  EXPECT_FALSE(empty.effectivelyAdmitted(ProductFeature::console));
  EXPECT_TRUE(empty.isCoherent());
}

TEST(GitBranchNameRule, Names) {
  struct Case {
    std::string name;
    bool valid;
  };
  // HEAD is refused as an exact, case-sensitive name. The ".lock" ending and the leading dot are
  // checked per slash-separated part, so "x.lock/y" fails while "x.locker" passes. Bytes outside
  // ASCII are accepted.
  const Case cases[] = {
      {"", false},           {"HEAD", false},          {"-x", false},          {"a/", false},
      {"a.", false},         {"feature/x", true},      {"feature//x", false},  {"feature/.x", false},
      {"a..b", false},       {"a@{b", false},          {"a@b", true},          {"@", true},
      {"a b", false},        {"a~b", false},           {"a^b", false},         {"a:b", false},
      {"a?b", false},        {"a*b", false},           {"a[b", false},         {"a\\b", false},
      {".a", false},         {"/a", false},            {"a.b/c", true},        {"x.lock", false},
      {"x.lock/y", false},   {"x.locker", true},       {"HEADS", true},        {"head", true},
      {"caf\xC3\xA9", true}, {std::string("a\x7f"), false}, {std::string("a\tb"), false}, {"~a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(GitBranchNameRule::isValidBranchName(c.name), c.valid) << c.name;
  EXPECT_EQ((HerdrPaneListing{"a", "t", "p"}), (HerdrPaneListing{"a", "t", "p"}));
  EXPECT_FALSE((HerdrPaneListing{"a", "t", "p"}) == (HerdrPaneListing{"a", "t", "q"}));
}

}  // namespace product_feature_test
}  // namespace varn::domain
