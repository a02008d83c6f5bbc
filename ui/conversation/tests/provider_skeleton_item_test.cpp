// The placeholder of a provider still loading: which phase of the sweep it
// draws while shimmering, under reduced motion, at a capture and once its
// list failed.

#include <gtest/gtest.h>

#include <QString>
#include <QVariant>

#include <optional>

#include "ui/conversation/new-thread/provider_skeleton_item.h"

namespace varn::ui::conversation {
namespace provider_skeleton_item_test {

TEST(ProviderSkeletonItem, ShimmersOnlyWhenAskedAndMotionAllows) {
  ProviderSkeletonItem item;
  EXPECT_EQ(item.implicitWidth(), 146);
  item.setCapturePhase(0.4);
  EXPECT_EQ(item.phase(), 0.4);
  item.setCapturePhase(QVariant(QStringLiteral("soon")));  // not a number: no capture
  EXPECT_FALSE(item.capturePhase().isValid());
  item.setCapturePhase(0.4);
  item.setShimmers(false);  // a failed list: the shapes stand still
  EXPECT_EQ(item.phase(), std::nullopt);
  EXPECT_FALSE(item.phaseValue().isValid());
  item.setShimmers(true);
  item.setReduceMotion(true);
  EXPECT_EQ(item.phase(), std::nullopt);
  item.setReduceMotion(false);
  EXPECT_EQ(item.phaseValue().toDouble(), 0.4);
  // A capture outside the sweep stands at its end; one that is no number is none.
  struct Case {
    QVariant capture;
    std::optional<double> phase;
  };
  const Case cases[] = {{1.7, 1.0}, {-2.0, 0.0}, {0.0, 0.0}};
  for (const Case& c : cases) {
    item.setCapturePhase(c.capture);
    EXPECT_EQ(item.phase(), c.phase) << c.capture.toDouble();
  }
}

}  // namespace provider_skeleton_item_test
}  // namespace varn::ui::conversation
