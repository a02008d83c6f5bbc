// The provider-status documents, strict both ways; the reader halves stand in
// for the device.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "connector/model/fuzz/provider_status_replay.h"
#include "connector/model/provider_status_wire.h"
#include "support/error.h"
#include "support/json_library.h"

namespace provider_status_wire_test {

using namespace varn;
using namespace varn::connector;
using namespace std::chrono_literals;
namespace downlink = provider_status_downlink;

support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }
std::string text(const support::Bytes& data) { return std::string(data.begin(), data.end()); }

// Turns the outcome of a call into text: "ok" when it returns, the error's detail for badEnvelope
// and "other" for a different support::Error. The detail names the part that was refused, so the
// tables below can check where a document failed and not just that it did.
template <class F>
std::string refusal(F f) {
  try {
    f();
  } catch (const support::Error& error) {
    if (error.is(ProviderStatusWireError::badEnvelope)) return error.detail();
    return "other";
  }
  return "ok";
}

const std::string kProcess = "8E0B3C0A-5A4A-4E4B-9A59-2F5E2E0E8C11";

// Gives a life without proof of freshness: verification, age, remaining time and authority keep
// their defaults. The scope "provider" has to go with the entry id "providers", or the reader
// drops the document.
CreationOptionsLife plainLife(std::string refresh = "observed") {
  CreationOptionsLife life;
  life.processInstance = kProcess;
  life.sourceID = 2;
  life.resolverEpoch = 3;
  life.scope = "provider";
  life.entryID = "providers";
  life.successVersion = 1;
  life.refresh = std::move(refresh);
  return life;
}

// Adds the proof that a "fresh" life needs. Age and remaining time are made to add up to 30000 ms,
// so 8000 remaining means an age of 22000.
CreationOptionsLife provenLife(std::int64_t remaining = 30000) {
  CreationOptionsLife life = plainLife("fresh");
  life.verification = 1;
  life.ageMs = 30000 - remaining;
  life.remainingMs = remaining;
  life.authority = CreationOptionsAuthority::authoritative;
  return life;
}

// Fills in the failure that follows from the enabled flag and the status, because the encoder
// refuses an entry whose failure differs from the derived one. An enabled entry in error gets
// "discoveryFailed"; a disabled one gets "disabled" even when its status is "ready".
ProviderStatusEntry entry(std::string id, bool enabled, std::string status) {
  ProviderStatusEntry out{std::move(id), "", enabled, status, std::nullopt};
  out.failure = ProviderStatusWire::derivedFailure(enabled, out.status);
  return out;
}

TEST(ProviderStatusWire, RequestsAreReadStrictly) {
  // Holds the required members other than eco, so a case built on it differs just by what stands
  // before it.
  const std::string tail = R"("kind":"providerStatus","requestID":"r","v":1)";
  struct Case {
    std::string document;
    std::string answer;
  };
  // The version must be the integer 1: 1.0, true and "1" are refused, and so are members that the
  // request does not know. The ecosystem is judged before the request id, since the "mars" case
  // has both wrong and answers "eco". An optional member may be absent, but "read" may not be
  // null.
  const std::vector<Case> cases = {
      {"{\"eco\":\"paseo\"," + tail + "}", "ok"},
      {R"({"eco":"paseo","kind":"providerStatus","requestID":"r","v":1.0})", "envelope"},
      {R"({"eco":"paseo","kind":"providerStatus","requestID":"r","v":true})", "envelope"},
      {R"({"eco":"paseo","kind":"providerStatus","requestID":"r","v":"1"})", "envelope"},
      {"{\"eco\":\"paseo\",\"provider\":\"x\"," + tail + "}", "envelope"},
      {"{\"eco\":\"paseo\",\"catalogEpoch\":1," + tail + "}", "envelope"},
      {R"({"eco":"mars","kind":"providerStatus","requestID":"","v":1})", "eco"},
      {R"({"eco":"paseo","kind":"providerStatus","requestID":"","v":1})", "requestID"},
      {"{\"eco\":\"paseo\",\"remainingMs\":0," + tail + "}", "remainingMs"},
      {"{\"eco\":\"paseo\",\"read\":null," + tail + "}", "read"},
      {"{\"eco\":\"paseo\",\"read\":\"later\"," + tail + "}", "read"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { ProviderStatusWire::decodeUplink(bytes(c.document)); }), c.answer) << c.document;
  }
  // A remaining time of 0 is left out of the text, which matters because the reader refuses
  // "remainingMs":0.
  const ProviderStatusRequest request{Ecosystem::paseo, "r", CreationOptionsRead::force, 0};
  EXPECT_EQ(text(ProviderStatusWire::encodeUplink(request)),
            R"({"eco":"paseo","kind":"providerStatus","read":"force","requestID":"r","v":1})");
  // An unset read mode comes back unset and does not turn into a default mode, and a positive
  // remaining time survives the round trip.
  EXPECT_EQ(ProviderStatusWire::decodeUplink(ProviderStatusWire::encodeUplink({Ecosystem::happy, "q", {}, 250})),
            (ProviderStatusRequest{Ecosystem::happy, "q", std::nullopt, 250}));
}

TEST(ProviderStatusWire, ResponsesAreWrittenByteForByteAndRefusedWhenWrong) {
  // An entry writes "enabled" just when it is false and "failure" just when there is one, so the
  // ready "claude" entry shrinks to its id and status. The life, in contrast, writes its zero and
  // false members out.
  EXPECT_EQ(
      text(ProviderStatusWire::encodeDownlink(
          "r", Ecosystem::paseo,
          downlink::Value{{entry("claude", true, "ready"), entry("codex", true, "error"), entry("old", false, "ready")},
                          provenLife()})),
      R"({"eco":"paseo","entries":[{"id":"claude","status":"ready"},{"failure":"discoveryFailed","id":"codex","status":"error"},{"enabled":false,"failure":"disabled","id":"old","status":"ready"}],"kind":"providerStatusResponse","life":{"ageMs":0,"authority":"authoritative","entryID":"providers","forceExecuted":false,"processInstance":"8E0B3C0A-5A4A-4E4B-9A59-2F5E2E0E8C11","readRevision":0,"refresh":"fresh","remainingMs":30000,"resolverEpoch":3,"scope":"provider","sourceID":2,"successVersion":1,"verification":1},"membership":"full","outcome":"value","requestID":"r","v":1})");
  EXPECT_EQ(text(ProviderStatusWire::encodeDownlink("r", Ecosystem::paseo, downlink::Retained{"query-failed"})),
            R"({"eco":"paseo","kind":"providerStatusResponse","outcome":"retained","reason":"query-failed","requestID":"r","v":1})");
  // The revision travels as decimal text and not as a JSON number, and the notice names paseo
  // without being given an ecosystem.
  EXPECT_EQ(text(ProviderStatusWire::encodeNotice(42)),
            R"({"eco":"paseo","kind":"providerStatusChanged","revision":"42","v":1})");

  // The derived failure here is "discoveryFailed", so this replacement contradicts the entry's own
  // status.
  auto wrongFailure = entry("a", true, "error");
  wrongFailure.failure = "unavailable";
  // An unsupported life may not carry an age; the 5 ms alone get it refused.
  CreationOptionsLife aged = plainLife("unsupported");
  aged.ageMs = 5;
  struct Case {
    ProviderStatusDownlink result;
    std::string answer;
  };
  // A reason may hold hyphens and capitals, but it must not be empty, start with a digit, contain
  // a space or run to 65 characters. An empty entry list is fine as long as the life is valid, and
  // "fresh" without its proof is not. An unsupported result needs a life whose refresh says
  // "unsupported".
  const std::vector<Case> cases = {
      {downlink::Retained{"no-creation-options-source"}, "ok"},
      {downlink::Retained{"queueFull"}, "ok"},
      {downlink::Retained{"9lives"}, "reason"},
      {downlink::Retained{"two words"}, "reason"},
      {downlink::Retained{""}, "reason"},
      {downlink::Retained{std::string(65, 'a')}, "reason"},
      {downlink::Value{{wrongFailure}, plainLife()}, "failure"},
      {downlink::Value{{entry("a", true, "ready"), entry("a", true, "loading")}, plainLife()}, "entries"},
      {downlink::Value{{entry("", true, "ready")}, plainLife()}, "id"},
      {downlink::Value{{}, plainLife("fresh")}, "life"},
      {downlink::Value{{}, provenLife()}, "ok"},
      {downlink::Unsupported{plainLife("unsupported")}, "ok"},
      {downlink::Unsupported{plainLife("fresh")}, "life"},
      {downlink::Unsupported{aged}, "life"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(refusal([&] { ProviderStatusWire::encodeDownlink("r", Ecosystem::paseo, cases[i].result); }),
              cases[i].answer)
        << i;
  }
}

TEST(ProviderStatusWire, TheReaderAcceptsOnlyExactlyRightResponses) {
  const support::Instant now = support::Instant{} + 100s;
  // Goes through the real encoder, so the documents made here are ones that the writer accepts.
  auto written = [](const ProviderStatusDownlink& result) {
    return text(ProviderStatusWire::encodeDownlink("r", Ecosystem::paseo, result));
  };
  // Holds the time of arrival fixed at now, while each call chooses when the request was sent.
  auto read = [&](const std::string& document, support::Instant started) {
    return ProviderStatusWire::decodeDownlink(bytes(document), now, started);
  };
  // The verified window counts from the request's sending.
  const auto value = read(written(downlink::Value{{entry("a", true, "ready")}, provenLife()}), now - 10s);
  ASSERT_TRUE(value && std::holds_alternative<ProviderStatusValue>(*value));
  // 30 s remained and the request was sent 10 s ago, so 20 s are left.
  EXPECT_EQ(std::get<ProviderStatusValue>(*value).verifiedUntil, now + 20s);
  const auto late = read(written(downlink::Value{{entry("a", true, "ready")}, provenLife(8000)}), now - 10s);
  // 8 s counted from a sending 10 s ago ran out 2 s before now. The value itself is still
  // delivered, just without a verified window.
  EXPECT_EQ(std::get<ProviderStatusValue>(*late).verifiedUntil, std::nullopt);
  const auto future = read(written(downlink::Value{{entry("a", true, "ready")}, provenLife()}), now + 5s);
  // A start that lies after now counts as now, which gives 30 s and not 35 s.
  EXPECT_EQ(std::get<ProviderStatusValue>(*future).verifiedUntil, now + 30s);

  // The documents below are put together by hand, since the encoder would refuse to write many of
  // them.
  const std::string head = R"("eco":"paseo","kind":"providerStatusResponse","requestID":"r","v":1)";
  const std::string life = support::writeJson(CreationOptionsWire::lifeObject(plainLife()));
  const std::string fresh = support::writeJson(CreationOptionsWire::lifeObject(plainLife("fresh")));
  // The extra text is pasted behind the life, so it has to bring its own leading comma. An empty
  // lifeText selects the plain life.
  auto valueWith = [&](std::string entries, std::string extra = "", std::string lifeText = "") {
    return "{" + head + R"(,"outcome":"value","membership":"full","entries":)" + entries + ",\"life\":" +
           (lifeText.empty() ? life : lifeText) + extra + "}";
  };
  struct Case {
    std::string document;
    std::string answer;  // "value", "retained:<reason>" or "none"
  };
  // The reader puts up with an empty label, "notModified":false and a snapshotHash beside a
  // nonempty list. It drops the document for "notModified":true, for compactSnapshot even when
  // false, and for a snapshotHash with an empty list or a retained outcome. A fresh life without
  // proof is not dropped but becomes retained with the reason "proof".
  const std::vector<Case> cases = {
      {valueWith(R"([{"id":"a","status":"ready"}])"), "value"},
      {valueWith(R"([{"id":"a","status":"ready","label":""}])"), "value"},
      {valueWith(R"([{"id":"a","status":"ready","enabled":1}])"), "none"},
      {valueWith(R"([{"id":"a","status":"ready","label":null}])"), "none"},
      {valueWith(R"([{"id":"a","status":"ready","failure":null}])"), "none"},
      {valueWith(R"([{"id":"a","status":"loading","failure":"unavailable"}])"), "none"},
      {valueWith(R"([{"id":"a","status":"error","failure":"unavailable"}])"), "none"},
      {valueWith(R"([{"id":"a","status":"ready"},{"id":"a","status":"ready"}])"), "none"},
      {valueWith(R"([{"id":"a","status":"ready"}])", R"(,"notModified":false)"), "value"},
      {valueWith(R"([{"id":"a","status":"ready"}])", R"(,"notModified":true)"), "none"},
      {valueWith(R"([{"id":"a","status":"ready"}])", R"(,"notModified":"no")"), "none"},
      {valueWith(R"([{"id":"a","status":"ready"}])", R"(,"compactSnapshot":false)"), "none"},
      {valueWith(R"([{"id":"a","status":"ready"}])", R"(,"snapshotHash":"x")"), "value"},
      {valueWith("[]", R"(,"snapshotHash":"x")"), "none"},
      {valueWith("[]", "", fresh), "retained:proof"},
      {valueWith("[]", "", R"({"scope":"model"})"), "none"},
      {"{" + head + R"(,"outcome":"retained","reason":"busy"})", "retained:busy"},
      {"{" + head + R"(,"outcome":"retained","reason":"busy","snapshotHash":"x"})", "none"},
      {"{" + head + R"(,"outcome":"retained","reason":"1busy"})", "none"},
      {"{" + head + R"(,"outcome":"other"})", "none"},
  };
  for (const auto& c : cases) {
    const auto result = read(c.document, now);
    // Stays "none" when the reader returns no result at all.
    std::string answer = "none";
    if (result && std::holds_alternative<ProviderStatusValue>(*result)) answer = "value";
    if (result && std::holds_alternative<ProviderStatusRetained>(*result)) {
      answer = "retained:" + std::get<ProviderStatusRetained>(*result).reason;
    }
    EXPECT_EQ(answer, c.answer) << c.document;
  }
  // Just one letter is missing from "providers", yet scope and entry id no longer match and
  // nothing is read.
  CreationOptionsLife badScope = plainLife();
  badScope.entryID = "provider";
  EXPECT_FALSE(read(valueWith("[]", "", support::writeJson(CreationOptionsWire::lifeObject(badScope))), now));
  const auto unsupported = read(written(downlink::Unsupported{plainLife("unsupported")}), now);
  // The reading side has no separate type for an unsupported reply: it arrives as a value whose
  // membership says so.
  EXPECT_EQ(std::get<ProviderStatusValue>(*unsupported).membership, "unsupported");
}

// Replays each stored input; an empty text from the replay means that it passed, and another text
// is printed as the failure.
TEST(ProviderStatusWire, TheFuzzCorpusReplaysCleanly) {
  // The corpus is found through the environment, and without the variable the test fails instead
  // of being skipped.
  const char* source = std::getenv("VARN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const auto dir = std::filesystem::path(source) / "connector/model/tests/corpus/provider_status";
  int files = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    // Binary mode keeps platforms that translate line endings from changing the input.
    std::ifstream in(file.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(fuzz::replayProviderStatus(bytes(data)), "") << file.path();
    ++files;
  }
  // An emptied directory would pass the loop without a single replay, so a minimum count is
  // required.
  EXPECT_GE(files, 4);
}

}  // namespace provider_status_wire_test
