#include "connector/engine/cancel_fans.h"

#include <utility>

namespace varn::connector {

std::string CancelFans::key(const support::Uuid& connID, const support::Uuid& generation, const support::Uuid& work) {
  return connID.text() + "|" + generation.text() + "|" + work.text();
}

bool CancelFans::join(const std::string& key, CancelFan::Deliver deliver) {
  std::lock_guard lock(mutex_);
  auto it = fans_.find(key);
  if (it != fans_.end()) {
    it->second->delivers.push_back(std::move(deliver));
    return true;
  }
  auto fan = std::make_shared<CancelFan>();
  fan->delivers.push_back(std::move(deliver));
  fans_.emplace(key, std::move(fan));
  return false;
}

std::vector<CancelFan::Deliver> CancelFans::take(const std::string& key) {
  std::shared_ptr<CancelFan> fan;
  {
    std::lock_guard lock(mutex_);
    auto it = fans_.find(key);
    if (it == fans_.end()) return {};
    fan = std::move(it->second);
    fans_.erase(it);
  }
  return std::move(fan->delivers);
}

void CancelFans::drop(const std::optional<support::Uuid>& connID, const std::optional<support::Uuid>& generation) {
  std::map<std::string, std::shared_ptr<CancelFan>> dropped;  // destroyed after the lock
  std::lock_guard lock(mutex_);
  if (!connID) {
    dropped.swap(fans_);
    return;
  }
  std::string prefix = connID->text() + "|";
  if (generation) prefix += generation->text() + "|";
  for (auto it = fans_.lower_bound(prefix); it != fans_.end() && it->first.starts_with(prefix);) {
    dropped.insert(fans_.extract(it++));
  }
}

std::size_t CancelFans::size() const {
  std::lock_guard lock(mutex_);
  return fans_.size();
}

}  // namespace varn::connector
