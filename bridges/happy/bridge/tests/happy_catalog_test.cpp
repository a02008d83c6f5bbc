#include "bridges/happy/bridge/happy_catalog.h"

#include <gtest/gtest.h>

namespace happy_catalog_test {

using namespace varn;
using namespace varn::happy;

TEST(HappyCatalog, AgentsAndModelsInCatalogOrder) {
  const auto providers = HappyAgentCatalog::providerOptions();
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[0].id, "claude");
  EXPECT_EQ(providers[0].title, "Claude Code");
  EXPECT_EQ(providers[1].id, "dodiv");
  EXPECT_EQ(HappyAgentCatalog::modelOptions("claude").size(), 5u);
  EXPECT_EQ(HappyAgentCatalog::modelOptions("claude")[3].id, "claude-opus-5[1m]");
  EXPECT_EQ(HappyAgentCatalog::modelOptions("dodiv").size(), 4u);
  EXPECT_TRUE(HappyAgentCatalog::modelOptions("rig").empty());
  EXPECT_TRUE(HappyAgentCatalog::modelOptions(std::nullopt).empty());
  EXPECT_FALSE(providers[0].isDefault);
  EXPECT_FALSE(providers[0].detail.has_value());
}

TEST(HappyCatalog, HostAndProjectOptions) {
  const auto none = HappyCatalogMapping::hostOptions("h", "Happy", {}, "no machines", "offline");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].id, "h|");
  EXPECT_EQ(none[0].disabledReason, "no machines");
  EXPECT_FALSE(none[0].detail.has_value());

  const auto two = HappyCatalogMapping::hostOptions("h", "Happy", {{"m1", true, {}}, {"m2", false, {}}}, "none", "off");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].id, "h|m1");
  EXPECT_EQ(two[0].detail, "m1");
  EXPECT_FALSE(two[0].disabledReason.has_value());
  EXPECT_EQ(two[1].disabledReason, "off");

  const auto projects = HappyCatalogMapping::projectOptions({"/a/b/", "/", "", "/a/b/", "rel"});
  ASSERT_EQ(projects.size(), 5u);
  EXPECT_EQ(projects[0].title, "b");
  EXPECT_EQ(projects[0].id, "/a/b/");
  EXPECT_EQ(projects[1].title, "/");
  EXPECT_EQ(projects[2].title, "");
  EXPECT_EQ(projects[3].id, projects[0].id);
  EXPECT_EQ(projects[4].title, "rel");
}

TEST(HappyCatalog, ActiveSessionDirectoriesCompareAfterNormalising) {
  EXPECT_TRUE(HappyActiveSessionCheck::matches("~/src/app/", {"/other", "/home/me/src/app"}, "/home/me"));
  EXPECT_FALSE(HappyActiveSessionCheck::matches("~/src/app2", {"/home/me/src/app"}, "/home/me"));
  EXPECT_FALSE(HappyActiveSessionCheck::matches("/x", {}, "/home/me"));
}

}  // namespace happy_catalog_test
