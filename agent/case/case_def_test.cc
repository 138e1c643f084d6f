/*
 * Checks the sizes, starting values, refusals and releases of the CaseDef tables. The tests start
 * from small_case, which fills in counts only, and then call the creating and releasing functions
 * in the orders a run could meet. The refusal test changes a count to a huge value and expects the
 * status 1 with the allocation message.
 */
#include "agent/case/case_def.h"

#include <gtest/gtest.h>

#include <climits>

namespace qj {
namespace {

// The counts give 3 + 2 + 1 = 6 parameter names and 4 + 2 = 6 observation slots, the totals that
// the tests look for.
CaseDef small_case() {
  CaseDef c;
  c.npar = 3;
  c.nparfile = 2;
  c.nparsec = 1;
  c.nequation = 2;
  c.npargrp = 2;
  c.nobs = 4;
  c.npriorinf = 2;
  c.nobsgp = 1;
  c.ntemplate = 2;
  c.ninstruct = 3;
  c.nmodcmd = 1;
  return c;
}

TEST(CaseTables, CreatedWithTheirCounts) {
  CaseDef c = small_case();
  ErrorBuffer err;
  ASSERT_EQ(0, create_parameter_tables(c, err));
  EXPECT_EQ(6, c.npar_total);
  EXPECT_EQ(6u, c.par_name.size());
  EXPECT_EQ(std::vector<double>(6, 0.0), c.par_value);
  EXPECT_EQ(3u, c.par_transform.size());
  EXPECT_EQ(3u, c.par_dercom.size());
  EXPECT_EQ(2u, c.pargrp_name.size());
  EXPECT_EQ(std::vector<double>(2, 0.0), c.pargrp_splitthresh);
  EXPECT_EQ(std::vector<int>(2, 0), c.pargrp_split_action);
  EXPECT_EQ(std::vector<int>(3, 0), c.equation_end);
  EXPECT_EQ(2u, c.equation_parameter.size());
  // Two equations at 300 characters each. The capacity is tested because the text itself is still
  // empty.
  EXPECT_GE(c.equation_text.capacity(), 600u);

  ASSERT_EQ(0, create_observation_tables(c, err));
  EXPECT_EQ(6, c.nobs_total);  // prior information lengthens the table
  EXPECT_EQ(6u, c.obs_name.size());
  EXPECT_EQ(6u, c.obs_weight.size());
  EXPECT_EQ(std::vector<double>(1, NOT_GIVEN), c.obsgp_target);
  EXPECT_EQ(2u, c.model_input_file.size());
  EXPECT_EQ(3u, c.model_output_file.size());
  EXPECT_EQ(1u, c.model_command.size());
  ASSERT_EQ(0, create_obs_stddev_table(c, err));
  EXPECT_EQ(4u, c.obs_stddev.size());
  EXPECT_EQ("", err.text);
}

TEST(CaseTables, NoEquationsNoEquationTables) {
  CaseDef c = small_case();
  c.nequation = 0;
  // With the file and secondary parameters gone too, the total falls to the 3 ordinary ones.
  c.nparfile = c.nparsec = 0;
  ErrorBuffer err;
  ASSERT_EQ(0, create_parameter_tables(c, err));
  EXPECT_EQ(3, c.npar_total);
  EXPECT_TRUE(c.equation_end.empty());
  EXPECT_TRUE(c.equation_parameter.empty());
}

TEST(CaseTables, CountsBeyondTheMachineGiveTheAllocationMessage) {
  struct Case {
    const char* what;
    void (*set)(CaseDef&);
    int point;
  } cases[] = {
      {"npar", [](CaseDef& c) { c.npar = INT_MAX; }, 1},
      {"npar_total overflows", [](CaseDef& c) { c.nparfile = c.nparsec = INT_MAX / 2 + 1; }, 1},
      {"nequation", [](CaseDef& c) { c.nequation = INT_MAX; }, 1},
      {"npargrp", [](CaseDef& c) { c.npargrp = INT_MAX; }, 1},
      {"nobs_total overflows", [](CaseDef& c) { c.nobs = c.npriorinf = INT_MAX; }, 2},
      {"ntemplate", [](CaseDef& c) { c.ntemplate = INT_MAX; }, 2},
      {"nmodcmd", [](CaseDef& c) { c.nmodcmd = INT_MAX; }, 2},
  };
  // The field point picks the creating function: 1 for the parameter tables, otherwise the
  // observation tables. Some rows fail on the sum, such as 2 * INT_MAX for nobs_total; others,
  // such as INT_MAX equations at 308 bytes each, about 661 GB, need the machine to hold less than
  // the estimate.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CaseDef c = small_case();
    k.set(c);
    ErrorBuffer err;
    const int status =
        k.point == 1 ? create_parameter_tables(c, err) : create_observation_tables(c, err);
    EXPECT_EQ(1, status);
    EXPECT_EQ("Cannot allocate sufficient memory to continue execution.", err.text);
    // Releasing must also work when creation was refused.
    EXPECT_EQ(0, release_control_data(c));
  }
}

TEST(CaseTables, ReleaseTakesWhatIsStillHeld) {
  CaseDef c = small_case();
  ErrorBuffer err;
  // Released before any table exists, half-way, after the run loop's early
  // release and a second time: always status 0.
  EXPECT_EQ(0, release_control_data(c));
  // The counts outlive a release, so the tables can be created afterwards from the same struct.
  ASSERT_EQ(0, create_parameter_tables(c, err));
  ASSERT_EQ(0, create_observation_tables(c, err));
  release_manager_tables(c);
  EXPECT_TRUE(c.par_change_limit.empty());
  EXPECT_TRUE(c.par_lower.empty());
  EXPECT_TRUE(c.par_upper.empty());
  EXPECT_TRUE(c.par_group.empty());
  EXPECT_TRUE(c.obs_weight.empty());
  EXPECT_TRUE(c.obs_group.empty());
  EXPECT_EQ(3u, c.par_transform.size());  // what the agent still needs stays
  EXPECT_EQ(6u, c.obs_name.size());
  EXPECT_EQ(0, release_control_data(c));
  EXPECT_TRUE(c.par_name.empty());
  EXPECT_TRUE(c.par_transform.empty());
  EXPECT_TRUE(c.obs_name.empty());
  EXPECT_TRUE(c.model_command.empty());
  EXPECT_TRUE(c.equation_end.empty());
  // A capacity of 0 shows that the storage was given back and not just emptied.
  EXPECT_EQ(0u, c.par_name.capacity());
  EXPECT_EQ(0, release_control_data(c));
}

}  // namespace
}  // namespace qj
