/*
 * Fixes the JSON form of git facts requests and replies byte for byte, the error for each
 * malformed request, and the rule that turns a request's remaining time into a deadline. Requests
 * are encoded and read back, whereas replies are encoded only. A request carries version 1 and a
 * reply version 2. The decoding table also fixes the order of the checks (envelope, ecosystem,
 * required strings, read, remainingMs), so a payload with two defects reports the earlier one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <variant>

#include "connector/model/git_facts_wire.h"
#include "connector/model/tests/codec_test_util.h"

namespace varn::connector {
namespace git_facts_wire_test {

using namespace testing;
using git::GitFactsRead;
using GitFactsWire::Request;

// The largest number that these fields hold. It is far above 2^53, so a codec that passed numbers
// through a double would lose digits and fail the rows that use it.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Takes the request ID before the machine ID and directory, whereas encodeUplink takes it after
// them. All three are strings, so a swap compiles and shows up only as a failed comparison.
Request request(Ecosystem eco, std::string requestID, std::string machineID, std::string directory,
                std::optional<GitFactsRead> read = std::nullopt, std::optional<std::uint64_t> remainingMs = std::nullopt) {
  return Request{eco, std::move(requestID), std::move(machineID), std::move(directory), read, remainingMs};
}

TEST(GitFactsWire, UplinkGoldenBytes) {
  const struct {
    std::optional<GitFactsRead> read;
    std::optional<std::uint64_t> remainingMs;
    // Keys are sorted and no spaces are written, so whole strings can be compared. "read" comes
    // before "remainingMs", and that before "requestID", whatever the order in which the encoder
    // sets them.
    const char* expected;
  } cases[] = {
      {std::nullopt, std::nullopt,
       R"({"directory":"/r/p","eco":"paseo","kind":"gitFacts","machineID":"m","requestID":"q","v":1})"},
      // "cacheAllowed" and a budget of 0 write nothing.
      {GitFactsRead::cacheAllowed, 0,
       R"({"directory":"/r/p","eco":"paseo","kind":"gitFacts","machineID":"m","requestID":"q","v":1})"},
      {GitFactsRead::force, 1500,
       R"({"directory":"/r/p","eco":"paseo","kind":"gitFacts","machineID":"m","read":"force","remainingMs":1500,)"
       R"("requestID":"q","v":1})"},
      {std::nullopt, kMax64,
       R"({"directory":"/r/p","eco":"paseo","kind":"gitFacts","machineID":"m","remainingMs":18446744073709551615,)"
       R"("requestID":"q","v":1})"},
  };
  for (const auto& c : cases) {
    // Default values have to be left out and not merely may be: decodeUplink refuses both
    // "read":"cacheAllowed" and "remainingMs":0, so writing them would produce a request that the
    // receiver rejects.
    const support::Bytes encoded = GitFactsWire::encodeUplink(Ecosystem::paseo, "m", "/r/p", "q", c.read, c.remainingMs);
    EXPECT_EQ(text(encoded), c.expected);
    // What is written reads back; "cacheAllowed" and 0 read back as absent.
    const auto read = c.read == GitFactsRead::force ? c.read : std::nullopt;
    // Compares against 0u inside the optional, so an absent budget is not equal to 0 and stays
    // absent.
    const auto budget = c.remainingMs == 0u ? std::nullopt : c.remainingMs;
    EXPECT_EQ(GitFactsWire::decodeUplink(encoded), request(Ecosystem::paseo, "q", "m", "/r/p", read, budget));
  }
}

TEST(GitFactsWire, UplinkDecoding) {
  // The three required strings that most rows leave intact. The head goes before them and has to
  // end with a comma, while the tail goes after them and has to start with one.
  const std::string rest = R"("requestID":"q","machineID":"m","directory":"/d")";
  const auto message = [&](std::string head, std::string tail = "") { return "{" + head + rest + tail + "}"; };
  const std::string good = R"("v":1,"kind":"gitFacts","eco":"herdr",)";
  // A missing key and one of the wrong type give the same error. An optional key that is present
  // but null is refused and not treated as absent. Numbers are judged by how they are written: 1.0
  // and 1e3 fail although their values are whole, and 18446744073709551616, one above the maximum,
  // is refused and doesn't wrap to 0.
  const struct {
    std::string payload;
    // The alternative held here decides which way a row is checked: a Request has to be decoded,
    // an error has to be thrown.
    std::variant<Request, DataPlaneCodecError> expected;
  } cases[] = {
      {message(good), request(Ecosystem::herdr, "q", "m", "/d")},
      // Empty strings are accepted; unknown keys are ignored.
      {R"({"v":1,"kind":"gitFacts","eco":"happy","requestID":"","machineID":"","directory":"","x":[1]})",
       request(Ecosystem::happy, "", "", "")},
      {message(good, R"(,"read":"force","remainingMs":1)"),
       request(Ecosystem::herdr, "q", "m", "/d", GitFactsRead::force, 1)},
      {message(good, R"(,"remainingMs":18446744073709551615)"),
       request(Ecosystem::herdr, "q", "m", "/d", std::nullopt, kMax64)},
      // The envelope.
      {"not json", badEnvelope("envelope")},
      {"[1]", badEnvelope("envelope")},
      {message(R"("v":2,"kind":"gitFacts","eco":"herdr",)"), badEnvelope("envelope")},
      {message(R"("v":1.0,"kind":"gitFacts","eco":"herdr",)"), badEnvelope("envelope")},
      {message(R"("v":"1","kind":"gitFacts","eco":"herdr",)"), badEnvelope("envelope")},
      {message(R"("kind":"gitFacts","eco":"herdr",)"), badEnvelope("envelope")},
      {message(R"("v":1,"eco":"herdr",)"), badEnvelope("envelope")},
      {message(R"("v":1,"kind":"gitFactsResponse","eco":"herdr",)"), badEnvelope("envelope")},
      // The envelope is checked before the ecosystem.
      {message(R"("v":2,"kind":"gitFacts","eco":"nope",)"), badEnvelope("envelope")},
      {message(R"("v":1,"kind":"gitFacts","eco":"Happy",)"), badEnvelope("eco")},
      {message(R"("v":1,"kind":"gitFacts",)"), badEnvelope("eco")},
      // Required strings, in order.
      {R"({"v":1,"kind":"gitFacts","eco":"paseo","machineID":"m","directory":"/d"})", badEnvelope("requestID")},
      {R"({"v":1,"kind":"gitFacts","eco":"paseo","requestID":1,"directory":"/d"})", badEnvelope("requestID")},
      {R"({"v":1,"kind":"gitFacts","eco":"paseo","requestID":"q","directory":"/d"})", badEnvelope("machineID")},
      {R"({"v":1,"kind":"gitFacts","eco":"paseo","requestID":"q","machineID":"m","directory":7})",
       badEnvelope("directory")},
      {R"({"v":1,"kind":"gitFacts","eco":"paseo","requestID":"q","machineID":"m","directory":null})",
       badEnvelope("directory")},
      // "read": only "force"; leaving it out allows cached facts.
      {message(good, R"(,"read":"cacheAllowed")"), badEnvelope("read")},
      {message(good, R"(,"read":"Force")"), badEnvelope("read")},
      {message(good, R"(,"read":null)"), badEnvelope("read")},
      {message(good, R"(,"read":1)"), badEnvelope("read")},
      // "remainingMs": a positive integer token.
      {message(good, R"(,"remainingMs":0)"), badEnvelope("remainingMs")},
      {message(good, R"(,"remainingMs":-5)"), badEnvelope("remainingMs")},
      {message(good, R"(,"remainingMs":1.5)"), badEnvelope("remainingMs")},
      {message(good, R"(,"remainingMs":1.0)"), badEnvelope("remainingMs")},
      {message(good, R"(,"remainingMs":1e3)"), badEnvelope("remainingMs")},
      {message(good, R"(,"remainingMs":true)"), badEnvelope("remainingMs")},
      {message(good, R"(,"remainingMs":null)"), badEnvelope("remainingMs")},
      {message(good, R"(,"remainingMs":"5")"), badEnvelope("remainingMs")},
      {message(good, R"(,"remainingMs":18446744073709551616)"), badEnvelope("remainingMs")},
      // "read" is checked before "remainingMs".
      {message(good, R"(,"read":"x","remainingMs":0)"), badEnvelope("read")},
  };
  for (const auto& c : cases) {
    if (const auto* expected = std::get_if<Request>(&c.expected)) {
      try {
        EXPECT_EQ(GitFactsWire::decodeUplink(bytes(c.payload)), *expected) << c.payload;
      } catch (const std::exception& e) {
        // An unexpected exception is recorded with its payload, and the loop goes on; uncaught, it
        // would end the test and hide the remaining rows.
        ADD_FAILURE() << c.payload << " threw " << e.what();
      }
    } else {
      // The expected error names the field, so a rejection for another reason doesn't pass.
      EXPECT_TRUE(failsWith([&] { GitFactsWire::decodeUplink(bytes(c.payload)); },
                            std::get<DataPlaneCodecError>(c.expected)))
          << c.payload;
    }
  }
}

// The three versions are 2, 3 and 4, so an encoder that mixed up successVersion, readRevision and
// verification would be noticed. Only the two times are parameters, because they are the ones that
// can be absent.
git::GitFactsLife life(std::optional<std::int64_t> ageMs, std::optional<std::int64_t> remainingMs) {
  return git::GitFactsLife{"P", kMax64, "s", "e", 2, 3, 4, ageMs, remainingMs, "probe",
                           git::GitFactsAuthority::authoritative, true};
}

TEST(GitFactsWire, DownlinkGoldenBytes) {
  using namespace git::GitFactsCases;
  // Together the three branches cover flags that are true, absent and false. True is written,
  // while the other two leave the key out, so a reader has to take a missing flag as not set.
  const git::GitFactsBranch main{"refs/heads/main", "main", true, true};
  const git::GitFactsBranch plain{"refs/remotes/origin/x", "origin/x", std::nullopt, std::nullopt};
  // A false flag is never meant to be stored, but writes nothing when it is.
  const git::GitFactsBranch falseFlags{"refs/heads/f", "f", false, false};
  const struct {
    const char* name;
    // The "case" key says which alternative was encoded. For a git result, "truncated" is left out
    // when false, but an empty branch list and a line count of 0 are written. Branches keep the
    // order in which they were given.
    git::GitFactsFacts facts;
    // The times are left out only when absent: 0 and -1 are real values and are written.
    std::optional<git::GitFactsLife> life;
    // Written as a decimal string, unlike sourceID, which stays a number even at the same maximum.
    // Revision 0 gives "0"; only an absent revision drops the key.
    std::optional<std::uint64_t> revision;
    const char* expected;
  } cases[] = {
      {"notGit", NotGit{}, std::nullopt, std::nullopt,
       R"({"eco":"opencode","facts":{"case":"notGit"},"kind":"gitFactsResponse","requestID":"q","v":2})"},
      {"unavailable", Unavailable{"directory-not-in-catalog"}, std::nullopt, std::nullopt,
       R"({"eco":"opencode","facts":{"case":"unavailable","reason":"directory-not-in-catalog"},)"
       R"("kind":"gitFactsResponse","requestID":"q","v":2})"},
      {"git without branches", Git{std::nullopt, {}, false, 0}, std::nullopt, std::nullopt,
       R"({"eco":"opencode","facts":{"branches":[],"case":"git","undecodableLineCount":0},)"
       R"("kind":"gitFactsResponse","requestID":"q","v":2})"},
      {"git with everything", Git{"main", {main, plain, falseFlags}, true, 3}, std::nullopt, std::nullopt,
       R"({"eco":"opencode","facts":{"branches":[{"fullName":"refs/heads/main","isDefault":true,"occupied":true,)"
       R"("shortName":"main"},{"fullName":"refs/remotes/origin/x","shortName":"origin/x"},)"
       R"({"fullName":"refs/heads/f","shortName":"f"}],"case":"git","currentBranch":"main","truncated":true,)"
       R"("undecodableLineCount":3},"kind":"gitFactsResponse","requestID":"q","v":2})"},
      {"life and revision", NotGit{}, life(0, -1), kMax64,
       R"({"eco":"opencode","facts":{"case":"notGit"},"gitRevision":"18446744073709551615",)"
       R"("kind":"gitFactsResponse","life":{"ageMs":0,"authority":"authoritative","entryID":"e",)"
       R"("forceExecuted":true,"processInstance":"P","readRevision":3,"refresh":"probe","remainingMs":-1,)"
       R"("scope":"s","sourceID":18446744073709551615,"successVersion":2,"verification":4},)"
       R"("requestID":"q","v":2})"},
      {"life without figures", NotGit{}, life(std::nullopt, std::nullopt), 0,
       R"({"eco":"opencode","facts":{"case":"notGit"},"gitRevision":"0","kind":"gitFactsResponse",)"
       R"("life":{"authority":"authoritative","entryID":"e","forceExecuted":true,"processInstance":"P",)"
       R"("readRevision":3,"refresh":"probe","scope":"s","sourceID":18446744073709551615,"successVersion":2,)"
       R"("verification":4},"requestID":"q","v":2})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(GitFactsWire::encodeDownlink("q", Ecosystem::opencode, c.facts, c.life, c.revision)), c.expected)
        << c.name;
  }
  // Unlike the flags of a branch, forceExecuted is written when false, and an unknown authority is
  // named and not left out. The checks look for fragments, as the rest of the layout is covered by
  // the table.
  git::GitFactsLife unknown = life(5, 6);
  unknown.authority = git::GitFactsAuthority::unknown;
  unknown.forceExecuted = false;
  const std::string written = text(GitFactsWire::encodeDownlink("", Ecosystem::happy, NotGit{}, unknown, std::nullopt));
  EXPECT_NE(written.find(R"("authority":"unknown")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("forceExecuted":false)"), std::string::npos) << written;
  EXPECT_EQ(written.find("gitRevision"), std::string::npos) << written;
}

TEST(GitFactsWire, ReadBudgetDecision) {
  using namespace GitFactsWire::budget;
  using std::chrono::milliseconds;
  // The current time is passed in, so the decision doesn't read a clock and the expected deadlines
  // are exact.
  const support::Instant now{std::chrono::seconds(1000)};
  // One second before the last instant, so a budget of 2000 ms goes past the end and has to stop
  // at max().
  const support::Instant late = support::Instant::max() - std::chrono::seconds(1);
  // No budget means Legacy, whether negotiated or not. A budget that is present is refused when it
  // was not negotiated, and 0 is refused in both cases because it leaves no time. The last row
  // fits a signed 64-bit count of milliseconds but still ends past the clock's range, so checking
  // the conversion alone would not be enough.
  const struct {
    std::optional<std::uint64_t> remainingMs;
    bool negotiated;
    support::Instant now;
    GitFactsWire::GitReadBudgetDecision expected;
  } cases[] = {
      {std::nullopt, false, now, Legacy{}},
      {std::nullopt, true, now, Legacy{}},
      {5, false, now, Rejected{}},
      {0, true, now, Rejected{}},
      {0, false, now, Rejected{}},
      {1, true, now, Accepted{now + milliseconds(1)}},
      {250, true, now, Accepted{now + milliseconds(250)}},
      // Past the clock's range the deadline is its last instant, never a wrap.
      {2000, true, late, Accepted{support::Instant::max()}},
      {kMax64, true, now, Accepted{support::Instant::max()}},
      {static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), true, now,
       Accepted{support::Instant::max()}},
  };
  for (const auto& c : cases) {
    // These rows have no names, so the inputs are printed to identify the one that failed.
    EXPECT_EQ(GitFactsWire::readBudgetDecision(c.remainingMs, c.negotiated, c.now), c.expected)
        << (c.remainingMs ? std::to_string(*c.remainingMs) : "none") << " " << c.negotiated;
  }
  // The longest budget that the clock holds is added exactly.
  const std::uint64_t longest = static_cast<std::uint64_t>(
      std::chrono::duration_cast<milliseconds>(support::Duration::max() - now.time_since_epoch()).count());
  // duration_cast drops whatever is below a millisecond, so now plus this budget still fits. The
  // deadline has to be that very sum, which keeps the limit for stopping at max() from being set
  // too low.
  EXPECT_EQ(GitFactsWire::readBudgetDecision(longest, true, now),
            (GitFactsWire::GitReadBudgetDecision{Accepted{now + milliseconds(static_cast<std::int64_t>(longest))}}));
}

}  // namespace git_facts_wire_test
}  // namespace varn::connector
