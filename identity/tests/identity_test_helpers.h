#pragma once
// Helpers shared by the identity tests.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/tests/temporary_directory.h"

namespace varn::identity::testing {

using support::testing::TemporaryDirectory;

}  // namespace varn::identity::testing
