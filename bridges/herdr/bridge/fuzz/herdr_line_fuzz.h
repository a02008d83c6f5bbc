#pragma once
// The fuzz property of herdr's line reader and the typed readers, shared by
// the libFuzzer target and the corpus replay: any bytes, fed whole or cut at
// a point the first byte chooses, give the same messages (or the same
// refusal), and every message read as an agent list or a pane read either
// answers or refuses with `HerdrError::malformed`.

#include "support/bytes.h"

namespace varn::herdr::fuzzing {

void checkHerdrLines(support::ByteView data);

}  // namespace varn::herdr::fuzzing
