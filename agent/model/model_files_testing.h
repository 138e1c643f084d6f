// Test fixtures of the model-file tests: a temporary working folder and
// small file helpers.
#pragma once

#include <gtest/gtest.h>

#include "common/temp_folder_testing.h"

namespace test_support {

/// Runs each test in a fresh temporary folder, so that file names in
/// messages are short and fixed.
class InTempFolder : public ::testing::Test {
 protected:
  TempFolder folder_{TempFolder::make_current};
};

}  // namespace test_support
