// The fuzzing corpora, replayed as plain tests: every file of every target's
// corpus must decode into a value that keeps its rules or be refused with the
// decoder's typed failure (peer-protocol/fuzz/fuzz_checks.h).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "peer-protocol/fuzz/fuzz_checks.h"

namespace varn::peer_protocol {
namespace corpus_test {

using Check = void (*)(support::ByteView);

void replay(const std::string& target, Check check) {
  const auto dir = std::filesystem::path(VARN_PEER_PROTOCOL_CORPUS) / target;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    const support::Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NO_THROW(check(input)) << entry.path();
  }
  EXPECT_GE(files, 5) << target;
}

TEST(PeerProtocolCorpus, JsonFrames) { replay("json_frame", &fuzz::checkJsonFrame); }
TEST(PeerProtocolCorpus, PairingTexts) { replay("pairing", &fuzz::checkPairing); }
TEST(PeerProtocolCorpus, AttachmentTexts) { replay("attachment", &fuzz::checkAttachment); }
TEST(PeerProtocolCorpus, HistoryImageReplies) { replay("history_image", &fuzz::checkHistoryImage); }
TEST(PeerProtocolCorpus, PeerRequestBodies) { replay("peer_request", &fuzz::checkPeerRequest); }

}  // namespace corpus_test
}  // namespace varn::peer_protocol
