/*
 * Keeps the id set and the arrival queue in step; a zero capacity stores nothing and answers
 * false.
 */
#include "store/recent_id_window.h"

namespace varn::store {

bool RecentIDWindow::insert(const std::string& id) {
  if (capacity_ == 0 || !members_.insert(id).second) return false;
  order_.push_back(id);
  while (order_.size() > capacity_) {
    members_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

}  // namespace varn::store
