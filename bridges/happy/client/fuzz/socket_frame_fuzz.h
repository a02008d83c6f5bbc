#pragma once
// The update socket frame codec's fuzz property, shared by the libFuzzer
// target and the corpus replay test: any text decodes without failing; an
// event carries a JSON object; the id and call readers agree with the
// decoder; and an acknowledgement the codec writes decodes to its id and
// response.

#include "support/bytes.h"

namespace varn::happy::fuzzing {

void checkSocketFrame(support::ByteView data);

}  // namespace varn::happy::fuzzing
