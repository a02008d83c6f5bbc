/*
 * Checks how transcript messages are put in order, comparing results as lists of ids. Messages of
 * one scope are sorted by value only inside an unbroken run; a message without a position, or one
 * of another scope, ends the run. The cases go from sorting a whole list, directly or through
 * indices, to placing one message and then a batch into the run at the list's end.
 */
#include <gtest/gtest.h>

#include "domain/tests/transcript_builders.h"
#include "domain/transcript_ordering.h"

namespace varn::domain {
namespace transcript_ordering_test {

using namespace testing;

// Each message named by its id; positioned ones as "scope:value".
ChatMessage p(const std::string& scope, std::int64_t value, const std::string& tag = "") {
  // The tag tells apart messages that share a position, so a test can see which of two equal ones
  // comes first.
  return positioned(scope + ":" + std::to_string(value) + tag, scope, value);
}
ChatMessage u(const std::string& id) { return message(id); }

std::vector<std::string> ids(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.id);
  return out;
}

using Ids = std::vector<std::string>;

TEST(TranscriptOrdering, SortedSortsEachRunAlone) {
  // U splits the list into the runs 5, 3 and 1, 2, so 1 and 2 stay behind 5 although they are
  // smaller.
  EXPECT_EQ(ids(TranscriptOrdering::sorted({p("s", 5), p("s", 3), u("U"), p("s", 1), p("s", 2)})),
            (Ids{"s:3", "s:5", "U", "s:1", "s:2"}));
  // Equal values keep their input order, so 2a stays ahead of 2b.
  EXPECT_EQ(ids(TranscriptOrdering::sorted({p("s", 2, "a"), p("s", 1), p("s", 2, "b")})), (Ids{"s:1", "s:2a", "s:2b"}));
  EXPECT_EQ(ids(TranscriptOrdering::sorted({p("a", 9), p("b", 1)})), (Ids{"a:9", "b:1"}));
  EXPECT_EQ(ids(TranscriptOrdering::sorted({p("s", 9)})), (Ids{"s:9"}));
  EXPECT_EQ(ids(TranscriptOrdering::sorted({})), Ids{});
}

// The index form answers where each message goes and leaves the list as it is.
TEST(TranscriptOrdering, SortedIndicesGiveTheSameOrderWithoutCopies) {
  const std::vector<ChatMessage> list{p("s", 5), p("s", 3), u("U"), p("s", 2, "a"), p("s", 1), p("s", 2, "b")};
  std::vector<const ChatMessage*> views;
  // The pointers refer to elements of `list`, which outlives them; the expected indices are 1, 0,
  // 2, 4, 3, 5.
  for (const auto& m : list) views.push_back(&m);
  const std::vector<std::size_t> order = TranscriptOrdering::sortedIndices(views);
  Ids placed;
  for (const std::size_t index : order) placed.push_back(list[index].id);
  EXPECT_EQ(placed, ids(TranscriptOrdering::sorted(list)));
  EXPECT_EQ(placed, (Ids{"s:3", "s:5", "U", "s:1", "s:2a", "s:2b"}));
  EXPECT_TRUE(TranscriptOrdering::sortedIndices({}).empty());
}

TEST(TranscriptOrdering, InsertingPlacesIntoTheSameScopeTail) {
  struct Case {
    ChatMessage message;
    std::vector<ChatMessage> into;
    std::size_t at;
  };
  // Only the run at the end counts: 4 goes after the equal 4 and before 7, at index 3, while 5
  // meets a list that ends in scope t and is appended at 2. The value -5 moves ahead of -1 but
  // stops at V.
  const Case cases[] = {
      {p("s", 4, "new"), {p("t", 1), p("s", 2), p("s", 4), p("s", 7)}, 3},
      {p("s", 0), {p("t", 1), p("s", 2)}, 1},
      {p("s", 5), {p("s", 1), p("t", 2)}, 2},
      {u("U"), {p("s", 1), u("V"), p("s", 2)}, 3},
      {p("s", 1), {}, 0},
      {p("s", -5), {u("V"), p("s", -1), p("s", 3)}, 1},
  };
  for (const auto& c : cases) {
    const auto result = TranscriptOrdering::inserting(c.message, c.into);
    EXPECT_EQ(result.at, c.at) << c.message.id;
    ASSERT_EQ(result.array.size(), c.into.size() + 1);
    EXPECT_EQ(result.array[result.at].id, c.message.id);
  }
  // A repeated id is a second element.
  const auto twice = TranscriptOrdering::inserting(p("s", 1), {p("s", 1)});
  EXPECT_EQ(ids(twice.array), (Ids{"s:1", "s:1"}));
}

TEST(TranscriptOrdering, InsertingBatch) {
  EXPECT_EQ(ids(TranscriptOrdering::insertingBatch({p("s", 3), u("U")}, {p("s", 9), u("V")})),
            (Ids{"s:9", "V", "s:3", "U"}));
  EXPECT_EQ(ids(TranscriptOrdering::insertingBatch({p("s", 6, "n"), p("s", 2, "n")}, {p("s", 1), p("s", 2), p("s", 5)})),
            (Ids{"s:1", "s:2", "s:2n", "s:5", "s:6n"}));
  // The new t:1 cannot join t:0, because s:2 has already ended that run, so it is appended.
  EXPECT_EQ(ids(TranscriptOrdering::insertingBatch({p("s", 1, "n"), p("t", 1, "n")}, {p("t", 0), p("s", 2)})),
            (Ids{"t:0", "s:1n", "s:2", "t:1n"}));
  EXPECT_EQ(ids(TranscriptOrdering::insertingBatch({}, {p("s", 1)})), (Ids{"s:1"}));
  // Only the tail of the batch's scope is rebuilt; an earlier run of the scope stays.
  EXPECT_EQ(ids(TranscriptOrdering::insertingBatch({p("s", 0, "n"), p("s", 9, "n")}, {p("s", 5), u("U"), p("s", 1)})),
            (Ids{"s:5", "U", "s:0n", "s:1", "s:9n"}));
}

TEST(TranscriptOrdering, BatchMatchesOneByOneInsertion) {
  // The merge gives what inserting the sorted batch one message at a time gives.
  std::vector<ChatMessage> into{u("U")};
  // The values 0 to 22 each occur two or three times, and the index in the tag shows the order
  // among equals.
  for (int i = 0; i < 50; ++i) into.push_back(p("s", (i * 7) % 23, "-" + std::to_string(i)));
  into = TranscriptOrdering::sorted(into);
  std::vector<ChatMessage> batch;
  // The batch reaches 28, past the list's largest value 22, and holds 0 twice, at i = 0 and i =
  // 29.
  for (int i = 0; i < 30; ++i) batch.push_back(p("s", (i * 5) % 29, "+" + std::to_string(i)));
  auto expected = into;
  auto sortedBatch = TranscriptOrdering::sorted(batch);
  for (const auto& m : sortedBatch) expected = TranscriptOrdering::inserting(m, expected).array;
  EXPECT_EQ(ids(TranscriptOrdering::insertingBatch(batch, into)), ids(expected));
}

}  // namespace transcript_ordering_test
}  // namespace varn::domain
