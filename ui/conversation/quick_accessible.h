#pragma once
// Items made in C++ that describe themselves to an assistive technology:
// the attached object behind QML's `Accessible`, which their role, name and
// description are read from (made on first asking), and a base that is
// told each time a technology comes on. Main thread only.

class QObject;
class QQuickItem;

namespace varn::ui {

QObject* quickAccessibleOf(QQuickItem* item);

class AccessibleDescriber {
 public:
  AccessibleDescriber();
  virtual ~AccessibleDescriber();
  AccessibleDescriber(const AccessibleDescriber&) = delete;
  AccessibleDescriber& operator=(const AccessibleDescriber&) = delete;

  // Gives the technology what the item reads as, when one is on.
  virtual void describe() = 0;

  // Whether an assistive technology is on, as the platform last told.
  static bool accessibilityOn();
  // From now on the describers alive are told as a technology comes on
  // (the module does this as it registers its types).
  static void followAccessibility();
};

}  // namespace varn::ui
