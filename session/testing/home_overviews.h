#pragma once
// The conversations the home benchmarks list: `count` overviews on five
// hosts ("Machine 0" to "Machine 4"), titled from eight phrases, each with a
// Markdown preview of its own, a minute apart from `now` back; nine agents in
// ten listed by their host.

#include <string>
#include <unordered_map>
#include <vector>

#include "domain/agent_summary.h"
#include "session/session_records.h"
#include "support/date.h"

namespace varn::session::testing {

struct HomeOverviews {
  std::vector<session::ConversationOverview> overviews;
  std::vector<domain::AgentSummary> agents;
  std::unordered_map<std::string, std::string> hostNames;
};

inline HomeOverviews homeOverviews(int count, support::Date now) {
  static const char* const kWords[] = {"Refactor the cache", "Fix flaky tests",   "Release notes",
                                       "Sync the mirror",    "Profile the parser", "Review the patch",
                                       "Clean up logging",   "Port to Café"};
  constexpr int kHosts = 5;
  HomeOverviews made;
  for (int h = 0; h < kHosts; ++h) made.hostNames.emplace("host-" + std::to_string(h), "Machine " + std::to_string(h));
  for (int i = 0; i < count; ++i) {
    session::ConversationOverview o;
    o.key = {"host-" + std::to_string(i % kHosts), "agent-" + std::to_string(i)};
    o.title = std::string(kWords[i % 8]) + " " + std::to_string(i / 8);
    o.lastMessagePreview = "## Step " + std::to_string(i) + "\n**Done**: updated `file_" + std::to_string(i) +
                           ".cpp` and the [notes](https://example.com/" + std::to_string(i) +
                           ") for the _next_ run; all green.";
    o.lastActivityAt = now.addingSeconds(-60.0 * i);
    o.status = domain::AgentStatus::idle;
    if (i % 10 != 0) {
      domain::AgentSummary agent;
      agent.id = o.key.agentID;
      agent.hostID = o.key.hostID;
      agent.title = o.title;
      agent.updatedAt = *o.lastActivityAt;
      made.agents.push_back(std::move(agent));
    }
    made.overviews.push_back(std::move(o));
  }
  return made;
}

}  // namespace varn::session::testing
