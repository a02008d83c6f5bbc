// The mirror of the latest thread controls the re-projection sends.

#include "connector/engine/control_mirror.h"

#include <gtest/gtest.h>

#include "domain/tolm_change.h"

namespace control_mirror_test {

using namespace varn;
using namespace varn::connector;

TEST(ControlMirror, KeepsTheLatestControls) {
  ControlMirror mirror;
  domain::ThreadControlState busy;
  // One state has an active turn; the other has both sets present but empty, which is not the same
  // as a default state.
  busy.activeTurnIDs = domain::TextSet{"t"};
  domain::ThreadControlState emptySets;
  emptySets.activeTurnIDs = domain::TextSet{};
  emptySets.pendingPermissionIDs = domain::TextSet{};
  mirror.record(domain::TolmChange(domain::change::ControlChanged{"a", busy}), Ecosystem::paseo);
  mirror.record(domain::TolmChange(domain::change::ControlChanged{"b", emptySets}), Ecosystem::paseo);
  // Present but empty sets still keep a thread in the mirror.
  EXPECT_EQ(mirror.snapshot()[Ecosystem::paseo].size(), 2u);
  // A default control removes the thread's entry, so only "b" is left.
  mirror.record(domain::TolmChange(domain::change::ControlChanged{"a", {}}), Ecosystem::paseo);
  EXPECT_EQ(mirror.snapshot()[Ecosystem::paseo].size(), 1u);
  mirror.record(domain::TolmChange(domain::change::ConnectionChanged{domain::ConnectionState::online}),
                Ecosystem::paseo);
  // Asks with count because operator[] would create a missing entry. Going online keeps the
  // controls.
  EXPECT_EQ(mirror.snapshot().count(Ecosystem::paseo), 1u);
  mirror.record(domain::TolmChange(domain::change::ConnectionChanged{domain::ConnectionState::degraded}),
                Ecosystem::paseo);
  // Degraded drops the ecosystem as a whole, "b" included.
  EXPECT_EQ(mirror.snapshot().count(Ecosystem::paseo), 0u);
}

}  // namespace control_mirror_test
