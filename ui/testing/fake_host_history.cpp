// The fake host's history: the messages a conversation holds on the host
// before those the thread store keeps, read page by page by the screen once
// the store has none older.

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"

namespace varn::ui::testing {

namespace {

constexpr std::string_view kCursorPrefix = "before-";

// The user's side of one earlier exchange, and the agent's answer: one to
// four sentences, every fifth answer in two paragraphs, so that the rows
// differ in height as a real history's do.
std::string earlierQuestion(std::size_t exchange) {
  static constexpr std::string_view kAsked[] = {
      "why does the list keep its place when an older page arrives?",
      "what does the store answer once its cache runs out?",
      "how many rows does the list make while it scrolls?",
      "where does the reading anchor come from?",
      "what happens to a page that lands after the reader left?",
  };
  return "Earlier question " + std::to_string(exchange) + ": " + std::string(kAsked[exchange % std::size(kAsked)]);
}

std::string earlierAnswer(std::size_t exchange) {
  static constexpr std::string_view kSentences[] = {
      "The list measures the row the reader looks at before the page comes in.",
      "Rows made above the viewport have estimated heights until they are laid out.",
      "The correction moves the content by what the estimate missed, once.",
      "A page that arrives while nothing is shown is dropped rather than presented.",
  };
  std::string answer;
  const std::size_t sentences = 1 + exchange % std::size(kSentences);
  for (std::size_t i = 0; i < sentences; ++i) {
    if (!answer.empty()) answer += exchange % 5 == 0 && i == sentences / 2 ? "\n\n" : " ";
    answer += kSentences[(exchange + i) % std::size(kSentences)];
  }
  return answer;
}

// What the host holds of the conversation before the messages the thread
// store keeps, oldest first: the fixture's `hostOlder` earlier messages
// ("<name>-o1" on, a question and its answer in turn, half a minute apart,
// ending before the first stored one).
std::vector<domain::ChatMessage> hostEarlier(const FixtureConversation& conversation) {
  std::vector<domain::ChatMessage> all;
  all.reserve(conversation.hostOlder);
  const double start = conversation.messages.empty() ? 0 : conversation.messages.front().createdAt.secondsSince2001;
  for (std::size_t i = 1; i <= conversation.hostOlder; ++i) {
    const bool asks = i % 2 == 1;
    const std::size_t exchange = (i + 1) / 2;
    domain::ChatMessage message;
    message.id = conversation.name + "-o" + std::to_string(i);
    message.agentID = conversation.agentID;
    message.role = asks ? domain::MessageRole::user : domain::MessageRole::agent;
    message.parts = {domain::MessagePart::text(asks ? earlierQuestion(exchange) : earlierAnswer(exchange))};
    message.state = domain::MessageState::done;
    message.createdAt = support::Date{start - 30.0 * static_cast<double>(conversation.hostOlder + 1 - i)};
    all.push_back(std::move(message));
  }
  return all;
}

}  // namespace

support::Task<domain::HistoryPage> FakeHost::history(const FixtureConversation& conversation,
                                                     domain::HistoryRequest request) {
  auto held = earlier_.find(conversation.name);
  if (held == earlier_.end()) held = earlier_.emplace(conversation.name, hostEarlier(conversation)).first;
  const std::vector<domain::ChatMessage>& all = held->second;
  domain::HistoryPage page;
  // The page ends before the cursor's message, else before the request's
  // message when it is one of these (one the store keeps, or none: before
  // the stored ones).
  std::size_t end = all.size();
  if (request.remoteCursor) {
    const std::string_view cursor = *request.remoteCursor;
    std::size_t at = 0;
    const char* digits = cursor.data() + std::min(cursor.size(), kCursorPrefix.size());
    const auto [past, error] = std::from_chars(digits, cursor.data() + cursor.size(), at);
    if (!cursor.starts_with(kCursorPrefix) || error != std::errc{} || past != cursor.data() + cursor.size() ||
        at > all.size()) {
      page.availability = domain::availability::Unavailable{domain::TranscriptSyncError::invalidCursor};
      co_return page;
    }
    end = at;
  } else if (request.beforeMessageID) {
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&](const domain::ChatMessage& message) { return message.id == *request.beforeMessageID; });
    if (found != all.end()) end = static_cast<std::size_t>(found - all.begin());
  }
  const std::size_t limit = request.limit > 0 ? static_cast<std::size_t>(request.limit) : 0;
  const std::size_t begin = end > limit ? end - limit : 0;
  page.messages.assign(all.begin() + static_cast<std::ptrdiff_t>(begin), all.begin() + static_cast<std::ptrdiff_t>(end));
  if (begin > 0) {
    page.availability = domain::availability::More{std::string(kCursorPrefix) + std::to_string(begin)};
  } else {
    page.availability = domain::availability::Exhausted{};
  }
  co_return page;
}

}  // namespace varn::ui::testing
