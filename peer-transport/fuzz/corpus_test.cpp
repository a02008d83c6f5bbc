// The peer transport fuzzers' corpora, replayed in every test run.

#include <gtest/gtest.h>

#include "peer-transport/fuzz/targets.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::peer_transport {
namespace fuzz_corpus_test {

// A refusal passes too, but one for an unknown type must come from the input's first byte.
TEST(PeerTransportFuzzCorpus, RelayMessagesDecodeOrAreRefusedCleanly) {
  support::testing::replayCorpus("peer-transport/fuzz/corpus/relay_protocol", fuzz::relayMessage, 10);
}

TEST(PeerTransportFuzzCorpus, WireFramesDecodeOrAreRefusedCleanly) {
  support::testing::replayCorpus("peer-transport/fuzz/corpus/wire", fuzz::wire, 10);
}

// Inputs that do not decode end the check early; the rest must encode back exactly.
TEST(PeerTransportFuzzCorpus, SideDatagramsDecodeOrAreRefusedCleanly) {
  support::testing::replayCorpus("peer-transport/fuzz/corpus/disco", fuzz::sideDatagram, 6);
}

// Each entry is fed to one observer twice.
TEST(PeerTransportFuzzCorpus, QlogWritesAreReadWithinTheirRecords) {
  support::testing::replayCorpus("peer-transport/fuzz/corpus/qlog", fuzz::qlogWrite, 4);
}

// An entry's first byte is control, not stream data, so new entries need one in front.
TEST(PeerTransportFuzzCorpus, StreamItemsAreReadWithinTheirFrames) {
  support::testing::replayCorpus("peer-transport/fuzz/corpus/stream_items", fuzz::streamItems, 8);
}

}  // namespace fuzz_corpus_test
}  // namespace varn::peer_transport
