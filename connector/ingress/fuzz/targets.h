#pragma once
// What the ingress fuzzers check, shared by the libFuzzer targets and the test
// that replays their corpora (tests/fuzz_corpus_test.cpp). A broken property
// throws `support::testing::PropertyViolation`.
//
//   controlPayload    any bytes as a control payload: classified without
//                     throwing; a peer-closed notice, a hello and a ping, pong
//                     or resync exclude each other as the order says; an
//                     undecoded payload's shape is one of the four words and
//                     its type obeys the token rule;
//   semanticResponse  any bytes as a decrypted data plaintext: a response has
//                     a key and a body that is a JSON object or array written
//                     with sorted keys; everything else is refused with one of
//                     the two record texts;
//   frameDocument     any bytes as a decrypted data plaintext: the ingress's
//                     one-pass reader and support::parseJson refuse the same
//                     texts and build the same document, number kinds
//                     included; a text the command frame reader takes is
//                     a document of exactly the members it read; the
//                     service the bytes name for the logs is the document's
//                     non-empty string kind, else its command's non-empty
//                     case, else "frame" (so for all that is no JSON object),
//                     with the document's string eco, the same every time.

#include "support/bytes.h"

namespace varn::connector::fuzz {

void controlPayload(support::ByteView input);
void semanticResponse(support::ByteView input);
void frameDocument(support::ByteView input);

}  // namespace varn::connector::fuzz
