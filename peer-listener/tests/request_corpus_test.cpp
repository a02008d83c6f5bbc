// The request server's fuzz corpora, replayed as tests.

#include <gtest/gtest.h>

#include "peer-listener/fuzz/request_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::peer_listener {
namespace request_corpus_test {

// Runs the check function from the fuzz header over stored inputs, so a break of that property
// also shows in an ordinary test run.
TEST(RequestCorpus, KivRequestsKeepTheProperty) {
  support::testing::replayCorpus("peer-listener/tests/corpus/kiv_request", fuzzing::checkKivRequest, 10);
}

// Directory and check belong together: an input filed elsewhere would be judged by another
// property.
TEST(RequestCorpus, MessageStreamsKeepTheProperty) {
  support::testing::replayCorpus("peer-listener/tests/corpus/message_stream", fuzzing::checkMessageStream, 6);
}

TEST(RequestCorpus, ControlRepliesKeepTheProperty) {
  support::testing::replayCorpus("peer-listener/tests/corpus/control_reply", fuzzing::checkControlReply, 10);
}

}  // namespace request_corpus_test
}  // namespace varn::peer_listener
