#pragma once
// The fuzz property of the kernel socket table reader
// (`net::ProcNetTcpListenerOwnership::entries`), shared by the libFuzzer target and
// the corpus replay. The input is one table's text. Read whole, it gives the
// rows its lines give read one at a time; each row's ends, state and uid are
// the hex and decimal its line's columns say, and a line whose columns do not
// say them gives no row. A connection that the table lists (a row that does
// not listen) always has an owner, and any owner found is a row's uid.

#include "support/bytes.h"

namespace varn::paseo::fuzzing {

void checkTcpTable(support::ByteView data);

}  // namespace varn::paseo::fuzzing
