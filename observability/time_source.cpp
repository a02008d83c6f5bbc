/*
 * Converts the system clock's reading to fractional seconds since the Unix epoch, as a Date.
 */
#include "observability/time_source.h"

#include <chrono>

namespace varn::observability {

support::Date systemNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return support::Date::fromUnixSeconds(std::chrono::duration<double>(since).count());
}

}  // namespace varn::observability
