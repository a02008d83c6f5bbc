// libFuzzer entry of the Paseo creation lifecycle's record reader (fuzz/creation_records.h).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "bridges/paseo/sync/fuzz/creation_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    varn::paseo::fuzzing::readCreationRecords(varn::support::ByteView(data, size));
  } catch (const std::exception&) {
    std::abort();  // a fault the reader let through
  }
  return 0;
}
