#pragma once
// A lane reply operation that keeps what it is handed: each reply's text,
// cutoff and read trace, in order.

#include <optional>
#include <string>
#include <vector>

#include "connector/model/agent_model_reply.h"

namespace lane_reply_capture {

struct LaneReplies {
  varn::connector::AgentModelReply capture() {
    return [this](varn::support::Bytes bytes, std::optional<varn::support::Instant> cutoff,
                  std::optional<varn::connector::DownlinkReadTrace> trace) -> varn::support::Task<void> {
      replies.push_back(std::string(bytes.begin(), bytes.end()));
      cutoffs.push_back(cutoff);
      traces.push_back(trace);
      co_return;
    };
  }

  std::vector<std::string> replies;
  std::vector<std::optional<varn::support::Instant>> cutoffs;
  std::vector<std::optional<varn::connector::DownlinkReadTrace>> traces;
};

}  // namespace lane_reply_capture
