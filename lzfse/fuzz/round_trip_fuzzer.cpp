// libFuzzer target: the encoder on arbitrary bytes. Its stream must decode to
// the input, and the bounded form must agree with the unbounded one.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "lzfse/lzfse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn::lzfse;
  const ByteView input(data, size);
  const Bytes stream = compress(input);
  const Bytes output = decompress(stream, size);
  if (output.size() != size || !std::equal(output.begin(), output.end(), data)) std::abort();
  if (compressWithin(input, stream.size()) != stream) std::abort();
  if (!stream.empty() && compressWithin(input, stream.size() - 1).has_value()) std::abort();
  return 0;
}
