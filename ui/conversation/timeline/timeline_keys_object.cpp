/*
 * Translates between QML's loosely typed maps and the key rules: measures are unpacked into a
 * geometry, timelineKeyScroll decides, and its answer is flattened into flags and an offset. It
 * keeps no state between keys, so each call needs a full set of measures.
 */
#include "ui/conversation/timeline/timeline_keys_object.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "ui/conversation/timeline/timeline_keys.h"
#include "ui/conversation/timeline/timeline_view_model.h"

namespace varn::ui::conversation {

QVariantMap TimelineKeysObject::scroll(int key, int modifiers, bool inList, bool browsing,
                                       const QVariantMap& measured) const {
  // A measure missing from the map reads as 0.
  const auto number = [&measured](const char* name) { return measured.value(QString::fromLatin1(name)).toDouble(); };
  TimelineKeyGeometry geometry;
  geometry.contentY = number("contentY");
  const double origin = number("originY");
  // With originY -200, margins 10 and 20, contentHeight 1000 and height 600, the offsets run from
  // -210 to 220.
  geometry.bounds = {origin - number("topMargin"),
                     origin + number("contentHeight") + number("bottomMargin") - number("height")};
  geometry.room = ScrollRoom::of(number("height"), 0, number("revealBottom"));
  for (const QVariant& top : measured.value(QStringLiteral("rowTops")).toList()) {
    geometry.rowTops.push_back(top.toDouble());
  }
  geometry.lineHeight = number("lineHeight");
  const TimelineKeyScroll moved = timelineKeyScroll(key, Qt::KeyboardModifiers::fromInt(modifiers), inList, geometry);
  using Kind = TimelineKeyScroll::Kind;
  // The latest output while the reader browses is the jump button's way
  // there (the owner's newest window first).
  return {{QStringLiteral("taken"), moved.kind != Kind::none},
          {QStringLiteral("contentY"), moved.contentY},
          {QStringLiteral("toTop"), moved.kind == Kind::top},
          {QStringLiteral("toTail"), moved.kind == Kind::tail && !browsing},
          {QStringLiteral("jump"), moved.kind == Kind::tail && browsing},
          {QStringLiteral("far"), moved.kind == Kind::top || moved.kind == Kind::tail}};
}

// A page that has finished loading still counts while the shown rows hold some of it back.
bool olderRowsComing(const TimelineViewModel& timeline) {
  return timeline.showsOlderLoading() || timeline.shownRows().held() > 0 || timeline.shownRows().insertsHeld();
}

bool TimelineKeysObject::olderRowsComing(QObject* timeline) const {
  const auto* view = qobject_cast<const TimelineViewModel*>(timeline);
  // The cast gives null for a null or foreign object. The namespace must be named, since the
  // member hides the free function.
  return view && conversation::olderRowsComing(*view);
}

}  // namespace varn::ui::conversation
