// Admission keys over tables of requests.

#include <gtest/gtest.h>

#include <thread>

#include "connector/engine/engine_queries.h"
#include "support/json_codec.h"

namespace admission_keys_test {

using namespace varn;
using namespace varn::connector;

// Derives admission keys from parsed requests and a connection id, and checks the exclusive flag
// that comes with each key. The table test parses the request text and hands over a pointer to the
// result, or null where there is no request. The second test passes null throughout and varies the
// connection and the thread, so a key carried over from an earlier call would show.
TEST(AdmissionKeys, KeysOverTheTable) {
  const support::Uuid conn = *support::Uuid::parse("6FC3E5EA-BE47-472B-AC20-8A964C867098");
  struct Case {
    std::optional<std::string> request;
    std::string key;
    bool exclusive;
  };
  // In the create rows a string projectID wins: "p" gives create:happy:p, while a missing
  // selection or the number 7 falls back to operationID, giving create:happy:op. A numeric
  // operationID is passed over in favour of requestID, and with neither the read key ends in an
  // empty part.
  const std::vector<Case> cases = {
      {std::nullopt, "cmd:6FC3E5EA-BE47-472B-AC20-8A964C867098", true},
      {R"({"kind":"threadCatalog","eco":"paseo","requestID":"r1"})", "read:threadCatalog:paseo:r1", false},
      {R"({"kind":"threadCreate","eco":"happy","operationID":"op","selection":{"projectID":"p"}})", "create:happy:p", true},
      {R"({"kind":"threadCreate","eco":"happy","operationID":"op"})", "create:happy:op", true},
      {R"({"kind":"threadLookup","eco":"happy","operationID":"op","selection":{"projectID":7}})", "create:happy:op", true},
      {R"({"kind":"gitFacts","eco":"paseo"})", "read:gitFacts:paseo:", false},
      {R"({"kind":"gitFacts","eco":"paseo","operationID":5,"requestID":"r"})", "read:gitFacts:paseo:r", false},
      {R"({"kind":"creationOptions","eco":"paseo","requestID":"r"})", "options-read:6FC3E5EA-BE47-472B-AC20-8A964C867098",
       true},
      {R"({"kind":"sendMessage","eco":"paseo"})", "cmd:6FC3E5EA-BE47-472B-AC20-8A964C867098", true},
      {R"({"kind":"","eco":"paseo"})", "cmd:6FC3E5EA-BE47-472B-AC20-8A964C867098", true},
      {R"({"kind":["threadCatalog"],"eco":"paseo"})", "cmd:6FC3E5EA-BE47-472B-AC20-8A964C867098", true},
      {R"(["threadCatalog"])", "cmd:6FC3E5EA-BE47-472B-AC20-8A964C867098", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.value_or("(none)"));
    std::optional<support::Json> json;
    if (c.request) json = support::parseJson(*c.request);
    EXPECT_EQ(EngineQueries::admissionKey(json ? &*json : nullptr, conn), (EngineQueries::AdmissionKey{c.key, c.exclusive}));
  }
}

// A command's key names its own connection whichever connection's command
// came before it, on this thread or on another.
TEST(AdmissionKeys, CommandKeysFollowTheirConnections) {
  const support::Uuid a = *support::Uuid::parse("6FC3E5EA-BE47-472B-AC20-8A964C867098");
  const support::Uuid b = *support::Uuid::parse("6FC3E5EA-BE47-472B-AC20-8A964C867099");
  const support::Uuid c = *support::Uuid::parse("00000000-0000-0000-0000-000000000000");
  const auto keyOf = [](const support::Uuid& conn) { return EngineQueries::admissionKey(nullptr, conn).key; };
  // The order covers a repeat, a switch and a return to an earlier connection; a and b differ in
  // their last digit alone.
  for (const support::Uuid* conn : {&a, &a, &b, &a, &c, &b, &b, &c, &a}) {
    EXPECT_EQ(keyOf(*conn), "cmd:" + conn->text());
  }
  std::string other;
  // The join comes before other is read, so the two threads never touch it at once.
  std::thread([&] { other = keyOf(b); }).join();
  EXPECT_EQ(other, "cmd:" + b.text());
  EXPECT_EQ(keyOf(a), "cmd:" + a.text());
}

}  // namespace admission_keys_test
