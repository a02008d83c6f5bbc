// libFuzzer target over the kernel socket table reader (fuzz/tcp_table_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "bridges/paseo/bridge/fuzz/tcp_table_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::paseo::fuzzing::checkTcpTable(varn::support::ByteView(data, size));
  return 0;
}
