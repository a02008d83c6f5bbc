// Replays the event stream's fuzz corpus (tests/corpus). The stream target
// compares two reducers event by event, which holds only while whatever a
// reducer dates is dated by its own clock; the second case pins that for
// live permissions.

#include <gtest/gtest.h>

#include "bridges/opencode/bridge/fuzz/opencode_stream_fuzz.h"
#include "bridges/opencode/bridge/opencode_reducer.h"
#include "support/clock.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::opencode {
namespace opencode_stream_corpus_test {

namespace se = domain::sync_event;

TEST(OpenCodeStreamCorpus, EveryStreamReadsTheSameWholeAndInPiecesAndReducesAlike) {
  support::testing::replayCorpus("bridges/opencode/bridge/tests/corpus", fuzzing::checkOpenCodeStream, 10);
}

TEST(OpenCodeStreamCorpus, LivePermissionsAreDatedByTheReducersClock) {
  const auto clock = std::make_shared<support::ManualClock>(support::Date{1'000});
  OpenCodeReducer reducer(clock);
  OCSession session;
  session.id = "s";
  reducer.adopt(OpenCodeReducer::mapSession(session, "host"));
  const auto events = reducer.apply(
      decodeOCEventText(
          R"({"type":"permission.asked","properties":{"id":"p","sessionID":"s","permission":"bash","patterns":[]}})"),
      "s");
  ASSERT_EQ(events.size(), 2u);
  ASSERT_NE(events[0].as<se::PermissionAdded>(), nullptr);
  EXPECT_EQ(events[0].as<se::PermissionAdded>()->request.createdAt, clock->now());
}

}  // namespace opencode_stream_corpus_test
}  // namespace varn::opencode
