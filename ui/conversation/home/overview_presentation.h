#pragma once
// The overview: every conversation across hosts as one flat, searchable list,
// split into the ones active today and the older ones.
//
// `TolmOverviewPresentation::sections` is a pure function of its arguments.
// A conversation whose agent the host no longer lists still shows, under an
// agent made from its overview. A title that says nothing (blank,
// "(untitled)", or the agent's own id) is replaced by the host's name, so no
// row reads as an id. The search keeps a row when the query occurs in its
// title or its subtitle (host name and preview), ignoring case and
// diacritics the same way in every language.
//
// Previews are Markdown; `strippedPreview` drops folded context blocks
// (an agent's injected context, also one the preview's cut left without
// its closing line) and removes a leading heading mark, link syntax, code
// back-ticks and emphasis marks. Underscores count as
// emphasis only at word edges, so snake_case_name stays as it is. Every
// replacement runs under the regular-expression work limit: a preview too
// hostile for it keeps the marks the limit stopped at.
//
// A caller that shows the sections again on every keystroke hands in a
// `StrippedPreviewCache`: the stripping (four regular expressions over each
// preview) is then done once per preview text, not once per keystroke.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "domain/agent_summary.h"
#include "domain/conversation_key.h"
#include "session/session_records.h"
#include "support/date.h"
#include "support/locale_date.h"

namespace varn::ui::conversation {

struct TolmOverviewRow {
  domain::AgentSummary agent;
  std::string subtitle;
  std::optional<support::Date> lastActivityAt;
  bool showsAttention = false;

  domain::ConversationKey id() const { return {agent.hostID, agent.id}; }
  friend bool operator==(const TolmOverviewRow&, const TolmOverviewRow&) = default;
};

struct TolmOverviewSection {
  std::string title;
  std::vector<TolmOverviewRow> rows;
  friend bool operator==(const TolmOverviewSection&, const TolmOverviewSection&) = default;
};

// Stripped previews by their text, with the folded form the search compares
// (case and diacritics removed). Each `sections` call is one pass; after it
// the cache holds at most twice the previews that pass used or the list
// holds (what no pass since the last sweep used goes once it would hold
// more), so it never outgrows the list by much. One caller's; not shared
// between threads.
class StrippedPreviewCache {
 public:
  struct Preview {
    std::optional<std::string> stripped;  // `TolmOverviewPresentation::strippedPreview`
    std::string folded;                   // of the stripped text, or of "No recent activity"
  };
  const Preview& preview(const std::string& text);
  const std::optional<std::string>& stripped(const std::string& text) { return preview(text).stripped; }
  // What `preview` makes of a text: pure, on any thread.
  static Preview made(const std::string& text);
  // Previews made elsewhere (`made`), kept as used in this pass.
  void take(std::vector<std::pair<std::string, Preview>> previews);
  bool holds(const std::string& text) const { return previews_.contains(text); }
  // Ends a pass; `listed`: how many previews the list holds, so that the
  // cache keeps as many as twice those, used or not.
  void endPass(std::size_t listed = 0);
  std::size_t size() const { return previews_.size(); }

 private:
  // Each entry is stamped with the pass that used it last.
  template <class Value>
  struct Stamped {
    Value value;
    std::uint64_t pass = 0;
  };
  std::uint64_t pass_ = 0;
  std::size_t usedThisPass_ = 0;
  std::unordered_map<std::string, Stamped<Preview>> previews_;
};

// The overviews made ready for the sections once per set of inputs: the
// rows newest first, today's before the rest, each with its day. What a row
// shows beyond its overview (its agent, title, host and mark: `shown`) is
// joined when first asked for, and so is what a query or a shown row needs of
// its preview (the stripped text and the folded forms the search compares):
// the first frame of a long list joins and strips only the rows it shows,
// and a keystroke costs a folded substring test per row. Holds pointers
// into its inputs, which must outlive it unchanged. Main thread only.
class TolmOverviewIndex {
 public:
  struct Entry {
    const session::ConversationOverview* overview = nullptr;
    bool isToday = false;

    const domain::ConversationKey& key() const { return overview->key; }
    // The host's agent, when listed, has this id: it is found by the key.
    const std::string& agentID() const { return overview->key.agentID; }
  };
  // What a row shows of its entry.
  struct Shown {
    const domain::AgentSummary* listed = nullptr;  // the host's agent; none: made from the overview
    const std::string* title = nullptr;            // as shown (the host's name for one that says nothing)
    const std::string* hostName = nullptr;
    bool saysNothing = false;
    bool showsAttention = false;
  };

  TolmOverviewIndex(const std::vector<session::ConversationOverview>& overviews,
                    const std::vector<domain::AgentSummary>& agents,
                    const std::unordered_map<std::string, std::string>& hostNames,
                    const std::unordered_set<domain::ConversationKey>& permissionConversationKeys, support::Date now,
                    const support::CalendarZone& calendar);
  // Over overviews kept elsewhere, in this order; ties keep it.
  TolmOverviewIndex(const std::vector<const session::ConversationOverview*>& overviews,
                    const std::vector<domain::AgentSummary>& agents,
                    const std::unordered_map<std::string, std::string>& hostNames,
                    const std::unordered_set<domain::ConversationKey>& permissionConversationKeys, support::Date now,
                    const support::CalendarZone& calendar);
  TolmOverviewIndex(const TolmOverviewIndex&) = delete;
  TolmOverviewIndex& operator=(const TolmOverviewIndex&) = delete;
  ~TolmOverviewIndex();

  const std::vector<Entry>& entries() const { return entries_; }
  // Joined when first asked for; the agents and hosts are keyed then, once.
  const Shown& shown(const Entry& entry) const;
  // The entries `query` keeps (all for an empty one), in order. Previews are
  // taken from `previews` when given. `within`, when given, is what a query
  // that `query` narrows kept of these entries, in order: only those are
  // looked at.
  //
  // `found`, when given, is filled with where each kept entry first holds
  // the query. When it comes with `within`, filled by the call that kept
  // those, and `typedOn` says that `query` is their query typed on at its
  // end (`extends`), each entry is searched from there, and compared there
  // past the first `known` bytes of the query's fold (those of the fold of
  // their query).
  struct Found {
    std::uint32_t at = 0;     // in the folded title or subtitle
    bool inSubtitle = false;  // the title lacks it
  };
  std::vector<std::size_t> matching(std::string_view query, StrippedPreviewCache* previews,
                                    const std::vector<std::size_t>* within = nullptr,
                                    std::vector<Found>* found = nullptr, bool typedOn = false,
                                    std::size_t known = 0) const;
  // `matching` into `kept`, which holds `within` on entry when `narrowed`,
  // each vector refilled where it lies: a caller that matches on every
  // keystroke keeps its buffers instead of making and freeing a list's
  // worth of them each time.
  void matchInPlace(std::string_view query, StrippedPreviewCache* previews, std::vector<std::size_t>& kept,
                    bool narrowed, std::vector<Found>* found = nullptr, bool typedOn = false,
                    std::size_t known = 0) const;
  // Every entry's title and subtitle folded as a query reads them, ahead of
  // the first one.
  void foldForSearch(StrippedPreviewCache* previews) const;
  // Whether every text `narrower` finds holds `wider` too: its fold holds
  // the fold of `wider` (a query typed on, a letter at a time).
  static bool narrows(std::string_view wider, std::string_view narrower);
  // Whether the fold of `narrower` begins with the fold of `wider`: `wider`
  // typed on at its end.
  static bool extends(std::string_view wider, std::string_view narrower);
  // "host · preview", or "host · No recent activity", the host and the
  // preview each where it could reorder the other in an isolate of its own.
  const std::string& subtitle(const Entry& entry, StrippedPreviewCache* previews) const;
  // The row as the sections show it.
  TolmOverviewRow row(const Entry& entry, StrippedPreviewCache* previews) const;
  // "Today" and "Previous" of the kept entries, each only with rows.
  std::vector<TolmOverviewSection> sections(const std::vector<std::size_t>& kept, StrippedPreviewCache* previews) const;

 private:
  // What the search folds of an entry, by its position, made at the first
  // query; the subtitles of the entries shown, made when first asked for.
  // The folded texts lie one after another in `foldedTexts_`, in the order
  // they were first needed (mostly the entries'), so that a keystroke reads
  // them as they lie.
  struct Folded {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t title = kNone;  // where in `foldedTexts_`
    std::size_t titleSize = 0;
    std::size_t subtitle = kNone;
    std::size_t subtitleSize = 0;
  };
  struct Lookups;
  // The entry's folded title and subtitle, made when first asked for.
  std::string_view foldedTitle(std::size_t i) const;
  std::string_view foldedSubtitle(std::size_t i, StrippedPreviewCache* previews) const;
  std::size_t position(const Entry& entry) const { return static_cast<std::size_t>(&entry - entries_.data()); }
  const std::vector<domain::AgentSummary>& agents_;
  const std::unordered_map<std::string, std::string>& hostNames_;
  const std::unordered_set<domain::ConversationKey>& permissionConversationKeys_;
  std::vector<Entry> entries_;
  mutable std::vector<Shown> shown_;  // by position; no title: not joined yet
  mutable std::unique_ptr<Lookups> lookups_;
  mutable std::vector<Folded> folded_;
  mutable std::string foldedTexts_;
  mutable std::unordered_map<std::size_t, std::string> subtitles_;
  mutable std::unordered_map<std::string, std::string> foldedHosts_;
  mutable std::optional<std::string> foldedSeparator_;
  std::string unknownHost_;
};

struct TolmOverviewPresentation {
  static constexpr std::string_view kTodayTitle = "Today";
  static constexpr std::string_view kPreviousTitle = "Previous";
  static constexpr std::string_view kUnknownHostName = "Host";
  static constexpr std::string_view kUntitled = "(untitled)";
  static constexpr std::string_view kNoRecentActivity = "No recent activity";
  static constexpr std::string_view kSubtitleSeparator = " \u00B7 ";
  // The agent made for an overview without a time: the most distant past
  // (0001-01-01T00:00:00Z).
  static constexpr support::Date kDistantPast{-63114076800.0};

  // "Today" (rows whose last activity falls on `now`'s day under `calendar`)
  // then "Previous" (every other row), each only when it has rows; rows newest
  // first, a row without a time counting as the oldest, ties in `overviews`
  // order. An empty `query` shows every overview; otherwise it is used as
  // passed, blanks included. When two agents share a key the first one
  // listed is used.
  static std::vector<TolmOverviewSection> sections(
      const std::vector<session::ConversationOverview>& overviews, const std::vector<domain::AgentSummary>& agents,
      const std::unordered_map<std::string, std::string>& hostNames,
      const std::unordered_set<domain::ConversationKey>& permissionConversationKeys, std::string_view query,
      support::Date now, const support::CalendarZone& calendar, StrippedPreviewCache* previews = nullptr);

  // The preview as plain text; nothing when no readable text is left.
  static std::optional<std::string> strippedPreview(const std::optional<std::string>& preview);
};

}  // namespace varn::ui::conversation
