/*
 * Checks that free_svda_arrays empties the arrays and resets the row count, and that a second call
 * on already empty data does no harm.
 */
#include "agent/svda/svda_data.h"

#include <gtest/gtest.h>

#include <string>

namespace qj {
namespace {

TEST(SvdaArrays, FreeReleasesEverythingAndCanRunTwice) {
  SvdaData svda;
  svda.tbx.assign(10, 1.0);
  svda.tbx_rows = 5;
  svda.base_par_name = {"a"};
  free_svda_arrays(svda);
  free_svda_arrays(svda);
  EXPECT_TRUE(svda.tbx.empty());
  EXPECT_EQ(0, svda.tbx_rows);
  EXPECT_TRUE(svda.base_par_name.empty());
}

}  // namespace
}  // namespace qj
