/*
 * Checks the archive read request as JSON, and how git results are split into size-limited parts
 * and joined again. Split gives a head part with its branch list emptied, followed by parts that
 * carry the branches in order; join puts them back. Two generators build inputs of chosen size, so
 * the tests can sit exactly on a limit or one byte past it. The refusal tables compare error
 * texts, which also shows which check runs first.
 */
#include <gtest/gtest.h>

#include "pairing/archive_read_wire.h"
#include "pairing/tests/wire_test_helpers.h"
#include "support/json_codec.h"
#include "support/json_library.h"

namespace varn::pairing {
namespace archive_read_wire_test {

namespace Git = GitOperationResultWire;
using support::Bytes;
using testing::outcomeOf;
using testing::text;

TEST(ArchiveReadWire, GoldenAndValidity) {
  EXPECT_EQ(support::encodeJsonText(ArchiveReadWire(std::string("a1"))),
            R"({"afterAgentID":"a1","kind":"orgStateRead","v":2})");
  // Without an agent id the member is left out, not written as null.
  EXPECT_EQ(support::encodeJsonText(ArchiveReadWire()), R"({"kind":"orgStateRead","v":2})");
  EXPECT_TRUE(support::decodeJsonText<ArchiveReadWire>(R"({"kind":"orgStateRead","v":2})").isValid());
  // A wrong version or kind of the right JSON type still decodes and is caught by isValid; a
  // missing member or a wrong type throws. Callers therefore need both checks.
  EXPECT_FALSE(support::decodeJsonText<ArchiveReadWire>(R"({"kind":"orgStateRead","v":1})").isValid());
  EXPECT_FALSE(support::decodeJsonText<ArchiveReadWire>(R"({"kind":"orgStateReads","v":2})").isValid());
  EXPECT_THROW(support::decodeJsonText<ArchiveReadWire>(R"({"kind":"orgStateRead"})"), support::DecodeError);
  EXPECT_THROW(support::decodeJsonText<ArchiveReadWire>(R"({"kind":2,"v":2})"), support::DecodeError);
}

// A git result whose branches each serialise to `branchBytes` bytes.
std::string gitResult(std::size_t branches, std::size_t branchBytes) {
  nlohmann::json list = nlohmann::json::array();
  // The fixed text takes 38 bytes, so a branch of 100 gets 62 bytes of padding. With at least one
  // branch, branchBytes must be 38 or more, or the unsigned subtraction below wraps. The
  // four-digit index keeps names equally long up to 9999.
  const std::size_t overhead = std::string(R"({"fullName":"refs/heads/b0000","p":""})").size();
  for (std::size_t i = 0; i < branches; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "refs/heads/b%04zu", i);
    list.push_back({{"fullName", name}, {"p", std::string(branchBytes - overhead, 'x')}});
  }
  return nlohmann::json{{"kind", "gitFactsResponse"}, {"facts", {{"case", "git"}, {"branches", list}, {"head", "main"}}}}
      .dump();
}

// Under 1 MiB as written, over 1 MiB once its numbers are re-serialised
// ("1E9" becomes "1000000000.0").
std::string growingGitResult() {
  std::string numbers;
  // A number with its comma grows from 4 to 13 bytes, so the 100,000 numbers go from about 400 KB
  // to about 1.3 MB. One branch stays near 13 KB, within a single part, so the total is what
  // breaks the limit.
  for (int i = 0; i < 1000; ++i) numbers += i == 0 ? "1E9" : ",1E9";
  std::string branches;
  for (int i = 0; i < 100; ++i) {
    if (i > 0) branches += ',';
    branches += R"({"fullName":"b)" + std::to_string(i) + R"(","n":[)" + numbers + "]}";
  }
  return R"({"kind":"gitFactsResponse","facts":{"case":"git","branches":[)" + branches + "]}}";
}

std::vector<std::size_t> sizesOf(const std::vector<Bytes>& parts) {
  std::vector<std::size_t> sizes;
  for (const auto& part : parts) sizes.push_back(part.size());
  return sizes;
}

TEST(GitOperationResultWire, GoldenSplitAndJoin) {
  const std::string input =
      R"({"kind":"gitFactsResponse","facts":{"case":"git","head":"main","branches":[{"fullName":"a","x":1},{"fullName":"b"}]}})";
  const auto parts = Git::split(support::toBytes(input));
  ASSERT_EQ(parts.size(), 2u);
  // The parts are re-serialised with sorted keys: "head" came before "branches" in the input and
  // now follows "case".
  EXPECT_EQ(text(parts[0]), R"({"facts":{"branches":[],"case":"git","head":"main"},"kind":"gitFactsResponse"})");
  EXPECT_EQ(text(parts[1]), R"({"branches":[{"fullName":"a","x":1},{"fullName":"b"}]})");
  EXPECT_EQ(text(Git::join(parts)),
            R"({"facts":{"branches":[{"fullName":"a","x":1},{"fullName":"b"}],"case":"git","head":"main"},)"
            R"("kind":"gitFactsResponse"})");
}

TEST(GitOperationResultWire, Packing) {
  // Three branches of 100 bytes: the head and one part of 13 + 302 + 2 bytes.
  EXPECT_EQ(sizesOf(Git::split(support::toBytes(gitResult(3, 100))))[1], 317u);
  // The count includes the head part, here and below.
  EXPECT_EQ(Git::split(support::toBytes(gitResult(3, 100))).size(), 2u);
  // Branches of 10,300 bytes go one per part; of 10,000 bytes two per part.
  EXPECT_EQ(Git::split(support::toBytes(gitResult(4, 10300))).size(), 5u);
  // Two branches take 2 * 10000 + 1 comma + 15 bytes of wrapper = 20016 and fit. Two of 10,300
  // would need 20616, over the 20480 limit.
  EXPECT_EQ(Git::split(support::toBytes(gitResult(4, 10000))).size(), 3u);
  // No branches: the head alone, which joins to itself.
  const auto headOnly = Git::split(support::toBytes(gitResult(0, 0)));
  ASSERT_EQ(headOnly.size(), 1u);
  EXPECT_EQ(Git::join(headOnly), headOnly[0]);
  // Every part fits; joining gives the branches back in order.
  const std::string many = gitResult(300, 500);
  const auto parts = Git::split(support::toBytes(many));
  for (const auto& part : parts) EXPECT_LE(part.size(), Git::maximumPartBytes);
  // Compared as parsed JSON, so formatting does not matter, but the order of the branches does.
  EXPECT_EQ(nlohmann::json::parse(text(Git::join(parts))), nlohmann::json::parse(many));
}

TEST(GitOperationResultWire, NonGitResults) {
  std::string input = R"({"kind":"gitFactsResponse","facts":{"case":"none","pad":""}})";
  // The position three from the end is just inside the closing quote of "pad", before the last two
  // braces. The padding length is worked out from the size before the insert, so the text ends up
  // exactly at the part limit.
  input.insert(input.size() - 3, std::string(Git::maximumPartBytes - input.size(), 'x'));
  ASSERT_EQ(input.size(), Git::maximumPartBytes);
  const auto parts = Git::split(support::toBytes(input));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(text(parts[0]), input);  // unchanged, not re-serialised
  EXPECT_EQ(Git::join(parts), parts[0]);
  // One more byte takes it over. A result that is not git has no branches to spread over parts, so
  // it is refused.
  input.insert(input.size() - 3, "x");
  EXPECT_EQ(outcomeOf([&] { Git::split(support::toBytes(input)); }), "InvalidResult.tooLarge");
  // A non-git head with a further part does not join.
  EXPECT_EQ(outcomeOf([&] { Git::join({parts[0], support::toBytes(R"({"branches":[{"fullName":"a"}]})")}); }),
            "InvalidResult.malformed");
}

TEST(GitOperationResultWire, SplitRefusals) {
  const struct {
    std::string input;
    const char* expected;
  } cases[] = {
      {R"({"kind":"other","facts":{}})", "InvalidResult.malformed"},
      {R"({"kind":"gitFactsResponse"})", "InvalidResult.malformed"},
      {R"({"kind":"gitFactsResponse","facts":[]})", "InvalidResult.malformed"},
      {R"({"kind":"gitFactsResponse","facts":{"case":"git"}})", "InvalidResult.malformed"},
      {R"({"kind":"gitFactsResponse","facts":{"case":"git","branches":[1]}})", "InvalidResult.malformed"},
      {R"([1])", "InvalidResult.malformed"},
      {"{", "DecodeErrorKind.dataCorrupted: The given data was not valid JSON."},
      {gitResult(1, 20480 - 14), "InvalidResult.tooLarge"},
      {std::string(Git::maximumInputBytes + 1, '{'), "InvalidResult.tooLarge"},  // before any parsing
      {gitResult(120, 9000), "InvalidResult.tooLarge"},                          // input over 1 MiB
      {growingGitResult(), "InvalidResult.tooLarge"},                            // parts over 1 MiB
  };
  // Inputs are cut to 80 characters in the failure message, since some exceed 1 MiB.
  for (const auto& c : cases) {
    EXPECT_EQ(outcomeOf([&] { Git::split(support::toBytes(c.input)); }), c.expected) << c.input.substr(0, 80);
  }
  // The other side of the limit tested above: the wrapper takes 13 + 2 bytes, so a branch of 20465
  // bytes makes a part of exactly 20480, and 20466 is one too many.
  EXPECT_EQ(Git::split(support::toBytes(gitResult(1, 20480 - 15))).size(), 2u);
}

TEST(GitOperationResultWire, JoinRefusals) {
  // A well-formed head with an empty branch list, so the failures below come from the parts that
  // follow it.
  const Bytes head = support::toBytes(R"({"kind":"gitFactsResponse","facts":{"case":"git","branches":[]}})");
  const auto part = [](const char* json) { return support::toBytes(json); };
  // The cases cover no parts at all, a head that already holds branches, an extra member, an empty
  // part, an empty or absent fullName, and a name repeated across two parts. The last case is
  // spaces, which is not JSON either, yet tooLarge is expected: the size is checked before
  // parsing.
  const struct {
    std::vector<Bytes> parts;
    const char* expected;
  } cases[] = {
      {{}, "InvalidResult.malformed"},
      {{part(R"({"kind":"gitFactsResponse","facts":{"case":"git","branches":[{"fullName":"a"}]}})")},
       "InvalidResult.malformed"},
      {{head, part(R"({"branches":[{"fullName":"a"}],"more":1})")}, "InvalidResult.malformed"},
      {{head, part(R"({"branches":[]})")}, "InvalidResult.malformed"},
      {{head, part(R"({"branches":[{"fullName":""}]})")}, "InvalidResult.malformed"},
      {{head, part(R"({"branches":[{"name":"a"}]})")}, "InvalidResult.malformed"},
      {{head, part(R"({"branches":[{"fullName":"a"}]})"), part(R"({"branches":[{"fullName":"a"}]})")},
       "InvalidResult.malformed"},
      {{head, part("nope")}, "DecodeErrorKind.dataCorrupted: The given data was not valid JSON."},
      {{head, Bytes(Git::maximumPartBytes + 1, ' ')}, "InvalidResult.tooLarge"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(outcomeOf([&] { Git::join(cases[i].parts); }), cases[i].expected) << i;
  }
}

}  // namespace archive_read_wire_test
}  // namespace varn::pairing
