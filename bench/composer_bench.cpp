// The composer's evaluation on a keystroke, beside a floor measured in the
// same run (bench/bench_ratio.h):
//
//   - EvaluationPerKeystroke: one keystroke in a 10,000-character draft that
//     holds 20 inline skill tokens and ends in a skill search ("$de"), with a
//     2,000-skill catalogue: the edit, then the slot, placeholder, token
//     validity, slash commands, skill query and sorted suggestions. Its floor
//     is decoding the draft's tokens alone (x_decode_tokens; the goal is 3 or
//     less). What keeps it near the floor: the catalogue's mirrored index and
//     the suggestions are made once per catalogue and query, and the skill
//     query segments only the characters around the caret, so a keystroke
//     that leaves the query alone pays for the token decode and little else.
//
//   bench_composer --benchmark_filter=EvaluationPerKeystroke
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "domain/composer_inline_skill.h"
#include "support/clock.h"
#include "ui/conversation/composer/composer_controller.h"

namespace composer_bench {

using namespace varn;

domain::HostSkillEntry skill(int i) {
  domain::HostSkillEntry entry;
  entry.hostID = "host-1";
  entry.name = (i % 3 == 0 ? "deploy-" : i % 3 == 1 ? "build-" : "review-") + std::to_string(i);
  entry.path = "/skills/" + entry.name;
  entry.bodyHash = "hash-" + std::to_string(i);
  entry.summary = "Skill number " + std::to_string(i);
  entry.state = domain::SkillSyncState::mirrored;
  return entry;
}

void EvaluationPerKeystroke(benchmark::State& state) {
  std::vector<domain::HostSkillEntry> catalogue;
  for (int i = 0; i < 2000; ++i) catalogue.push_back(skill(i));

  // 20 tokens spread through prose, about 10,000 characters, a query at the end.
  std::string draft;
  for (int t = 0; t < 20; ++t) {
    while (draft.size() < static_cast<std::size_t>(t + 1) * 480) draft += "the quick brown fox jumps over ";
    draft += domain::ComposerInlineSkill::fromEntry(catalogue[static_cast<std::size_t>(t) * 97]).token() + " ";
  }
  while (draft.size() < 10'000) draft += "lazy dogs ";
  const std::string typed = draft + "x $de";
  const std::string other = draft + "y $de";  // the keystroke: one character changed, the query kept

  boost::asio::io_context main;
  support::ManualClock clock;
  auto values = std::make_shared<ui::conversation::ComposerOwnedValues>();
  auto composer = ui::conversation::ComposerController::make(
      values, main.get_executor(), std::shared_ptr<support::Clock>(&clock, [](support::Clock*) {}));
  ui::conversation::ComposerInputs inputs;
  inputs.skillsAdmitted = true;
  inputs.skillHostID = "host-1";
  inputs.skillEntries = catalogue;
  inputs.hostShortName = "studio";
  inputs.onSelectServiceTier = [](domain::SessionServiceTier) {};
  inputs.serviceTiers = {domain::SessionServiceTier::standard, domain::SessionServiceTier::fast};
  composer->setInputs(std::move(inputs));
  composer->field().setFocused(true);
  composer->field().edit(typed);
  if (composer->evaluate().suggestions->size() < 600 || !composer->evaluate().skillTokensValid) {
    state.SkipWithError("the draft does not exercise the evaluation");
    return;
  }

  bool flip = false;
  bench::compareWithFloors(
      state,
      [&] {
        flip = !flip;
        composer->field().edit(flip ? other : typed);
        benchmark::DoNotOptimize(composer->evaluate().suggestions->size());
      },
      bench::Floor{"decode_tokens", [&] {
                     flip = !flip;
                     benchmark::DoNotOptimize(domain::ComposerInlineSkill::scan(flip ? other : typed).matches.size());
                   }});
}
BENCHMARK(EvaluationPerKeystroke)->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace composer_bench
