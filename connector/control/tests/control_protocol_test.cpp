// The control socket's wire records: every action of the table read from and
// written to its line, request lines decoded or refused, requests written in
// their declared key order, responses with sorted keys and a Base64 payload,
// and the fuzz corpus replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <type_traits>
#include <variant>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "connector/control/control_protocol.h"
#include "support/json_fwd.h"
#include "support/json_library.h"

namespace varn::connector {
// A request in a failure message: its line.
void PrintTo(const ControlRequest& request, std::ostream* out) { *out << encodeControlRequest(request); }
}  // namespace varn::connector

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

template <class Variant, class Case>
inline constexpr bool kIsCaseOf = false;
template <class... Cases, class Case>
inline constexpr bool kIsCaseOf<std::variant<Cases...>, Case> = (std::is_same_v<Cases, Case> || ...);

struct ActionLine {
  const char* line;
  std::optional<ControlAction> action;  // none: the table does not list it
  std::vector<std::string> required;
};

template <class Action>
ActionLine actionLine(const char* line, Action action, std::vector<std::string> required = {}) {
  if constexpr (kIsCaseOf<ControlAction, Action>) {
    return {line, ControlAction(std::move(action)), std::move(required)};
  } else {
    return {line, std::nullopt, std::move(required)};
  }
}

// Every action of the table, written out here rather than read from the table:
// each line names an action and carries every key it reads, with values set
// apart from the defaults, in the order a client writes them. An action
// dropped from the table fails here (its line is no longer read), a key
// dropped or renamed no longer reads back, and an action added without a line
// here leaves its alternative unvisited. Each required key taken out of its line is refused
// at that key; an optional one reads as its default.
TEST(ControlProtocol, EveryActionReadsAndWritesItsLine) {
  const ActionLine rows[] = {
      actionLine(R"({"v":1,"action":"status"})", act::Status{}),
      actionLine(R"({"v":1,"action":"pair"})", act::Pair{}),
      actionLine(R"({"v":1,"action":"pairInviteStatus","id":"inv-1"})", act::PairInviteStatus{"inv-1"}, {"id"}),
      actionLine(R"({"v":1,"action":"devicesList"})", act::DevicesList{}),
      actionLine(R"({"v":1,"action":"devicesRevoke","id":"dev-2"})", act::DevicesRevoke{"dev-2"}, {"id"}),
      actionLine(R"({"v":1,"action":"doctor","export":"/tmp/d.json","replace":true})",
                 act::Doctor{"/tmp/d.json", true}),
      actionLine(R"({"v":1,"action":"ecoList"})", act::EcoList{}),
      actionLine(R"({"v":1,"action":"ecoEnable","eco":"paseo"})", act::EcoEnable{"paseo"}, {"eco"}),
      actionLine(R"({"v":1,"action":"ecoDisable","eco":"happy"})", act::EcoDisable{"happy"}, {"eco"}),
      actionLine(R"({"v":1,"action":"updateStatus"})", act::UpdateStatus{}),
      actionLine(R"({"v":1,"action":"updateCheck","background":true})", act::UpdateCheck{true}),
      actionLine(R"({"v":1,"action":"openWindow","window":"devices"})", act::OpenWindow{"devices"}, {"window"}),
      actionLine(R"({"v":1,"action":"semanticState"})", act::SemanticState{}),
      actionLine(
          R"({"v":1,"action":"semanticAction","idempotencyKey":"k-3","kind":"pair","params":{"a":"1","b":"2"}})",
          act::SemanticAction{"k-3", "pair", {{"a", "1"}, {"b", "2"}}}, {"idempotencyKey", "kind", "params"}),
      actionLine(R"({"v":1,"action":"semantic","device":"d-4","request":"r-5"})", act::Semantic{"d-4", "r-5"},
                 {"request"}),
      actionLine(R"({"v":1,"action":"gitWatchFault","mode":"cursor-gap"})", act::GitWatchFault{"cursor-gap"},
                 {"mode"}),
      actionLine(R"({"v":1,"action":"reloadReadBudget"})", act::ReloadReadBudget{}),
  };
  std::vector<int> visits(std::variant_size_v<ControlAction>, 0);
  for (const ActionLine& row : rows) {
    SCOPED_TRACE(row.line);
    if (!row.action) {
      ADD_FAILURE() << "the table of actions does not list it";
      continue;
    }
    const ControlRequest request{1, *row.action};
    EXPECT_EQ(decodeControlRequest(row.line), request);
    EXPECT_EQ(encodeControlRequest(request), row.line);
    const support::Json object = support::parseJson(row.line);
    EXPECT_EQ(controlActionName(*row.action), object.at("action").get<std::string>());
    ++visits[row.action->index()];

    for (const auto& [key, value] : object.items()) {
      if (key == "v" || key == "action") continue;
      SCOPED_TRACE("without " + key);
      support::Json without = object;
      without.erase(key);
      const bool required = std::find(row.required.begin(), row.required.end(), key) != row.required.end();
      if (required) {
        try {
          (void)decodeControlRequest(support::writeJson(without));
          ADD_FAILURE() << "a line without a required key was read";
        } catch (const support::DecodeError& error) {
          EXPECT_EQ(error.kind(), support::DecodeErrorKind::keyNotFound);
          EXPECT_EQ(error.pathText(), key);
        }
      } else {
        const ControlRequest read = decodeControlRequest(support::writeJson(without));
        EXPECT_EQ(read.action.index(), row.action->index());
        EXPECT_FALSE(support::parseJson(encodeControlRequest(read)).contains(key));
      }
    }
  }
  for (std::size_t i = 0; i < visits.size(); ++i) EXPECT_EQ(visits[i], 1) << "the table's action " << i;
}

// A file of the source tree, whole; empty when it cannot be read.
std::string sourceFile(const std::string& relative) {
  const char* source = std::getenv("VARN_SOURCE_DIR");
  if (!source) return {};
  std::ifstream file(std::filesystem::path(source) / relative);
  std::stringstream read;
  read << file.rdbuf();
  return read.str();
}

// The README's list of the names a request's "action" may take (under
// "Wire": "one of a, b, ... (matched exactly)") is the table's, in its order.
TEST(ControlProtocol, TheReadmeListsTheTablesActions) {
  std::string text = sourceFile("connector/control/README.md");
  ASSERT_FALSE(text.empty()) << "connector/control/README.md cannot be read (VARN_SOURCE_DIR)";
  std::replace(text.begin(), text.end(), '\n', ' ');
  const std::string opening = R"("action" one of )";
  const auto begin = text.find(opening);
  const auto end = text.find("(matched exactly)", begin);
  ASSERT_NE(begin, std::string::npos) << "the README names no actions";
  ASSERT_NE(end, std::string::npos) << "the README's list of actions does not end";
  std::vector<std::string> listed;
  std::istringstream names(text.substr(begin + opening.size(), end - begin - opening.size()));
  for (std::string name; std::getline(names >> std::ws, name, ',');) {
    while (!name.empty() && name.back() == ' ') name.pop_back();
    listed.push_back(name);
  }
  std::vector<std::string> table;
  for (const std::string_view name : controlActionNames()) table.emplace_back(name);
  EXPECT_EQ(listed, table) << "connector/control/README.md lists other actions than the table";
}

// The actions a user is told of (an unknown action's answer lists them) are
// those the top README's control socket section names; the tools' own are
// left out.
TEST(ControlProtocol, AUserIsToldOfTheActionsTheReadmeNames) {
  const std::string text = sourceFile("README.md");
  ASSERT_FALSE(text.empty()) << "README.md cannot be read (VARN_SOURCE_DIR)";
  const std::vector<std::string_view> users = controlUserActionNames();
  for (const std::string_view name : users) {
    EXPECT_NE(text.find("\"" + std::string(name) + "\""), std::string::npos) << name << " is not in README.md";
  }
  for (const std::string_view tools : {"semanticState", "semanticAction", "semantic", "gitWatchFault",
                                       "reloadReadBudget"}) {
    EXPECT_EQ(std::find(users.begin(), users.end(), tools), users.end()) << tools;
  }
  EXPECT_EQ(users.size(), controlActionNames().size() - 5);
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
