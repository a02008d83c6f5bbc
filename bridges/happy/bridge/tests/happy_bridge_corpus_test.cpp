// The fuzz corpora of the Happy bridge, replayed through their properties.

#include <gtest/gtest.h>

#include "bridges/happy/bridge/fuzz/bridge_fuzz.h"
#include "bridges/happy/client/happy_records.h"
#include "support/base64.h"
#include "support/json_library.h"
#include "support/tests/fuzz_corpus.h"

namespace happy_bridge_corpus_test {

using namespace varn;

TEST(HappyBridgeFuzz, Corpus) {
  support::testing::replayCorpus("bridges/happy/bridge/tests/corpus/envelope", happy::fuzzing::checkEnvelope, 49);
  support::testing::replayCorpus("bridges/happy/bridge/tests/corpus/translator", happy::fuzzing::checkTranslator, 6);
  support::testing::replayCorpus("bridges/happy/bridge/tests/corpus/pairing", happy::fuzzing::checkPairing, 8);
  // A record sealed under the fuzz key, which a file cannot hold as a seed
  // the tests could check by hand.
  const happy::SessionEncryption key = happy::SessionEncryption::legacy(support::Bytes(32, 0x42));
  const std::string sealed = support::base64Encode(key.seal(support::asBytes(R"({"role":"user","content":{"type":"text","text":"x"}})")));
  const support::Json record{{"id", "m1"}, {"seq", 1}, {"createdAt", 5}, {"content", {{"c", sealed}}}};
  EXPECT_NO_THROW(happy::fuzzing::checkEnvelope(support::asBytes(support::writeJson(record))));
}

}  // namespace happy_bridge_corpus_test
