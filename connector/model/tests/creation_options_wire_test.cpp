// The creation-options documents, byte for byte, and the fuzz corpus replay.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "connector/model/data_plane_codec_error.h"
#include "connector/model/creation_options_wire.h"
#include "connector/model/fuzz/creation_options_replay.h"
#include "support/json_library.h"

namespace creation_options_wire_test {

using namespace varn;
using namespace varn::connector;

support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }
std::string text(const support::Bytes& data) { return std::string(data.begin(), data.end()); }

// Folds the outcome of decodeUplink into one string, so a table can hold the error text and
// "decoded" in the same column. The decoded request itself is dropped here. Only
// DataPlaneCodecError is caught; another exception type leaves the helper and fails the running
// test.
std::string refusal(std::string_view document) {
  try {
    CreationOptionsWire::decodeUplink(bytes(document));
  } catch (const DataPlaneCodecError& error) {
    return error.text();
  }
  return "decoded";
}

// Several rows carry more than one fault to pin the order of the checks: the row with eco "nope"
// also lacks requestID, yet it must answer "eco".
TEST(CreationOptionsWire, RequestsDecodeOrAreRefusedWithTheFirstFailedWord) {
  struct Case {
    std::string document;
    std::string answer;
  };
  // This is the inside of an object without braces, so a row can put its own fields in front and
  // close the object itself.
  const std::string base = R"("kind":"creationOptions","requestID":"r","v":1)";
  const std::vector<Case> cases = {
      {"{\"eco\":\"paseo\"," + base + "}", "decoded"},
      {"not json", "envelope"},
      {"[]", "envelope"},
      {R"({"eco":"paseo","kind":"creationOptions","requestID":"r","v":2})", "envelope"},
      {R"({"eco":"paseo","kind":"creationOptions","requestID":"r","v":1.0})", "envelope"},
      {R"({"eco":"paseo","kind":"creationOptionsResponse","requestID":"r","v":1})", "envelope"},
      {R"({"eco":"nope","kind":"creationOptions","v":1})", "eco"},
      {R"({"eco":"paseo","kind":"creationOptions","v":1})", "requestID"},
      {R"({"eco":"paseo","kind":"creationOptions","requestID":"","v":1})", "decoded"},
      {"{\"eco\":\"paseo\",\"remainingMs\":0," + base + "}", "remainingMs"},
      {"{\"eco\":\"paseo\",\"remainingMs\":-5," + base + "}", "remainingMs"},
      {"{\"eco\":\"paseo\",\"remainingMs\":1.5," + base + "}", "remainingMs"},
      {"{\"eco\":\"paseo\",\"remainingMs\":true," + base + "}", "remainingMs"},
      {"{\"eco\":\"paseo\",\"remainingMs\":null," + base + "}", "remainingMs"},
      {"{\"eco\":\"paseo\",\"provider\":7," + base + "}", "provider"},
      {"{\"eco\":\"paseo\",\"provider\":\"\"," + base + "}", "decoded"},
      {"{\"eco\":\"paseo\",\"directory\":[]," + base + "}", "directory"},
      {"{\"eco\":\"paseo\",\"read\":null," + base + "}", "read"},
      {"{\"eco\":\"paseo\",\"read\":\"Force\"," + base + "}", "read"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.document), c.answer) << c.document;
  // The unknown key "extra" must be ignored rather than refused, and each known field must land in
  // its own member.
  const auto request = CreationOptionsWire::decodeUplink(bytes(
      R"({"directory":"/p","eco":"happy","kind":"creationOptions","provider":"claude","read":"revalidate","remainingMs":1500,"requestID":"r2","v":1,"extra":[1]})"));
  EXPECT_EQ(request, (CreationOptionsRequest{Ecosystem::happy, "r2", "claude", "/p", CreationOptionsRead::revalidate,
                                             1500}));
}

TEST(CreationOptionsWire, RequestsAndRepliesAreWrittenByteForByte) {
  // The final 0 must not appear in the written document. That matches the decoder, which refuses a
  // remainingMs of 0 when one is present.
  CreationOptionsRequest request{Ecosystem::paseo, "r1", std::nullopt, std::nullopt, std::nullopt, 0};
  EXPECT_EQ(text(CreationOptionsWire::encodeUplink(request)),
            R"({"eco":"paseo","kind":"creationOptions","requestID":"r1","v":1})");
  // Keys are written in alphabetical order, not in member order: directory comes first although it
  // is the fourth member.
  request = {Ecosystem::happy, "r2", "claude", "/p", CreationOptionsRead::force, 1500};
  EXPECT_EQ(
      text(CreationOptionsWire::encodeUplink(request)),
      R"({"directory":"/p","eco":"happy","kind":"creationOptions","provider":"claude","read":"force","remainingMs":1500,"requestID":"r2","v":1})");

  // With only an id set, the option must shrink to {"id":"sonnet"}; unset title, detail, default
  // flag and thinking options leave no key behind.
  CreationOption plain;
  plain.id = "sonnet";
  CreationOption full;
  full.id = "opus";
  full.title = "Opus";
  full.detail = "big";
  full.isDefault = true;
  // The third value is the default flag. It is written for "high" and left out for "low", since
  // false is expressed by absence.
  full.thinkingOptions = {{"low", "Low", false}, {"high", "High", true}};
  // forceExecuted is not assigned below but must still be written as false, unlike the isDefault
  // flag of an option.
  CreationOptionsLife life;
  life.processInstance = "8E0B3C0A-5A4A-4E4B-9A59-2F5E2E0E8C11";
  life.sourceID = 3;
  life.resolverEpoch = 4;
  life.scope = "model";
  life.entryID = "claude";
  life.successVersion = 2;
  life.readRevision = 1;
  life.verification = 5;
  life.ageMs = 1200;
  life.remainingMs = 28800;
  life.refresh = "renewed";
  life.authority = CreationOptionsAuthority::authoritative;
  // Replies carry v 2 while requests carry v 1, so the two directions cannot share one version
  // constant.
  EXPECT_EQ(
      text(CreationOptionsWire::encodeDownlink("r2", Ecosystem::paseo,
                                               creation_options_payload::Options{{plain, full}}, life)),
      R"({"eco":"paseo","kind":"creationOptionsResponse","life":{"ageMs":1200,"authority":"authoritative","entryID":"claude","forceExecuted":false,"processInstance":"8E0B3C0A-5A4A-4E4B-9A59-2F5E2E0E8C11","readRevision":1,"refresh":"renewed","remainingMs":28800,"resolverEpoch":4,"scope":"model","sourceID":3,"successVersion":2,"verification":5},"options":[{"id":"sonnet"},{"detail":"big","id":"opus","isDefault":true,"thinkingOptions":[{"id":"low","label":"Low"},{"id":"high","isDefault":true,"label":"High"}],"title":"Opus"}],"requestID":"r2","v":2})");
  // An unavailable result turns "options" from an array into an object with a case and a reason.
  // Passing no life removes the "life" key altogether.
  EXPECT_EQ(text(CreationOptionsWire::encodeDownlink(
                "r3", Ecosystem::opencode, creation_options_payload::Unavailable{"opencode-deferred"}, std::nullopt)),
            R"({"eco":"opencode","kind":"creationOptionsResponse","options":{"case":"unavailable","reason":"opencode-deferred"},"requestID":"r3","v":2})");
  // An empty list is still written as an array, which keeps it distinct from the unavailable form.
  EXPECT_EQ(text(CreationOptionsWire::encodeDownlink("r4", Ecosystem::happy, creation_options_payload::Options{},
                                                     std::nullopt)),
            R"({"eco":"happy","kind":"creationOptionsResponse","options":[],"requestID":"r4","v":2})");
  // The full life above writes 13 keys. With nothing but the scope set 10 remain, so three keys
  // are left out when their values are unset.
  CreationOptionsLife bare;
  bare.scope = "provider";
  EXPECT_EQ(CreationOptionsWire::lifeObject(bare).size(), 10u);
}

// The entry that goes with a scope is restricted: "provider" takes no entry or "providers", while
// "model" takes none or a name such as "claude" but not "providers". The scope "git" is refused
// outright.
TEST(CreationOptionsWire, TheScopeRuleGuardsEveryLifeWritten) {
  struct Case {
    std::string scope;
    std::optional<std::string> entry;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"provider", std::nullopt, true}, {"provider", "providers", true}, {"provider", "claude", false},
      {"model", std::nullopt, true},    {"model", "claude", true},       {"model", "", false},
      {"model", "providers", false},    {"git", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreationOptionsWire::acceptsScope(c.scope, c.entry), c.accepted) << c.scope;
    CreationOptionsLife life;
    life.scope = c.scope;
    life.entryID = c.entry;
    // Stays true unless the encoder throws, so the comparison below also catches an encoder that
    // writes a life which acceptsScope refuses, or the reverse.
    bool written = true;
    try {
      CreationOptionsWire::encodeDownlink("r", Ecosystem::paseo, creation_options_payload::Options{}, life);
    } catch (const DataPlaneCodecError& error) {
      written = false;
      EXPECT_EQ(error.text(), "life");
    }
    EXPECT_EQ(written, c.accepted) << c.scope;
  }
}

TEST(CreationOptionsWire, TheFuzzCorpusReplaysCleanly) {
  // The corpus is found through the environment, so the variable must be set by whoever runs the
  // test. The assertion stops the test before a null pointer reaches the path constructor.
  const char* source = std::getenv("VARN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const auto dir = std::filesystem::path(source) / "connector/model/tests/corpus/creation_options";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Binary mode keeps line endings and other bytes as stored, so the replay sees the exact
    // corpus input.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(fuzz::replayCreationOptions(bytes(data)), "") << entry.path();
    ++files;
  }
  // An empty directory would run the loop zero times and pass unnoticed; the lower bound turns
  // that into a failure.
  EXPECT_GE(files, 5);
}

}  // namespace creation_options_wire_test
