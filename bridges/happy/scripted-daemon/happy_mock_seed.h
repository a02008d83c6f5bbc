#pragma once
// The scripted daemon's seeded history: a deterministic set of workspaces,
// agents (lanes) and past turns spread over several days, enough for a
// client to page through a lifelike transcript of mixed content, one agent
// archived. The result depends only on the two counts and on the UTC
// calendar day of the anchor.
//
// Test code only: never linked by the product.

#include <cstdint>
#include <string>

#include "bridges/happy/scripted-daemon/happy_mock_wire.h"
#include "support/date.h"

namespace varn::happy::testing::HappyMockSeed {

// `agents` lanes over `days` days ending on the anchor's UTC day; empty when
// either is 0 or less.
HappyMockSeedResult generate(std::int64_t agents, std::int64_t days, support::Date anchor);
// The comma-joined content blocks of one seeded reply.
std::string assistantBlocks(std::int64_t day, std::int64_t turnSeq);
// The id of lane `i`.
std::string laneID(std::int64_t i);

}  // namespace varn::happy::testing::HappyMockSeed
