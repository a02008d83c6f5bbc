/*
 * Checks which tool names carry a task list, how call arguments become compact JSON text, and how
 * that text is read back into items. The two directions differ in strictness: summary() lets
 * through an array that is no task list, while decode() refuses the whole text for one bad row.
 */
#include <gtest/gtest.h>

#include "domain/tool_task_list.h"
#include "support/json_library.h"

namespace varn::domain {
namespace tool_task_list_test {

using Status = ToolTaskList::Status;
using Items = std::vector<ToolTaskList::Item>;

TEST(ToolTaskList, Supports) {
  EXPECT_TRUE(ToolTaskList::supports("TodoWrite"));
  EXPECT_TRUE(ToolTaskList::supports("Update_Plan"));
  EXPECT_TRUE(ToolTaskList::supports(" tool:todo_write "));
  EXPECT_FALSE(ToolTaskList::supports("todo"));
}

TEST(ToolTaskList, SummaryRoundTrip) {
  const auto arguments = support::parseJson(
      R"({"todos":[{"status":"in_progress","content":"Write code"},{"content":"Test","status":"pending"}]})");
  const auto summary = ToolTaskList::summary(arguments);
  ASSERT_TRUE(summary.has_value());
  // The keys come out sorted, so "content" precedes "status" in the first row although the input
  // had them reversed.
  EXPECT_EQ(*summary, R"({"todos":[{"content":"Write code","status":"in_progress"},{"content":"Test","status":"pending"}]})");
  const auto list = ToolTaskList::decode(summary);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->items, (Items{{"Write code", Status::inProgress}, {"Test", Status::pending}}));

  // A JSON string that already holds a list comes back unchanged, so a summary can be summarised
  // again.
  EXPECT_EQ(ToolTaskList::summary(support::Json(*summary)), summary);
  EXPECT_EQ(ToolTaskList::summary(support::Json("not a list")), std::nullopt);
  EXPECT_EQ(ToolTaskList::summary(support::Json(5)), std::nullopt);
  EXPECT_EQ(ToolTaskList::summary(support::Json(true)), std::nullopt);
  EXPECT_EQ(ToolTaskList::summary(support::parseJson("[1,2]")), "[1,2]");  // not checked as a list
  support::Json big = support::Json::array();
  // Oversized arguments give no summary at all; a cut text would no longer parse as JSON.
  big.push_back(std::string(40000, 'x'));
  EXPECT_EQ(ToolTaskList::summary(big), std::nullopt);
}

TEST(ToolTaskList, Decode) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<Items> items;
  };
  const std::string twoHundred = [] {
    std::string rows;
    for (int i = 0; i < 200; ++i) rows += std::string(i ? "," : "") + R"({"text":"t"})";
    return R"({"items":[)" + rows + "]}";
  }();
  std::string twoHundredOne = twoHundred;
  // Steps back over the closing "]}" so that the extra row lands inside the array.
  twoHundredOne.insert(twoHundredOne.size() - 2, R"(,{"text":"t"})");
  // Exactly 32,768 bytes with white space padding.
  std::string exact = R"({"plan":[]})";
  exact += std::string(32768 - exact.size(), ' ');

  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"quoted once", R"("{\"todos\":[{\"content\":\"A\",\"completed\":true}]}")", Items{{"A", Status::completed}}},
      {"quoted twice", R"("\"{\\\"todos\\\":[]}\"")", std::nullopt},
      {"todos before plan", R"({"plan":[{"step":"P"}],"todos":[]})", Items{}},
      {"plan", R"({"plan":[{"step":" P ","status":"completed","completed":false}]})", Items{{"P", Status::completed}}},
      {"null todos fall through", R"({"todos":null,"items":[{"text":"I"}]})", Items{{"I", Status::unknown}}},
      {"no list", R"({"other":[]})", std::nullopt},
      {"presence not emptiness", R"({"todos":[{"content":"","step":"S"}]})", std::nullopt},
      {"status mapping",
       R"({"todos":[{"content":"a","status":"IN_PROGRESS"},{"content":"b","status":"inProgress"},)"
       R"({"content":"c","completed":false},{"content":"d"}]})",
       Items{{"a", Status::unknown}, {"b", Status::inProgress}, {"c", Status::pending}, {"d", Status::unknown}}},
      {"row without title", R"({"todos":[{"status":"pending"}]})", std::nullopt},
      {"status of wrong type", R"({"todos":[{"content":"a","status":1}]})", std::nullopt},
      {"completed of wrong type", R"({"todos":[{"content":"a","completed":"yes"}]})", std::nullopt},
      {"row of wrong type", R"({"todos":["a"]})", std::nullopt},
      {"unused list of wrong type", R"({"todos":[{"content":"a"}],"plan":5})", std::nullopt},
      {"not json", "todo: write", std::nullopt},
      {"array envelope", "[]", std::nullopt},
      {"deep nesting", std::string(100000, '['), std::nullopt},
      {"200 rows", twoHundred, Items(200, {"t", Status::unknown})},
      {"201 rows", twoHundredOne, std::nullopt},
      {"32768 bytes", exact, Items{}},
      {"32769 bytes", exact + " ", std::nullopt},
      {"invalid UTF-8", std::string("{\"todos\":[{\"content\":\"\xFF\"}]}"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto list = ToolTaskList::decode(c.text);
    ASSERT_EQ(list.has_value(), c.items.has_value()) << c.name;
    if (list) {
      EXPECT_EQ(list->items, *c.items) << c.name;
    }
  }
}

}  // namespace tool_task_list_test
}  // namespace varn::domain
