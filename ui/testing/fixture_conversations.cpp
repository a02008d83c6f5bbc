#include "ui/testing/fixture_conversations.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>
#include <map>

#include "domain/agent_summary.h"
#include "domain/history_page.h"
#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "session/sqlite_session_store.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/utf8.h"
#include "support/tests/async_test_support.h"

namespace varn::ui::testing {

namespace {

struct FixtureFile {
  std::string hostID;
  std::string agentID;
  std::vector<domain::ChatMessage> messages;
  std::optional<std::vector<domain::PermissionRequest>> permissions;
  std::optional<std::string> turnPatch;
  std::optional<std::map<std::string, std::string>> workspace;
  std::optional<std::string> title;
  std::optional<std::string> project;
  std::optional<bool> pinned;
  std::optional<bool> unread;
  std::optional<std::int64_t> hostOlder;
  template <class S = FixtureFile>
  static auto jsonFields() {
    return support::FieldTable{support::field("hostID", &S::hostID),       support::field("agentID", &S::agentID),
                               support::field("messages", &S::messages),   support::field("permissions", &S::permissions),
                               support::field("turnPatch", &S::turnPatch), support::field("workspace", &S::workspace),
                               support::field("title", &S::title),         support::field("project", &S::project),
                               support::field("pinned", &S::pinned),       support::field("unread", &S::unread),
                               support::field("hostOlder", &S::hostOlder)};
  }
};

[[noreturn]] void refuse(FixtureError code, const std::filesystem::path& file, const std::string& why) {
  support::raise(code, "the fixture " + file.string() + " " + why);
}

// The file's bytes, read in blocks (a character at a time is most of the
// read under the sanitizers).
std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) refuse(FixtureError::unreadable, file, "cannot be read");
  std::string text;
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) refuse(FixtureError::unreadable, file, "cannot be read");
  return text;
}

// "byte N (line L, column C)" of the byte at `offset`, all from 1, columns
// counted in bytes.
std::string placeOf(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return "byte " + std::to_string(offset + 1) + " (line " + std::to_string(line) + ", column " +
         std::to_string(offset - lineStart + 1) + ")";
}

// The offset of the first byte that is no part of valid UTF-8.
std::optional<std::size_t> firstInvalidByte(std::string_view text) {
  std::optional<std::size_t> found;
  support::forEachScalar(text, [&](char32_t scalar, std::size_t offset, std::size_t length) {
    // An invalid byte reads as one U+FFFD of one byte; the character's own
    // encoding takes three.
    if (!found && scalar == U'\uFFFD' && length == 1) found = offset;
  });
  return found;
}

FixtureFile decodeText(const std::filesystem::path& file, const std::string& text) {
  if (const auto invalid = firstInvalidByte(text)) {
    refuse(FixtureError::notUtf8, file, "is not valid UTF-8 at " + placeOf(text, *invalid));
  }
  support::Json json;
  try {
    json = support::parseJson(text);
  } catch (const support::DecodeError& error) {
    // The parser's own reading says where it stopped.
    std::string where;
    try {
      const support::Json ignored = support::Json::parse(text);
    } catch (const support::Json::parse_error& stopped) {
      where = " at " + placeOf(text, stopped.byte > 0 ? stopped.byte - 1 : 0);
    } catch (const std::exception&) {
    }
    refuse(FixtureError::notJson, file, "is not JSON" + where + ": " + error.description());
  }
  try {
    return support::decodeJson<FixtureFile>(json);
  } catch (const support::DecodeError& error) {
    const std::string path = error.pathText();
    refuse(FixtureError::notAConversation, file,
           "is not a conversation" + (path.empty() ? std::string() : " at " + path) + ": " + error.description());
  }
}

// Files of at most this many bytes are kept decoded.
constexpr std::size_t kKeptFixtureBytes = std::size_t{1} << 20;

// A file decoded once for the program's life: each host a program makes
// (every case of a shared shard, every drawing of a serving host) reads
// the file again and decodes it again only where its bytes differ from
// those decoded last under that path. A file that fails is decoded anew
// each time, so that each host reports its fault. A file larger than
// `kKeptFixtureBytes` (a hostile item's thread) is decoded anew each time
// and not kept: its text and its decoding would stay beside the host's
// own copies for the program's life.
FixtureFile decodeFixture(const std::filesystem::path& file) {
  struct Decoded {
    std::string text;
    FixtureFile file;
  };
  static std::mutex mutex;
  static std::map<std::filesystem::path, Decoded> decoded;
  std::string text = contents(file);
  if (text.size() > kKeptFixtureBytes) {
    {
      const std::lock_guard lock(mutex);
      decoded.erase(file);
    }
    return decodeText(file, text);
  }
  {
    const std::lock_guard lock(mutex);
    const auto found = decoded.find(file);
    if (found != decoded.end() && found->second.text == text) return found->second.file;
  }
  FixtureFile made = decodeText(file, text);
  const std::lock_guard lock(mutex);
  decoded.insert_or_assign(file, Decoded{std::move(text), made});
  return made;
}

}  // namespace

std::filesystem::path fixtureFolder() {
  if (const char* source = std::getenv("VARN_SOURCE_DIR")) return std::filesystem::path(source) / "ui/testing/fixtures";
  return std::filesystem::path(VARN_VIEWS_FIXTURE_DIR);
}

session::ConversationOverview overviewOf(const FixtureConversation& conversation) {
  session::ConversationOverview o;
  o.key = {conversation.hostID, conversation.agentID};
  o.title = conversation.title;
  o.status = domain::AgentStatus::idle;
  if (!conversation.messages.empty()) {
    const domain::ChatMessage& last = conversation.messages.back();
    o.lastActivityAt = last.createdAt;
    for (const domain::MessagePart& part : last.parts) {
      if (const domain::TextPart* text = part.asText()) o.lastMessagePreview = text->content;
    }
  }
  return o;
}

std::map<std::string, FixtureConversation> loadFixtureConversations(const std::filesystem::path& folder,
                                                                    session::SqliteSessionStore& store,
                                                                    boost::asio::io_context& ioc) {
  std::map<std::string, FixtureConversation> out;
  // Every file decoded first, so that a fault in any leaves the store as it
  // was.
  struct Loaded {
    FixtureConversation* conversation;
    FixtureFile file;
  };
  std::vector<Loaded> loaded;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".json") continue;
    FixtureFile file = decodeFixture(entry.path());
    FixtureConversation conversation;
    conversation.name = entry.path().stem().string();
    conversation.hostID = file.hostID;
    conversation.agentID = file.agentID;
    conversation.turnPatch = std::move(file.turnPatch);
    conversation.workspace = file.workspace.value_or(std::map<std::string, std::string>{});
    conversation.project = file.project.value_or("Scratch");
    conversation.pinned = file.pinned.value_or(false);
    conversation.unread = file.unread.value_or(false);
    if (file.hostOlder && *file.hostOlder < 0) throw std::runtime_error(entry.path().string() + ": hostOlder below 0");
    conversation.hostOlder = static_cast<std::size_t>(file.hostOlder.value_or(0));
    if (file.title) {
      conversation.title = *file.title;
    } else {
      // The first line of the first text, as a host titles a new thread.
      for (const domain::ChatMessage& message : file.messages) {
        for (const domain::MessagePart& part : message.parts) {
          const domain::TextPart* text = part.asText();
          if (!text || !conversation.title.empty()) continue;
          const std::string_view content = text->content;
          conversation.title = std::string(content.substr(0, content.find('\n')));
        }
      }
    }
    const std::string name = conversation.name;
    loaded.push_back(Loaded{&out.emplace(name, std::move(conversation)).first->second, std::move(file)});
  }
  // A store kept from an earlier run holds the conversation as that run
  // left it (its requests answered, its sends and replies): it stays so.
  // Each host's agents read once.
  std::map<std::string, domain::TolmSnapshot> held;
  for (const Loaded& each : loaded) {
    const std::string& hostID = each.file.hostID;
    if (!held.contains(hostID)) held.emplace(hostID, support::testing::runToEnd(ioc, store.cachedTail(hostID, 0)));
  }
  // The conversations the store lacks written in one transaction: each as
  // the host's directory lists it, then its messages and open requests.
  std::vector<std::pair<std::string, domain::TolmChange>> writes;
  std::unordered_set<domain::ConversationKey> written;
  for (Loaded& each : loaded) {
    FixtureConversation& conversation = *each.conversation;
    FixtureFile& file = each.file;
    const std::vector<domain::AgentSummary>& agents = held.at(file.hostID).agents;
    // A second file of one conversation finds it as the first wrote it.
    conversation.resumed =
        written.contains({file.hostID, file.agentID}) ||
        std::any_of(agents.begin(), agents.end(), [&](const domain::AgentSummary& agent) {
          return agent.id == file.agentID && (agent.hostID.empty() || agent.hostID == file.hostID);
        });
    if (conversation.resumed) continue;
    written.insert({file.hostID, file.agentID});
    domain::AgentSummary agent;
    agent.id = file.agentID;
    agent.hostID = file.hostID;
    agent.title = conversation.title;
    agent.status = domain::AgentStatus::idle;
    if (!file.messages.empty()) agent.updatedAt = file.messages.back().createdAt;
    writes.emplace_back(file.hostID, domain::change::AgentsChanged{{agent}});
    writes.emplace_back(file.hostID, domain::change::MessagesUpserted{std::move(file.messages),
                                                                      domain::MessageSource::history});
    if (file.permissions && !file.permissions->empty()) {
      writes.emplace_back(file.hostID, domain::change::PermissionsAdded{*file.permissions});
    }
  }
  if (!writes.empty()) support::testing::runToEnd(ioc, store.ingestAll(std::move(writes)));
  // Each host's open requests read once, after the writes.
  std::map<std::string, domain::TolmSnapshot> tails;
  for (const Loaded& each : loaded) {
    const std::string& hostID = each.file.hostID;
    if (!tails.contains(hostID)) tails.emplace(hostID, support::testing::runToEnd(ioc, store.cachedTail(hostID, 0)));
  }
  for (const Loaded& each : loaded) {
    FixtureConversation& conversation = *each.conversation;
    const FixtureFile& file = each.file;
    const std::vector<domain::PermissionRequest> live =
        file.permissions.value_or(std::vector<domain::PermissionRequest>{});
    const domain::HistoryPage page =
        support::testing::runToEnd(ioc, store.history(file.hostID, file.agentID, std::nullopt, 500));
    conversation.messages = page.messages;
    conversation.turns = support::testing::runToEnd(ioc, store.turns(file.hostID, file.agentID));
    for (const domain::PermissionRequest& request : tails.at(file.hostID).permissions) {
      if (request.agentID != file.agentID) continue;
      // The store keeps no questions: they travel with the host's live request.
      domain::PermissionRequest shown = request;
      const auto hosted = std::find_if(live.begin(), live.end(), [&](const auto& each) { return each.id == request.id; });
      if (hosted != live.end()) {
        shown.questions = hosted->questions;
        shown.questionSkip = hosted->questionSkip;
      }
      conversation.permissions.push_back(std::move(shown));
    }
    // In the order they were asked.
    std::stable_sort(conversation.permissions.begin(), conversation.permissions.end(), [](const auto& a, const auto& b) {
      return a.createdAt.secondsSince2001 < b.createdAt.secondsSince2001;
    });
  }
  // Each conversation's overview as the store lists it.
  session::SessionFilter every;
  every.archivedFilter = session::ArchivedFilter::includeArchived;
  std::unordered_map<domain::ConversationKey, session::ConversationOverview> lines;
  for (session::ConversationOverview& line : support::testing::runToEnd(ioc, store.overviews(every))) {
    lines.try_emplace(line.key, std::move(line));
  }
  for (auto& [name, conversation] : out) {
    const auto line = lines.find({conversation.hostID, conversation.agentID});
    conversation.overview = line == lines.end() ? overviewOf(conversation) : line->second;
  }
  return out;
}

}  // namespace varn::ui::testing
