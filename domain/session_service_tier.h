#pragma once
// The service tier a thread's model runs at. Two raw values differ from the
// case names: `standard` is "default" and `fast` is "priority"; the texts
// "standard" and "fast" name no tier. JSON: the raw value.

#include "support/enum_names.h"

namespace varn::domain {

enum class SessionServiceTier { standard, fast, ultrafast };

constexpr auto varnEnumNames(SessionServiceTier) {
  return support::makeEnumNames<SessionServiceTier>("SessionServiceTier",
                                                    {{SessionServiceTier::standard, "default"},
                                                     {SessionServiceTier::fast, "priority"},
                                                     {SessionServiceTier::ultrafast, "ultrafast"}});
}

}  // namespace varn::domain
