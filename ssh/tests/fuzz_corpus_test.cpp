// The SSH fuzzers' corpora, replayed in every test run.

#include <gtest/gtest.h>

#include "ssh/fuzz/targets.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::ssh {
namespace ssh_fuzz_corpus_test {

TEST(SshFuzzCorpus, CredentialsAndPrivateKeysReadOrAreRefusedWithoutTheirSecret) {
  support::testing::replayCorpus("ssh/fuzz/corpus/credential", fuzz::credential, 12);
}

TEST(SshFuzzCorpus, HostKeysAndKnownHostRecordsReadOrAreRefusedCleanly) {
  support::testing::replayCorpus("ssh/fuzz/corpus/host_key", fuzz::hostKey, 12);
}

TEST(SshFuzzCorpus, WhatComesBeforeTheVersionLineIsPassedOverWithinItsBounds) {
  support::testing::replayCorpus("ssh/fuzz/corpus/banner", fuzz::banner, 6);
}

}  // namespace ssh_fuzz_corpus_test
}  // namespace varn::ssh
