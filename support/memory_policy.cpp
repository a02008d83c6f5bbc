#include "support/memory_policy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace varn::support {

void giveLargeBlocksBack() {
#if defined(__GLIBC__)
  // A size set once stays: glibc no longer moves it, nor the trim size.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace varn::support
