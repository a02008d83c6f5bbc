/*
 * Checks how provider snapshots, model lists and service tier features are turned into catalog
 * values, and which replies are refused. Each reader takes already parsed JSON and answers with
 * values or throws; errorCode runs the call and gives the code to compare. The cases separate
 * three outcomes that are easy to confuse: an item left out of the result, an empty result, and an
 * error for the whole reply.
 */
#include "bridges/paseo/wire/paseo_catalog.h"
#include "support/json_library.h"

#include <gtest/gtest.h>

#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/tests/wire_test_support.h"

namespace varn::paseo {
namespace paseo_catalog_test {

using domain::SessionServiceTier;
using wire_testing::errorCode;

support::Json j(std::string_view text) { return support::parseJson(text); }

TEST(PaseoCatalog, ProviderSnapshotEntries) {
  EXPECT_TRUE(PaseoCatalog::providerEntries(j(R"({"entries":[]})")).empty());
  // Each text breaks one rule, and one is enough to refuse the whole reply. compactSnapshot is
  // refused even when null, and notModified must be the boolean false if present, so 1 and null
  // fail too. A provider may not repeat, and its status must be present and known.
  for (const char* bad : {R"({"entries":[],"snapshotHash":"h"})", R"({"entries":[],"error":"x"})",
                          R"({"entries":[],"compactSnapshot":null})", R"({"entries":[],"notModified":true})",
                          R"({"entries":[],"notModified":1})", R"({"entries":[],"notModified":null})",
                          R"({"entries":[{"provider":"a","status":"ready","enabled":1}]})",
                          R"({"entries":[{"provider":"a","status":"ready","label":3}]})",
                          R"({"entries":[{"provider":"a","status":"ready"},{"provider":"a","status":"ready"}]})",
                          R"({"entries":[{"provider":"a"}]})", R"({"entries":[{"provider":"a","status":"gone"}]})",
                          R"({"entries":[1]})"}) {
    EXPECT_EQ(errorCode([&] { PaseoCatalog::providerEntries(j(bad)); }), "malformedResponse") << bad;
  }
  // A null error and a false notModified are accepted. Provider "a" omits enabled and counts as
  // enabled; "b" is ready but switched off, which is reported as a failure, and its empty label
  // becomes no label. Loading is not a failure, so "c" has none.
  const auto entries = PaseoCatalog::providerEntries(
      j(R"({"error":null,"notModified":false,"entries":[{"provider":"a","status":"ready"},{"provider":"b","status":"ready","enabled":false,"label":""},{"provider":"c","status":"loading"},{"provider":"d","status":"error"},{"provider":"e","status":"unavailable"}]})"));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_TRUE(entries[0].enabled);
  EXPECT_FALSE(entries[0].failure);
  EXPECT_EQ(entries[1].failure, PaseoProviderFailure::disabled);
  EXPECT_FALSE(entries[1].label);
  EXPECT_FALSE(entries[2].failure);
  EXPECT_EQ(entries[3].failure, PaseoProviderFailure::discoveryFailed);
  EXPECT_EQ(entries[4].failure, PaseoProviderFailure::unavailable);
}

TEST(PaseoCatalog, ProviderOptionsWaitForLoadingProviders) {
  // With nothing but a loading provider the call throws, so a caller can tell "not yet" from
  // "none". A disabled provider gives an empty list instead, and one usable provider is enough to
  // answer while another still loads.
  EXPECT_EQ(errorCode([] {
              PaseoCatalog::providerOptions(j(R"({"entries":[{"provider":"a","status":"loading"}]})"));
            }),
            "providerCatalogLoading");
  EXPECT_TRUE(PaseoCatalog::providerOptions(j(R"({"entries":[{"provider":"a","status":"ready","enabled":false}]})")).empty());
  const auto options = PaseoCatalog::providerOptions(
      j(R"({"entries":[{"provider":"a","status":"loading"},{"provider":"b","status":"ready","label":"B"}]})"));
  EXPECT_EQ(options, (std::vector<PaseoProviderOption>{{"b", "B"}}));
}

TEST(PaseoCatalog, ModelsAndThinkingOptions) {
  // An empty model label is kept as the title, while a missing one falls back to the id "n".
  // isDefault takes the number 1 as true but not the text "yes". Of the four thinking options one
  // is left: the first "x", titled by its id; the repeat, the bare string and the empty id are
  // dropped.
  const auto models = PaseoCatalog::modelOptions(j(
      R"({"error":null,"models":[{"id":"m","label":"","isDefault":1,"thinkingOptions":[{"id":"x"},{"id":"x","label":"X"},"bare",{"id":""}]},{"id":"n","isDefault":"yes"}]})"));
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].title, "");
  EXPECT_TRUE(models[0].isDefault);
  EXPECT_EQ(models[0].thinkingOptions, (std::vector<PaseoThinkingOption>{{"x", "x", false}}));
  EXPECT_EQ(models[1].title, "n");
  EXPECT_FALSE(models[1].isDefault);
  // An empty id is fatal for a model, though it merely drops a thinking option. An error member
  // that is not null is refused even beside a valid list.
  EXPECT_EQ(errorCode([] { PaseoCatalog::modelOptions(j(R"({"models":[{"id":""}]})")); }), "malformedResponse");
  EXPECT_EQ(errorCode([] { PaseoCatalog::modelOptions(j(R"({"models":[],"error":{}})")); }), "malformedResponse");
}

TEST(PaseoCatalog, ServiceTiers) {
  // Puts an unrelated feature first, so the reader has to find service_tier by its id and not by
  // position.
  const auto tiers = [](std::string_view value, std::string_view options) {
    return PaseoCatalog::serviceTiers(j(std::string(R"([{"id":"other"},{"id":"service_tier","type":"select","value":")") +
                                        std::string(value) + R"(","options":)" + std::string(options) + "}]"));
  };
  // The unknown option "turbo" is left out and the known one remains. Below, the current value
  // "priority" is not among the options, which gives no tiers rather than an error.
  EXPECT_EQ(tiers("default", R"([{"id":"default"},{"id":"turbo"}])"),
            (PaseoServiceTiers{SessionServiceTier::standard, {SessionServiceTier::standard}}));
  EXPECT_FALSE(tiers("priority", R"([{"id":"default"},{"id":"turbo"}])"));
  // A repeated option id is an error, unlike an unknown one.
  EXPECT_EQ(errorCode([&] { tiers("default", R"([{"id":"default"},{"id":"default"}])"); }), "malformedResponse");
  EXPECT_EQ(errorCode([] {
              PaseoCatalog::serviceTiers(j(R"([{"id":"service_tier","type":"toggle","value":"default","options":[]}])"));
            }),
            "malformedResponse");
  EXPECT_EQ(errorCode([] {
              PaseoCatalog::serviceTiers(j(R"([{"id":"service_tier"},{"id":"service_tier"}])"));
            }),
            "malformedResponse");
  // A list without the feature is a normal answer with no value.
  EXPECT_FALSE(PaseoCatalog::serviceTiers(j(R"([{"id":"x"}])")));
}

}  // namespace paseo_catalog_test
}  // namespace varn::paseo
