// The control socket's wire records: request lines decoded or refused,
// requests written in their declared key order, responses with sorted keys
// and a Base64 payload, and the fuzz corpus replayed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "connector/control/control_protocol.h"
#include "support/json_fwd.h"

namespace control_protocol_test {

using namespace varn;
using namespace varn::connector;
namespace act = control_action;

TEST(ControlProtocol, RequestLinesDecodeToTheirActions) {
  struct Case {
    const char* line;
    ControlRequest request;
  };
  const Case cases[] = {
      {R"({"v":1,"action":"status"})", {1, act::Status{}}},
      {R"({"v":2,"action":"status","id":7})", {2, act::Status{}}},
      {R"({"action":"doctor","v":1})", {1, act::Doctor{}}},
      {R"({"v":1,"action":"doctor","export":null})", {1, act::Doctor{}}},
      {R"({"v":1,"action":"doctor","export":"/tmp/d.json"})", {1, act::Doctor{"/tmp/d.json"}}},
      {R"({"v":1,"action":"doctor","export":"/tmp/d.json","replace":true})", {1, act::Doctor{"/tmp/d.json", true}}},
      {R"({"v":1,"action":"doctor","replace":null})", {1, act::Doctor{}}},
      {R"({"v":1,"action":"updateCheck"})", {1, act::UpdateCheck{false}}},
      {R"({"v":1,"action":"updateCheck","background":true})", {1, act::UpdateCheck{true}}},
      {R"({"v":1,"action":"ecoEnable","eco":"Happy"})", {1, act::EcoEnable{"Happy"}}},
      {R"({"v":1,"action":"devicesRevoke","id":"abc"})", {1, act::DevicesRevoke{"abc"}}},
      {R"({"v":1,"action":"semanticAction","idempotencyKey":"","kind":"x","params":{"a":"b"}})",
       {1, act::SemanticAction{"", "x", {{"a", "b"}}}}},
      {R"({"v":1,"action":"semantic","request":"r"})", {1, act::Semantic{std::nullopt, "r"}}},
      {R"({"v":1,"action":"gitWatchFault","mode":"m"})", {1, act::GitWatchFault{"m"}}},
      {R"({"v":1,"action":"reloadReadBudget"})", {1, act::ReloadReadBudget{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(decodeControlRequest(c.line), c.request);
  }
}

TEST(ControlProtocol, MalformedLinesAreRefused) {
  const char* lines[] = {
      "",                                                   // an empty line
      "not json",                                           //
      "[1]",                                                // not an object
      R"({"action":"status"})",                             // no "v"
      R"({"v":"1","action":"status"})",                     // "v" not an integer
      R"({"v":1.5,"action":"status"})",                     //
      R"({"v":2,"action":"nope"})",                         // unknown action, whatever the version
      R"({"v":1,"action":"Status"})",                       // names match exactly
      R"({"v":1,"action":"devicesRevoke"})",                // required id
      R"({"v":1,"action":"pairInviteStatus","id":null})",   //
      R"({"v":1,"action":"updateCheck","background":"true"})",
      R"({"v":1,"action":"doctor","export":"/tmp/d.json","replace":"yes"})",
      R"({"v":1,"action":"semanticAction","idempotencyKey":"k","kind":"pair","params":{"a":1}})",
      R"({"v":1,"action":"semanticAction","idempotencyKey":"k","kind":"pair"})",
      R"({"v":1,"action":"openWindow"})",
      R"({"v":1,"action":"semantic","device":"d"})",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_THROW((void)decodeControlRequest(line), support::DecodeError);
  }
  try {
    (void)decodeControlRequest(R"({"v":1,"action":"reboot"})");
    FAIL();
  } catch (const support::DecodeError& error) {
    EXPECT_EQ(error.kind(), support::DecodeErrorKind::dataCorrupted);
    EXPECT_EQ(error.pathText(), "action");
    EXPECT_EQ(error.description(), "unknown action reboot");
  }
}

TEST(ControlProtocol, RequestsAreWrittenInDeclaredOrderAndResponsesSorted) {
  EXPECT_EQ(encodeControlRequest({1, act::SemanticAction{"k", "pair", {{"b", "2"}, {"a", "1"}}}}),
            R"({"v":1,"action":"semanticAction","idempotencyKey":"k","kind":"pair","params":{"a":"1","b":"2"}})");
  EXPECT_EQ(encodeControlRequest({1, act::UpdateCheck{false}}), R"({"v":1,"action":"updateCheck"})");
  EXPECT_EQ(encodeControlRequest({1, act::UpdateCheck{true}}), R"({"v":1,"action":"updateCheck","background":true})");
  EXPECT_EQ(encodeControlRequest({1, act::Semantic{"d", "r"}}), R"({"v":1,"action":"semantic","device":"d","request":"r"})");
  EXPECT_EQ(encodeControlRequest({1, act::Doctor{"/d.json", false}}), R"({"v":1,"action":"doctor","export":"/d.json"})");
  EXPECT_EQ(encodeControlRequest({1, act::Doctor{"/d.json", true}}),
            R"({"v":1,"action":"doctor","export":"/d.json","replace":true})");

  const std::string payload = R"({"a":1})";
  EXPECT_EQ(encodeControlResponse(ControlResponse::success(support::Bytes(payload.begin(), payload.end()))),
            R"({"ok":true,"payload":"eyJhIjoxfQ=="})");
  EXPECT_EQ(encodeControlResponse(ControlResponse::failure("unsupportedVersion", "m")),
            R"({"code":"unsupportedVersion","message":"m","ok":false})");
  const ControlResponse back = decodeControlResponse(R"({"ok":true,"payload":"eyJhIjoxfQ=="})");
  EXPECT_EQ(back, ControlResponse::success(support::Bytes(payload.begin(), payload.end())));
}

// The fuzz target's corpus: files named "bad-*" are refused, the others
// decode and read back unchanged after encoding.
TEST(ControlProtocol, TheCorpusDecodesOrIsRefused) {
  const std::filesystem::path dir = std::filesystem::path(VARN_CONTROL_SOURCE_DIR) / "tests/corpus/requests";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    if (entry.path().filename().string().starts_with("bad-")) {
      EXPECT_THROW((void)decodeControlRequest(text.str()), support::DecodeError);
    } else {
      const ControlRequest request = decodeControlRequest(text.str());
      EXPECT_EQ(decodeControlRequest(encodeControlRequest(request)), request);
    }
  }
  EXPECT_GE(files, 10);
}

}  // namespace control_protocol_test
