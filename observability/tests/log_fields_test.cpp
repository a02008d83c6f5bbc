/*
 * Runs scripts of container calls on LogFields and on a std::map ordered by
 * support::CanonicalLess, and fails where the two differ. answerOf turns the result of one step
 * into a string and entries copies the contents into a vector, so both containers are compared
 * through the same plain types. Two further tests leave the scripts: one builds both containers
 * from lists and a range, the other checks lookup, equality, copying and moving on LogFields
 * itself. The tests share no state, and the map is the measure of what is right wherever it takes
 * part.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "observability/log_fields.h"
#include "support/text.h"

namespace varn::observability {
namespace log_fields_test {

// The fields must behave as the ordered map they replace: each script runs on
// both and every answer and the ordered entries after each step must agree.
using Reference = std::map<std::string, PrivacyValue, support::CanonicalLess>;

enum class Op { emplace, insert, hintEnd, hintBegin, tryEmplace, assign, index, erase, eraseFirst, find };

// find and erase ignore value, and eraseFirst ignores key as well; the scripts leave those members
// empty.
struct Step {
  Op op;
  std::string key;
  std::string value;
};

// "e" + U+0301 and U+00E9 are one key canonically; "f" sorts between "e" and
// "e" + U+0301, whose NFC form starts with U+00E9.
const std::string kDecomposed = "e\xCC\x81";
const std::string kComposed = "\xC3\xA9";

// Comparing two results compares keys byte for byte, not canonically, so a container that kept
// "\xC3\xA9" where the map kept "e\xCC\x81" fails even though the two are one key. Order counts
// too, since vectors compare by position.
std::vector<std::pair<std::string, PrivacyValue>> entries(const auto& fields) {
  return {fields.begin(), fields.end()};
}

// The same calls on either container (both compile them alike).
template <class Fields>
std::string answerOf(Fields& fields, const Step& step) {
  switch (step.op) {
    case Op::emplace:
      return std::to_string(fields.emplace(step.key, public_(step.value)).second);
    case Op::insert:
      return std::to_string(fields.insert({step.key, private_(step.value)}).second);
    case Op::hintEnd:
      // emplace_hint gives back an iterator and no bool, so the answer is the key it points at:
      // when nothing was inserted, this is the spelling already stored.
      return fields.emplace_hint(fields.end(), step.key, public_(step.value))->first;
    case Op::hintBegin:
      return fields.emplace_hint(fields.begin(), step.key, public_(step.value))->first;
    case Op::tryEmplace:
      return std::to_string(fields.try_emplace(step.key, PublicValue{step.value}).second);
    case Op::assign:
      return std::to_string(fields.insert_or_assign(step.key, public_(step.value)).second);
    case Op::index:
      // Assigning through operator[] does not tell whether the key was new, so the answer is empty
      // and the check rests on the entries compared after the step.
      fields[step.key] = public_(step.value);
      return "";
    case Op::erase:
      return std::to_string(fields.erase(step.key));
    case Op::eraseFirst: {
      // erase(begin()) on an empty std::map is undefined, so an empty container is answered before
      // the call.
      if (fields.empty()) return "";
      const auto next = fields.erase(fields.begin());
      // next is end() once the last entry is gone and must not be dereferenced then. With a and c
      // left, the first eraseFirst answers "c" and the second "end"; a third finds nothing to
      // erase.
      return next == fields.end() ? "end" : next->first;
    }
    case Op::find: {
      const auto found = fields.find(step.key);
      // The answer carries the stored spelling, not the one asked for: with "e\xCC\x81" stored,
      // finding "\xC3\xA9" gives "e\xCC\x81=1".
      return found == fields.end() ? "-" : found->first + "=" + std::to_string(fields.count(step.key));
    }
  }
  // Every Op returns above, so this serves a value outside the enumeration. Without a default in
  // the switch a compiler can warn of an Op that has no case.
  return "?";
}

TEST(LogFields, AnswersAndOrdersAsTheCanonicalMap) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"in order, out of order, in reverse",
       {{Op::hintEnd, "a", "1"}, {Op::hintEnd, "c", "3"}, {Op::hintEnd, "b", "2"}, {Op::emplace, "0", "0"},
        {Op::emplace, "d", "4"}, {Op::find, "b", ""}, {Op::find, "bb", ""}}},
      {"the first insert of a key wins",
       {{Op::emplace, "k", "first"}, {Op::emplace, "k", "second"}, {Op::insert, "k", "third"},
        {Op::tryEmplace, "k", "fourth"}, {Op::hintEnd, "k", "fifth"}, {Op::hintBegin, "k", "sixth"}}},
      {"operator[] and insert_or_assign overwrite",
       {{Op::emplace, "k", "first"}, {Op::index, "k", "second"}, {Op::index, "j", "new"}, {Op::assign, "k", "third"},
        {Op::assign, "l", "added"}}},
      {"canonically equal spellings are one key, the first spelling kept",
       {{Op::emplace, kDecomposed, "1"}, {Op::emplace, kComposed, "2"}, {Op::assign, kComposed, "3"},
        {Op::index, kComposed, "4"}, {Op::emplace, "f", "5"}, {Op::find, kComposed, ""},
        {Op::erase, kComposed, ""}, {Op::find, kDecomposed, ""}}},
      {"a canonical order that is not the bytes' order",
       {{Op::hintEnd, "f", "1"}, {Op::hintEnd, kDecomposed, "2"}, {Op::hintEnd, "\xEF\xBD\x9E", "3"},
        {Op::hintBegin, "\xF0\x9F\x98\x80", "4"}, {Op::hintEnd, "e", "5"}}},
      {"hints in the wrong place still sort",
       {{Op::hintBegin, "m", "1"}, {Op::hintBegin, "z", "2"}, {Op::hintEnd, "a", "3"}, {Op::hintBegin, "b", "4"},
        {Op::hintEnd, "y", "5"}}},
      {"erase by key and by position",
       {{Op::emplace, "a", "1"}, {Op::emplace, "b", "2"}, {Op::emplace, "c", "3"}, {Op::erase, "b", ""},
        {Op::erase, "b", ""}, {Op::eraseFirst, "", ""}, {Op::eraseFirst, "", ""}, {Op::eraseFirst, "", ""},
        {Op::emplace, "b", "again"}}},
      {"empty keys and values",
       {{Op::emplace, "", ""}, {Op::emplace, "a", ""}, {Op::index, "", "x"}, {Op::find, "", ""}}},
  };
  // Both containers start empty for a case and then live through all its steps, so a later answer
  // depends on the earlier steps.
  for (const Case& c : cases) {
    Reference map;
    LogFields fields;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(answerOf(fields, c.steps[i]), answerOf(map, c.steps[i])) << c.what << ", step " << i;
      EXPECT_EQ(entries(fields), entries(map)) << c.what << ", after step " << i;
    }
  }
}

TEST(LogFields, ListsBuildAsTheMapDoes) {
  // The first entry of a key wins, in any order, NFC-equal spellings included.
  const std::initializer_list<std::pair<const std::string, PrivacyValue>> mapList = {
      {"b", public_("1")}, {"a", private_("2")}, {"b", public_("3")}, {kComposed, public_("4")},
      {kDecomposed, public_("5")}, {"a", public_("6")}};
  const Reference map(mapList);
  // Six pairs must leave three entries: a with the private "2", b with "1", and the composed
  // spelling with "4".
  const LogFields fields = {{"b", public_("1")}, {"a", private_("2")},  {"b", public_("3")},
                            {kComposed, public_("4")}, {kDecomposed, public_("5")}, {"a", public_("6")}};
  EXPECT_EQ(entries(fields), entries(map));
  // Here the range arrives sorted and without duplicates, unlike the list above.
  EXPECT_EQ(entries(LogFields(map.begin(), map.end())), entries(map));

  LogFields assigned = {{"z", public_("old")}};
  // Assigning a list replaces the contents: z must be gone, and the first b wins as it does on
  // construction.
  assigned = {{"b", public_("1")}, {"a", private_("2")}, {"b", public_("3")}};
  EXPECT_EQ(entries(assigned), entries(Reference{{"b", public_("1")}, {"a", private_("2")}}));
}

TEST(LogFields, AtCountEqualityAndCopies) {
  LogFields fields = {{"a", public_("1")}, {"b", private_("2")}};
  EXPECT_EQ(fields.at("b"), private_("2"));
  EXPECT_THROW((void)fields.at("c"), std::out_of_range);
  // The cast makes the call through a const object, where at must throw as well.
  EXPECT_THROW((void)static_cast<const LogFields&>(fields).at("c"), std::out_of_range);
  EXPECT_EQ(fields.count("a"), 1u);
  EXPECT_EQ(fields.count("c"), 0u);
  EXPECT_TRUE(fields.contains("a"));

  struct Case {
    const char* what;
    LogFields other;
    bool equal;
  } cases[] = {
      {"same entries, built in another order", {{"b", private_("2")}, {"a", public_("1")}}, true},
      {"a value's mark differs", {{"a", public_("1")}, {"b", public_("2")}}, false},
      {"a value differs", {{"a", public_("1")}, {"b", private_("3")}}, false},
      {"one entry more", {{"a", public_("1")}, {"b", private_("2")}, {"c", public_("")}}, false},
      {"empty", {}, false},
  };
  // The privacy mark takes part in equality: a public "2" and a private "2" are different values.
  // The order of building does not matter.
  for (const Case& c : cases) EXPECT_EQ(fields == c.other, c.equal) << c.what;

  // A copy is its own: changing it leaves the original as it was.
  LogFields copy = fields;
  copy["a"] = public_("changed");
  copy.erase("b");
  EXPECT_EQ(fields, (LogFields{{"a", public_("1")}, {"b", private_("2")}}));
  LogFields moved = std::move(copy);
  EXPECT_EQ(moved, (LogFields{{"a", public_("changed")}}));
}

}  // namespace log_fields_test
}  // namespace varn::observability
