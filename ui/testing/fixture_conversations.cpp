#include "ui/testing/fixture_conversations.h"

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "domain/history_page.h"
#include "domain/tolm_change.h"
#include "session/sqlite_session_store.h"
#include "support/clock.h"
#include "support/json_codec.h"
#include "support/tests/async_test_support.h"

namespace varn::ui::testing {

namespace {

struct FixtureFile {
  std::string hostID;
  std::string agentID;
  std::vector<domain::ChatMessage> messages;
  template <class S = FixtureFile>
  static auto jsonFields() {
    return support::FieldTable{support::field("hostID", &S::hostID), support::field("agentID", &S::agentID),
                               support::field("messages", &S::messages)};
  }
};

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::filesystem::path fixtureFolder() {
  if (const char* source = std::getenv("VARN_SOURCE_DIR")) return std::filesystem::path(source) / "ui/testing/fixtures";
  return std::filesystem::path(VARN_VIEWS_FIXTURE_DIR);
}

std::map<std::string, FixtureConversation> loadFixtureConversations(const std::filesystem::path& folder,
                                                                    const std::filesystem::path& storeFolder) {
  std::filesystem::create_directories(storeFolder);
  // The store's worker resumes its callers on `ioc`: the store goes first.
  boost::asio::io_context ioc;
  const auto clock = support::systemClock();
  const auto store = session::SqliteSessionStore::open(storeFolder / "threads.sqlite", clock);
  std::map<std::string, FixtureConversation> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".json") continue;
    auto file = support::decodeJsonText<FixtureFile>(contents(entry.path()));
    FixtureConversation conversation;
    conversation.name = entry.path().stem().string();
    conversation.hostID = file.hostID;
    conversation.agentID = file.agentID;
    support::testing::runToEnd(
        ioc, store->ingest(domain::change::MessagesUpserted{std::move(file.messages), domain::MessageSource::history},
                           file.hostID));
    const domain::HistoryPage page =
        support::testing::runToEnd(ioc, store->history(file.hostID, file.agentID, std::nullopt, 500));
    conversation.messages = page.messages;
    out.emplace(conversation.name, std::move(conversation));
  }
  return out;
}

}  // namespace varn::ui::testing
