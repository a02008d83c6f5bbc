#pragma once
// The update socket frame codec's fuzz property, shared by the libFuzzer
// target and the corpus replay test: any text decodes without failing; an
// event carries a JSON object, which the socket reads the same from the event
// written again; an acknowledgement's answer to a call is its first argument
// exactly when every argument is an object, and it gives that object as the
// call's result; any text read as a call's result is an object or
// `notConnected`; the id and call readers agree with the decoder; and an
// acknowledgement the codec writes decodes to its id and response.

#include "support/bytes.h"

namespace varn::happy::fuzzing {

void checkSocketFrame(support::ByteView data);

}  // namespace varn::happy::fuzzing
