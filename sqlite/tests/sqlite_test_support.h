#pragma once
// The sqlite tests' temporary directory.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/tests/temporary_directory.h"

namespace varn::sqlite::testing {

using support::testing::TemporaryDirectory;

}  // namespace varn::sqlite::testing
