// A starter file whose caches hold other line advances or column ranges
// than the instruction files state: followed, every run would read other
// lines or columns than a first pass reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/session_cases_testing.h"

namespace qj::e2e {
namespace {

using fake::ResultBlock;

constexpr int32_t LARGEST = 2147483647;

struct StarterCaches {
  std::string name;
  std::vector<int32_t> first, last, advances;  // the references are 1, 2, 3
  bool used;
};

class StarterCachesAgainstTheText : public ::testing::TestWithParam<StarterCaches> {};

// A first pass fills columns 1:10, 11:20 and 1:10 and advances 1 and 1.
// Caches other than those get the notice, and the first run fills them
// itself: both runs read the model's values.
TEST_P(StarterCachesAgainstTheText, AreUsedOnlyWhenTheyAreTheTexts) {
  const StarterCaches& f = GetParam();
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"o1", "o2", "o3"};
  c.commands = {"sh model.sh"};
  Starter st;
  st.counts = {1, 3, 2};
  st.values.assign(4, 0.0);
  st.caches = f.first;
  st.caches.insert(st.caches.end(), f.last.begin(), f.last.end());
  st.caches.insert(st.caches.end(), {1, 2, 3});
  st.caches.insert(st.caches.end(), f.advances.begin(), f.advances.end());
  const Files files = {
      {"case.vrn", control_file(c)},
      {"model.tpl", "vtf $\np=$p        $\n"},
      {"model.ins", "vif @\nl1 [o1]1:10 [o2]11:20\nl1 [o3]1:10\n"},
      {"model.sh", "#!/bin/sh\nprintf '%10s%10s\\n%10s\\n' 1.5 2.5 3.5 > model.out\n"},
      {"case.qj", starter_bytes(st)}};
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 3, 0, 0, 1}));
  ResultBlock r;
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5, 3.5})) << run;
  }
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + READING_STARTER + (f.used ? STARTER_OK : STARTER_UNREADABLE) + RUNNING +
                     COMPLETE + RUNNING + COMPLETE + STOPPED);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StarterCachesAgainstTheText,
    ::testing::Values(
        StarterCaches{"AsTheTextStates", {1, 11, 1}, {10, 20, 10}, {1, 1}, true},
        StarterCaches{"LineAdvancesTwoAndOne", {1, 11, 1}, {10, 20, 10}, {2, 1}, false},
        StarterCaches{
            "LineAdvanceOfTheLargestInteger", {1, 11, 1}, {10, 20, 10}, {1, LARGEST}, false},
        StarterCaches{
            "FirstColumnOfTheLargestInteger", {1, LARGEST, 1}, {10, LARGEST, 10}, {1, 1}, false},
        StarterCaches{"LastColumnOtherThanStated", {1, 11, 1}, {10, 20, 9}, {1, 1}, false},
        StarterCaches{"FixedColumnsSwapped", {11, 1, 1}, {20, 10, 10}, {1, 1}, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qj::e2e
