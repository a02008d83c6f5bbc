/*
 * Keeps one set of living describers and one flag for whether a technology is on. A describer
 * enters the set when constructed and leaves it when destroyed. Once followAccessibility has
 * installed the observer, each activation updates the flag and then walks the set.
 */
#include "ui/conversation/quick_accessible.h"

#include <QAccessible>
#include <QMetaType>
#include <QQuickItem>
#include <QtQml/qqml.h>

#include <unordered_set>

namespace varn::ui {

namespace {

std::unordered_set<AccessibleDescriber*>& liveDescribers() {
  static std::unordered_set<AccessibleDescriber*> describers;
  return describers;
}

bool& technologyOn() {
  static bool on = QAccessible::isActive();
  return on;
}

class DescriberObserver : public QAccessible::ActivationObserver {
 public:
  void accessibilityActiveChanged(bool active) override {
    technologyOn() = active;
    if (!active) return;
    // The flag is already true here, so describe() can read accessibilityOn(). It must not create
    // or destroy a describer, which would change the set during the walk.
    for (AccessibleDescriber* describer : liveDescribers()) describer->describe();
  }
};

}  // namespace

// Found through its type, as a Text item makes it for itself once an
// assistive technology is on.
QObject* quickAccessibleOf(QQuickItem* item) {
  static QQmlAttachedPropertiesFunc function = nullptr;
  if (!function) {
    const QMetaType type = QMetaType::fromName("QQuickAccessibleAttached*");
    // An unregistered type name gives an invalid type; `function` then stays null and the next
    // call looks again.
    if (type.isValid() && type.metaObject()) function = qmlAttachedPropertiesFunction(nullptr, type.metaObject());
  }
  return function ? qmlAttachedPropertiesObject(item, function, true) : nullptr;
}

AccessibleDescriber::AccessibleDescriber() { liveDescribers().insert(this); }

AccessibleDescriber::~AccessibleDescriber() { liveDescribers().erase(this); }

bool AccessibleDescriber::accessibilityOn() { return technologyOn(); }

void AccessibleDescriber::followAccessibility() {
  static DescriberObserver* observer = [] {
    auto* made = new DescriberObserver;
    // The flag may have been first read earlier, with no observer to keep it current since.
    technologyOn() = QAccessible::isActive();
    QAccessible::installActivationObserver(made);
    return made;
  }();
  static_cast<void>(observer);
}

}  // namespace varn::ui
