// The agent configuration catalog announcement: its exact bytes, and where
// an announcement goes.

#include <gtest/gtest.h>

#include "connector/engine/engine_notices.h"
#include "connector/engine/tests/engine_fakes.h"

namespace catalog_announcement_test {

using namespace engine_fakes;
using namespace varn;

support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }

// The whole text is compared, so a moved key, an added space or a dropped null fails the test.
TEST(CatalogAnnouncement, TheMessageIsWrittenInItsOwnKeyOrder) {
  // The last UTC field is the milliseconds and comes back as ".678Z". Between them the entries
  // cover a quote that is escaped, slashes that are not, absent values written as null, and a
  // two-byte UTF-8 letter that passes through as it is.
  AgentConfigCatalog catalog(support::dateFromUtcFields(support::UtcFields{2025, 1, 2, 3, 4, 5, 678}),
                             {AgentConfigEntry{AgentKind::dodiv, true, R"(gpt "5"/mini)", "https://x.example/v1", false},
                              AgentConfigEntry{AgentKind::opencode, false, std::nullopt, std::nullopt, true},
                              AgentConfigEntry{AgentKind::claude, true, "caf\xC3\xA9", std::nullopt, false}});
  // The claude line is an ordinary literal because \xC3\xA9 must become two bytes; in a raw string
  // it would stay as backslash text.
  EXPECT_EQ(support::toString(AgentConfigCatalogAnnounce::encodePayload(catalog)),
            R"({"v":1,"kind":"agentConfigCatalog","generatedAt":"2025-01-02T03:04:05.678Z","entries":[)"
            R"({"kind":"dodiv","installed":true,"defaultModel":"gpt \"5\"/mini","endpoint":"https://x.example/v1","parseFailed":false},)"
            R"({"kind":"opencode","installed":false,"defaultModel":null,"endpoint":null,"parseFailed":true},)"
            "{\"kind\":\"claude\",\"installed\":true,\"defaultModel\":\"caf\xC3\xA9\",\"endpoint\":null,\"parseFailed\":false}]}");
  // With nothing to list, "entries" is still written as an empty array, and zero milliseconds
  // still take three digits.
  EXPECT_EQ(support::toString(AgentConfigCatalogAnnounce::encodePayload(
                AgentConfigCatalog(support::Date::fromUnixSeconds(0), {}))),
            R"({"v":1,"kind":"agentConfigCatalog","generatedAt":"1970-01-01T00:00:00.000Z","entries":[]})");
  // Text that is no UTF-8 is refused, not written.
  AgentConfigCatalog broken(support::Date::fromUnixSeconds(0),
                            {AgentConfigEntry{AgentKind::gemini, true, std::string("\xFF\xFE"), std::nullopt, false}});
  // The bytes 0xFF and 0xFE occur nowhere in UTF-8. One bad model name makes the whole catalog
  // throw, so no partial payload comes out.
  EXPECT_THROW(AgentConfigCatalogAnnounce::encodePayload(broken), support::Error);
}

TEST(CatalogAnnouncement, AnnouncementsReachSessionsAndTheHostSetupCopyOnce) {
  Harness h;
  const support::Uuid conn = addSession(h.core()).connID;
  // Without a provider nothing happens.
  h.run(h.core().notices().announceAgentConfigCatalog(std::nullopt));
  EXPECT_EQ(h.log->count("agentConfigCatalogAnnounced"), 0u);

  const std::vector<support::Bytes> frames = {bytes("one"), bytes("two")};
  h.engine->setAgentConfigCatalogProvider([frames] { return frames; });
  // Without a connection id the frames go to the broadcast; with one they are sealed for that
  // session alone. The two recordings below tell the paths apart.
  h.run(h.core().notices().announceAgentConfigCatalog(std::nullopt));
  h.run(h.core().notices().announceAgentConfigCatalog(conn));
  {
    std::lock_guard lock(h.transports->mutex);
    EXPECT_EQ(h.transports->broadcasts, frames);
    // Fatal on purpose: the next line indexes the first element.
    ASSERT_EQ(h.transports->sealed.size(), 1u);
    EXPECT_EQ(h.transports->sealed[0], std::make_pair(conn, frames));
  }
  EXPECT_EQ(h.hostSetup->storedConfigs, frames);
  EXPECT_EQ(h.hostSetup->publications, 1);  // the second, equal list changed nothing
  const auto announced = h.log->withEvent("agentConfigCatalogAnnounced");
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[0].corr, std::nullopt);
  // A targeted announcement is logged under its connection id, a broadcast under none.
  EXPECT_EQ(announced[1].corr, conn.text());
  EXPECT_EQ(announced[1].fields.at("frames"), observability::public_("2"));

  // A failing provider skips the announcement and keeps the copy.
  h.engine->setAgentConfigCatalogProvider([]() -> std::vector<support::Bytes> { throw std::runtime_error("x"); });
  h.run(h.core().notices().announceAgentConfigCatalog(std::nullopt));
  // The provider's exception ends in this record instead of reaching the caller.
  EXPECT_EQ(h.log->count("agentConfigCatalogFailed"), 1u);
  EXPECT_EQ(h.hostSetup->storedConfigs, frames);
  // An empty list is stored but neither sent nor logged.
  h.engine->setAgentConfigCatalogProvider([] { return std::vector<support::Bytes>{}; });
  h.run(h.core().notices().announceAgentConfigCatalog(std::nullopt));
  EXPECT_TRUE(h.hostSetup->storedConfigs.empty());
  // Still the two from the first provider: neither the failing nor the empty one added a record.
  EXPECT_EQ(h.log->count("agentConfigCatalogAnnounced"), 2u);
}

}  // namespace catalog_announcement_test
