#pragma once
// The store is written in the domain's vocabulary: inside `varn::store` the
// domain's records and rules are named without qualification. Every store
// header includes this one.

namespace varn::domain {}

namespace varn::store {

using namespace varn::domain;

}  // namespace varn::store
