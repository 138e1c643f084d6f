// Test fixtures of the model-file tests: a temporary working folder and
// small file helpers.
#pragma once

#include <gtest/gtest.h>

#include "common/temp_folder_testing.h"

namespace qj::testing {

/// Runs each test in a fresh temporary folder, so that file names in
/// messages are short and fixed.
class InTempFolder : public ::testing::Test {
 protected:
  test_support::TempFolder folder_{test_support::TempFolder::make_current};
};

using test_support::read_file;
using test_support::write_file;

}  // namespace qj::testing
