// agent_qj started with a standard descriptor closed, as some service
// starters leave it: its console text and reports never reach the link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/session_cases_testing.h"
#include "tests/session_testing.h"

namespace qj::e2e {
namespace {

using fake::ResultBlock;

struct ClosedDescriptor {
  std::string name;
  int descriptor;  // 1 or 2
  bool fatal_end;  // ended by a command the case cannot serve, whose report goes to standard error
};

class ClosedStandardDescriptor : public ::testing::TestWithParam<ClosedDescriptor> {};

// Each run is answered with its exact block, and the link carries nothing
// else up to its end.
TEST_P(ClosedStandardDescriptor, LinkCarriesTheResultBlocksAlone) {
  const ClosedDescriptor& c = GetParam();
  Session s;
  fake::AgentStart how;
  how.closed_descriptor = c.descriptor;
  ASSERT_TRUE(s.open(fixed_column_files(), {"17.6", 1, 2, 0, 0, 0}, how));
  for (const double p : {1.0, 2.0}) {
    ResultBlock r;
    ASSERT_TRUE(s.run({1, {p}, 1, 0, 0, 0, ""}, r)) << p;
    EXPECT_EQ(r.parameters, std::vector<double>{p});
    EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));
  }
  if (c.fatal_end) {
    ASSERT_TRUE(s.m.send_run({2, {1.0}, 1, 0, 0, 0, ""})) << s.m.error;
  } else {
    ASSERT_TRUE(s.m.stop()) << s.m.error;
  }
  EXPECT_TRUE(s.m.agent_closed(30000)) << s.m.error;
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, c.fatal_end ? 1 : 0);
  const std::string runs = RUNNING + COMPLETE + RUNNING + COMPLETE;
  EXPECT_EQ(out, c.descriptor == 1 ? "" : START + runs + (c.fatal_end ? "" : STOPPED));
  EXPECT_EQ(err, c.descriptor == 2 || !c.fatal_end
                     ? ""
                     : fatal_frame(s.hello.identity + ": Agent not started with SVDA\n"));
}

INSTANTIATE_TEST_SUITE_P(Agent, ClosedStandardDescriptor,
                         ::testing::Values(ClosedDescriptor{"OutputClosedThenStopped", 1, false},
                                           ClosedDescriptor{"OutputClosedThenFatal", 1, true},
                                           ClosedDescriptor{"ErrorClosedThenStopped", 2, false},
                                           ClosedDescriptor{"ErrorClosedThenFatal", 2, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qj::e2e
