// The home lists on a keystroke, beside a floor measured in the same run
// (bench/bench_ratio.h):
//
//   - SearchPerKeystroke: 10,000 conversation overviews across five hosts,
//     each with a Markdown preview. One keystroke computes the overview's
//     sections for the query (stripped previews from the caller's cache,
//     titles and subtitles folded for case and diacritics, the stable sort
//     and the day split) and the home search's results over the same
//     titles with 50 full-text hits, and the titles shared across hosts.
//     Its floor is a plain case-folded substring scan of the same texts
//     (x_scan: each title and its host name and raw preview lower-cased and
//     searched; the goal is 3 or less). What keeps it near the floor: the
//     four regular expressions over each preview run once per preview text,
//     not once per keystroke; the query is folded once.
//
//   bench_home_lists --benchmark_filter=SearchPerKeystroke
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/bench_ratio.h"
#include "session/testing/home_overviews.h"
#include "support/locale_date.h"
#include "ui/conversation/home/home_search.h"
#include "ui/conversation/home/overview_presentation.h"

namespace home_lists_bench {

using namespace varn;
using ui::conversation::HomeSearch;
using ui::conversation::StrippedPreviewCache;
using ui::conversation::TolmOverviewPresentation;

constexpr int kOverviews = 10'000;

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void SearchPerKeystroke(benchmark::State& state) {
  const support::Date now = support::Date::fromUnixSeconds(1798714800.0);
  session::testing::HomeOverviews made = session::testing::homeOverviews(kOverviews, now);
  const std::vector<session::ConversationOverview> overviews = std::move(made.overviews);
  const std::vector<domain::AgentSummary> agents = std::move(made.agents);
  const std::unordered_map<std::string, std::string> hostNames = std::move(made.hostNames);
  const std::unordered_set<domain::ConversationKey> permissions = {overviews[3].key, overviews[77].key};
  const support::CalendarZone calendar("Europe/Berlin");

  std::vector<HomeSearch::Candidate<domain::ConversationKey>> candidates;
  for (const auto& o : overviews) candidates.push_back({o.key, o.title});
  std::vector<HomeSearch::Hit<domain::ConversationKey>> hits;
  for (int i = 0; i < 50; ++i) hits.push_back({overviews[static_cast<std::size_t>(i) * 199].key, "… a snippet …"});
  const auto hostOf = [](const domain::ConversationKey& key) -> std::optional<std::string> { return key.hostID; };

  // The keystroke: one more letter typed, then taken back.
  const std::string typed = "cache 12";
  const std::string more = "cache 123";
  StrippedPreviewCache previews;
  bool flip = false;
  std::size_t shown = 0;
  const auto keystroke = [&] {
    flip = !flip;
    const std::string& query = flip ? more : typed;
    const auto sections =
        TolmOverviewPresentation::sections(overviews, agents, hostNames, permissions, query, now, calendar, &previews);
    const auto results = HomeSearch::results(candidates, query, hits, "en");
    const auto shared = HomeSearch::crossHostDuplicateTitles(results, hostOf);
    shown = sections.size() + results.size() + shared.size();
    benchmark::DoNotOptimize(shown);
  };
  keystroke();
  if (shown == 0) {
    state.SkipWithError("the query matches nothing");
    return;
  }

  bench::compareWithFloors(state, keystroke, bench::Floor{"scan", [&] {
                                                 flip = !flip;
                                                 const std::string query = lowered(flip ? more : typed);
                                                 std::size_t found = 0;
                                                 for (const auto& o : overviews) {
                                                   const std::string subtitle =
                                                       hostNames.at(o.key.hostID) + " \u00B7 " + *o.lastMessagePreview;
                                                   if (lowered(o.title).find(query) != std::string::npos ||
                                                       lowered(subtitle).find(query) != std::string::npos) {
                                                     ++found;
                                                   }
                                                 }
                                                 for (const auto& c : candidates) {
                                                   if (lowered(c.title).find(query) != std::string::npos) ++found;
                                                 }
                                                 benchmark::DoNotOptimize(found);
                                               }});
  state.counters["cached_previews"] = static_cast<double>(previews.size());
}
BENCHMARK(SearchPerKeystroke)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace home_lists_bench
