// The failure replies of lane reads that cannot be served, byte for byte, and
// what happens to plaintexts that are not the read they claim to be.

#include "connector/model/lane_read_failure.h"

#include <gtest/gtest.h>

#include "connector/model/git_facts_wire.h"
#include "connector/model/creation_options_wire.h"
#include "connector/model/provider_status_wire.h"
#include "support/error.h"

namespace lane_read_failure_test {

using namespace varn;
using namespace varn::connector;
using varn::connector::agentModelReadFailure;
using varn::connector::LaneReadFailure;

// Copies the characters one for one and adds no terminator, so a literal can stand for wire bytes.
support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }

// Builds the request plaintexts, asks for the failure reply to each and compares the whole result:
// ecosystem, payload bytes, reply kind and request id. The expected texts have their members in
// sorted key order, so a change in order fails here just as a changed member does.
TEST(LaneReadFailure, EachReadKindGetsTheReplyItsDeviceReads) {
  // The read mode stays unset and 900 is the remaining budget in milliseconds. Neither comes back
  // in the failure reply, which takes just the ecosystem and the request id from the plaintext.
  const support::Bytes providerStatus =
      ProviderStatusWire::encodeUplink(ProviderStatusRequest{Ecosystem::paseo, "p-1", {}, 900});
  const support::Bytes gitFacts =
      GitFactsWire::encodeUplink(Ecosystem::herdr, "mac", "/src/app", "g-1", std::nullopt, std::nullopt);
  CreationOptionsRequest options;
  options.eco = Ecosystem::opencode;
  options.requestID = "c-1";
  options.provider = "anthropic";
  const support::Bytes creationOptions = CreationOptionsWire::encodeUplink(options);
  struct Case {
    std::string kind;
    support::Bytes plaintext;
    std::string reason;
    LaneReadFailure expected;
  };
  // The replies differ in shape. The catalog's busy reply holds a kind and a request id but no
  // ecosystem, version or reason, though the result beside it still names the ecosystem. Git facts
  // and creation options put the reason inside an unavailable case at version 2, while provider
  // status reports it as a retained outcome at version 1.
  const std::vector<Case> cases = {
      {"providerStatus", providerStatus, "timeout",
       {Ecosystem::paseo,
        bytes(R"({"eco":"paseo","kind":"providerStatusResponse","outcome":"retained","reason":"timeout","requestID":"p-1","v":1})"),
        "providerStatusResponse", "p-1"}},
      {"threadCatalog", bytes(R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"t-1","read":"force"})"), "busy",
       {Ecosystem::happy, bytes(R"({"kind":"threadCatalogBusy","requestID":"t-1"})"), "threadCatalogBusy", "t-1"}},
      {"gitFacts", gitFacts, "busy",
       {Ecosystem::herdr,
        bytes(R"({"eco":"herdr","facts":{"case":"unavailable","reason":"busy"},"kind":"gitFactsResponse","requestID":"g-1","v":2})"),
        "gitFactsResponse", "g-1"}},
      {"creationOptions", creationOptions, "timeout",
       {Ecosystem::opencode,
        bytes(R"({"eco":"opencode","kind":"creationOptionsResponse","options":{"case":"unavailable","reason":"timeout"},"requestID":"c-1","v":2})"),
        "creationOptionsResponse", "c-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::optional<LaneReadFailure> failure = agentModelReadFailure(c.kind, c.plaintext, c.reason);
    // Ends the test when there is no reply, because the lines after it dereference the optional.
    ASSERT_TRUE(failure.has_value());
    // Comparing the payload as text first makes a mismatch print as readable JSON. The comparison
    // of whole values then covers the ecosystem, reply kind and request id too.
    EXPECT_EQ(support::toString(failure->payload), support::toString(c.expected.payload));
    EXPECT_EQ(*failure, c.expected);
  }
  // The device's own readers take the provider-status and options replies.
  const auto read = ProviderStatusWire::decodeDownlink(
      agentModelReadFailure("providerStatus", providerStatus, "timeout")->payload, support::Instant{},
      support::Instant{});
  ASSERT_TRUE(read.has_value());
  // A retained reply has no life and so no verified window, which is why the zero instants passed
  // as times leave no trace in the result.
  EXPECT_EQ(*read, ProviderStatusClientResult{ProviderStatusRetained{"timeout"}});
}

// Keeps two outcomes apart: nullopt says that there is no reply to send, while a thrown error says
// that the plaintext is not the read its kind names, or that the reason does not fit the reply.
TEST(LaneReadFailure, PlaintextsThatAreNotTheirReadAreRefusedOrLeftUnanswered) {
  const support::Bytes gitFacts =
      GitFactsWire::encodeUplink(Ecosystem::happy, "mac", "/src/app", "g-1", std::nullopt, std::nullopt);
  // Cannot be parsed, so a nullopt for it shows that the kind was judged before the plaintext.
  const support::Bytes garbage = bytes("{not json");
  // Kinds without a failure reply answer nothing, without decoding.
  for (std::string_view kind : {"historyPage", "paneRead", "gitDiffRequest", "", "threadCatalogBusy"}) {
    SCOPED_TRACE(kind);
    // The kinds tried include the empty text and threadCatalogBusy, which is the kind of a reply
    // and not of a read.
    EXPECT_EQ(agentModelReadFailure(kind, garbage, "busy"), std::nullopt);
  }
  // A catalog read whose plaintext is another device request answers nothing.
  EXPECT_EQ(agentModelReadFailure("threadCatalog",
                                  bytes(R"({"kind":"historyPage","v":1,"eco":"happy","requestID":"r","agentID":"a1"})"),
                                  "busy"),
            std::nullopt);

  // The name just labels the trace; the other three members are the arguments of the call, in
  // order.
  struct Refused {
    const char* name;
    std::string kind;
    support::Bytes plaintext;
    std::string reason;
  };
  // For a catalog read, the wrong plaintext decides the outcome: the historyPage request above is
  // another device request and gives nullopt, while a gitFacts document does not count as one and
  // throws.
  const std::vector<Refused> refused = {
      {"catalog read that is no JSON", "threadCatalog", garbage, "busy"},
      {"catalog read that is no device request", "threadCatalog", gitFacts, "busy"},
      {"git read that is no JSON", "gitFacts", garbage, "busy"},
      {"git read without its machine and directory", "gitFacts",
       bytes(R"({"kind":"gitFacts","v":1,"eco":"happy","requestID":"g"})"), "busy"},
      {"git read of another kind", "gitFacts", bytes(R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"t"})"),
       "busy"},
      {"git read of an unknown ecosystem", "gitFacts",
       bytes(R"({"kind":"gitFacts","v":1,"eco":"vim","requestID":"g","machineID":"m","directory":"/d"})"), "busy"},
      {"provider read that is no JSON", "providerStatus", garbage, "timeout"},
      {"provider read of another kind", "providerStatus", gitFacts, "timeout"},
      {"options read without a request id", "creationOptions",
       bytes(R"({"kind":"creationOptions","v":1,"eco":"paseo"})"), "timeout"},
      // The provider-status reply carries only stable reasons.
      {"provider reason the reply cannot carry", "providerStatus",
       ProviderStatusWire::encodeUplink(ProviderStatusRequest{Ecosystem::paseo, "p", {}, {}}),
       "timed out!"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    // Accepts any support::Error, so the particular error code of each decoder is not pinned here.
    EXPECT_THROW(agentModelReadFailure(r.kind, r.plaintext, r.reason), support::Error);
  }
}

}  // namespace lane_read_failure_test
