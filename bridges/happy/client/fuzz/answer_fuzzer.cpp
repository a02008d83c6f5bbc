// libFuzzer target over the Happy client's readers of the service's answers (bridges/happy/client/fuzz/answer_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "bridges/happy/client/fuzz/answer_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::happy::fuzzing::checkServiceAnswer(varn::support::ByteView(data, size));
  return 0;
}
