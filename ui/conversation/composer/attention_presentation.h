#pragma once
// The paged attention cards: the conversations on offer in display order,
// the one shown, and the ones that need attention now. The page order stays
// stable while conversations gain and lose attention, the card being looked
// at stays even after it stops qualifying, and leaving for the full
// conversation screen comes back to the same card in the same place.
//
// Invariant of every operation: a key is on offer only while it qualifies or
// is the current one. A plain value; interface thread only.

#include <cstddef>
#include <optional>
#include <unordered_set>
#include <vector>

#include "domain/conversation_key.h"

namespace varn::ui::conversation {

struct AttentionPresentation {
  // The page shown when the user left, and the page order at that moment.
  struct Bookmark {
    domain::ConversationKey key;
    std::vector<domain::ConversationKey> order;
    friend bool operator==(const Bookmark&, const Bookmark&) = default;
  };

  std::vector<domain::ConversationKey> keys;  // each at most once
  std::optional<domain::ConversationKey> currentKey;  // in `keys` when set
  std::unordered_set<domain::ConversationKey> qualified;

  AttentionPresentation() = default;
  // The first qualifying key is shown.
  explicit AttentionPresentation(const std::vector<domain::ConversationKey>& qualifiedKeys);

  // A new list of qualifying keys: those that left go (except the current
  // one), new ones are appended in the order given.
  void reconcile(const std::vector<domain::ConversationKey>& qualifiedKeys);
  // Shows another qualifying page on offer; the page left behind goes when
  // it no longer qualifies. Whether anything changed.
  bool select(const domain::ConversationKey& target);
  std::optional<Bookmark> leaveForFull();
  // The bookmarked page returns between its old neighbours and is shown,
  // qualifying or not.
  void restoreFromFull(const Bookmark& bookmark);

  std::optional<std::size_t> currentIndex() const;
  std::optional<domain::ConversationKey> neighbor(bool forward) const;
  // The pages a page control of at most `maximum` entries shows, centred on
  // the current page where the ends allow: [first, second).
  std::pair<std::size_t, std::size_t> pageWindow(long long maximum) const;

  friend bool operator==(const AttentionPresentation&, const AttentionPresentation&) = default;

 private:
  bool isQualified(const domain::ConversationKey& key) const { return qualified.contains(key); }
};

// The deck as the user left it for a conversation's full screen: what it
// offered then and the page to come back to. The owner keeps it while the
// full screen shows and hands it to the deck it comes back to.
struct AttentionAway {
  AttentionPresentation presentation;
  AttentionPresentation::Bookmark bookmark;
  friend bool operator==(const AttentionAway&, const AttentionAway&) = default;
};

}  // namespace varn::ui::conversation
