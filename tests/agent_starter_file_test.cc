// The starter file: caches of the instruction passes used when they fit the
// case, passed over with the notice when they do not.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/session_cases_testing.h"

namespace qj::e2e {
namespace {

using fake::ResultBlock;

// A good file is used: the agent says so and scans the templates at once,
// so that a wider template downloaded before the first run is filled at
// the start-up scan's width of 11 columns. The runs read the text's values.
TEST(StarterFile, GoodFileCachesAreUsed) {
  Files files = fixed_column_files();
  files.push_back({"case.qj", starter_bytes({}) + "bytes after the caches"});
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 2, 0, 0, 1}));
  ASSERT_TRUE(s.m.download({{"model.tpl", "vtf $\np=$p             $\n"}})) << s.m.error;
  ResultBlock r;
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));
  }
  EXPECT_EQ(read_file(s.path("model.in")), "p=     1.000000000\n");
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + READING_STARTER + STARTER_OK + RUNNING + COMPLETE + RUNNING + COMPLETE +
                     STOPPED);
}

class BadStarterFile : public ::testing::TestWithParam<Starter> {};

// A file that is missing, short, or whose counts, references or columns do
// not fit is passed over with the notice, and the first run fills the
// caches itself.
TEST_P(BadStarterFile, FirstRunFillsTheCaches) {
  Files files = fixed_column_files();
  if (GetParam().cut != 0) files.push_back({"case.qj", starter_bytes(GetParam())});
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 2, 0, 0, 1}));
  ResultBlock r;
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));
  }
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + READING_STARTER + STARTER_UNREADABLE + RUNNING + COMPLETE + RUNNING +
                     COMPLETE + STOPPED);
}

Starter with_counts(std::string name, std::vector<int32_t> counts) {
  Starter st;
  st.name = std::move(name);
  st.counts = std::move(counts);
  return st;
}
Starter with_caches(std::string name, std::vector<int32_t> caches) {
  Starter st;
  st.name = std::move(name);
  st.caches = std::move(caches);
  return st;
}
Starter cut_at(std::string name, size_t bytes) {
  Starter st;
  st.name = std::move(name);
  st.cut = bytes;
  return st;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadStarterFile,
    ::testing::Values(cut_at("NoFile", 0), with_counts("OtherParameterCount", {2, 2, 1}),
                      with_counts("OtherObservationCount", {1, 3, 1}),
                      with_counts("OtherLineAdvanceCount", {1, 2, 2}),
                      cut_at("EndsInTheReferences", 12 + 24 + 20),
                      with_caches("ReferenceBeyondTheObservations", {1, 11, 10, 20, 1, 3, 1}),
                      with_caches("FirstColumnZero", {1, 0, 10, 20, 1, 2, 1})),
    [](const auto& info) { return info.param.name; });

// With a secondary parameter the manager sends two values, but the starter
// file counts the ordinary parameters only: counting both, it gets the
// notice.
TEST(StarterFile, CountsOrdinaryParametersOnly) {
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.equations = {"q = p * 2"};
  c.line4_extra = "nparsec=1 nequation=1";
  c.observations = {"o1", "o2"};
  c.commands = {"sh model.sh"};
  Files files = fixed_column_files("vtf $\np=$p        $ q=$q        $\n");
  files[0].second = control_file(c);
  for (const int32_t counted : {2, 1}) {
    Starter st;
    st.counts = {counted, 2, 1};
    st.values.assign(static_cast<size_t>(counted) + 2, 0.0);
    files.push_back({"case.qj", starter_bytes(st)});
    Session s;
    ASSERT_TRUE(s.open(files, {"17.6", 2, 2, 0, 0, 1}));
    files.pop_back();
    ResultBlock r;
    ASSERT_TRUE(s.run({1, {1.0, 2.0}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.parameters, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(read_file(s.path("model.in")), "p=1.000000000 q=2.000000000\n");
    const bool used = counted == 1;
    EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));
    int code = -1;
    std::string out, err;
    ASSERT_TRUE(s.stop(code, out, err));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, START + READING_STARTER + (used ? STARTER_OK : STARTER_UNREADABLE) + RUNNING +
                       COMPLETE + STOPPED);
  }
}

// Free, fixed and semi-fixed items and a backward line advance, over a
// model output whose first pass gives 1.5, 2.5 and 3.5.
struct MixedStarter {
  std::string name;
  std::string instructions;
  std::vector<int32_t> counts;
  std::vector<int32_t> caches;  // first, last, references, advances
  bool used;
};

class StarterFileFit : public ::testing::TestWithParam<MixedStarter> {};

// A starter file is used when its caches fit the instructions: the slots of
// free items may hold anything and a line advance may be negative; a file
// that would make every run fail or read other observations, lines or
// columns than a first pass (a reference, a line advance or a column range
// other than the text states, more slots than it holds) gets the notice
// and the first run fills the caches. Either way every run reads the
// text's values.
TEST_P(StarterFileFit, UsedOnlyWhenEveryRunCanFollowIt) {
  const MixedStarter& f = GetParam();
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"o1", "o2", "o3"};
  c.commands = {"sh model.sh"};
  Starter st;
  st.counts = f.counts;
  st.values.assign(4, 0.0);
  st.caches = f.caches;
  const Files files = {
      {"case.vrn", control_file(c)},
      {"model.tpl", "vtf $\np=$p        $\n"},
      {"model.ins", f.instructions},
      {"model.sh", "#!/bin/sh\nprintf '%10s%10s\\n%10s\\n' 1.5 2.5 3.5 > model.out\n"},
      {"case.qj", starter_bytes(st)}};
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 3, 0, 0, 1}));
  ResultBlock r;
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5, 3.5}));
  }
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + READING_STARTER + (f.used ? STARTER_OK : STARTER_UNREADABLE) + RUNNING +
                     COMPLETE + RUNNING + COMPLETE + STOPPED);
}

const std::string FIXED_MIDDLE = "vif @\nl1 !o1! [o2]11:20\nl-1 !o3!\n";
const std::string SEMI_FIXED_MIDDLE = "vif @\nl1 !o1! (o2)19:19\nl-1 !o3!\n";
// Two line advances on one line, for a count of one line.
const std::string ADVANCE_WITHIN_LINE = "vif @\nl1 !o1! [o2]11:20 l-1 !o3!\n";
// A first pass caches columns 1:10, 11:20 and 1:10 and advances 1 and 1.
const std::string FIXED_ONLY = "vif @\nl1 [o1]1:10 [o2]11:20\nl1 [o3]1:10\n";
constexpr int32_t LARGEST = 2147483647;

// Rows: name, instructions, counts, then first columns, last columns,
// references and line advances. A refused row's other slots hold what
// would pass, so that it is refused for its own fault.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Caches, StarterFileFit,
    ::testing::Values(
        MixedStarter{"FreeSlotsHoldAnything", FIXED_MIDDLE, {1, 3, 2},
                     {0, 11, -7, /**/ -7, 20, 0, /**/ 1, 2, 3, /**/ 1, -1}, true},
        MixedStarter{"SemiFixedSlotUsed", SEMI_FIXED_MIDDLE, {1, 3, 2},
                     {0, 19, 0, /**/ 0, 19, 0, /**/ 1, 2, 3, /**/ 1, -1}, true},
        MixedStarter{"FixedColumnZero", FIXED_MIDDLE, {1, 3, 2},
                     {1, 0, 1, /**/ 1, 20, 1, /**/ 1, 2, 3, /**/ 1, -1}, false},
        MixedStarter{"SemiFixedColumnZero", SEMI_FIXED_MIDDLE, {1, 3, 2},
                     {1, 0, 1, /**/ 1, 19, 1, /**/ 1, 2, 3, /**/ 1, -1}, false},
        MixedStarter{"LastColumnBeforeFirst", FIXED_MIDDLE, {1, 3, 2},
                     {1, 11, 1, /**/ 1, 10, 1, /**/ 1, 2, 3, /**/ 1, -1}, false},
        MixedStarter{"ObservationNamedTwice", FIXED_MIDDLE, {1, 3, 2},
                     {1, 11, 1, /**/ 1, 20, 1, /**/ 1, 2, 1, /**/ 1, -1}, false},
        MixedStarter{"ReferenceZero", FIXED_MIDDLE, {1, 3, 2},
                     {1, 11, 1, /**/ 1, 20, 1, /**/ 1, 0, 3, /**/ 1, -1}, false},
        MixedStarter{"ReferencesSwappedWithinALine", FIXED_MIDDLE, {1, 3, 2},
                     {1, 11, 1, /**/ 1, 20, 1, /**/ 2, 1, 3, /**/ 1, -1}, false},
        MixedStarter{"ReferencesSwappedAcrossLines", FIXED_MIDDLE, {1, 3, 2},
                     {1, 11, 1, /**/ 1, 20, 1, /**/ 3, 2, 1, /**/ 1, -1}, false},
        MixedStarter{"ReferencesInACycleOfThree", FIXED_MIDDLE, {1, 3, 2},
                     {1, 11, 1, /**/ 1, 20, 1, /**/ 2, 3, 1, /**/ 1, -1}, false},
        MixedStarter{"MoreAdvancesThanSlots", ADVANCE_WITHIN_LINE, {1, 3, 1},
                     {1, 11, 1, /**/ 1, 20, 1, /**/ 1, 2, 3, /**/ 1}, false},
        MixedStarter{"AsTheTextStates", FIXED_ONLY, {1, 3, 2},
                     {1, 11, 1, /**/ 10, 20, 10, /**/ 1, 2, 3, /**/ 1, 1}, true},
        MixedStarter{"LineAdvancesTwoAndOne", FIXED_ONLY, {1, 3, 2},
                     {1, 11, 1, /**/ 10, 20, 10, /**/ 1, 2, 3, /**/ 2, 1}, false},
        MixedStarter{"LineAdvanceOfTheLargestInteger", FIXED_ONLY, {1, 3, 2},
                     {1, 11, 1, /**/ 10, 20, 10, /**/ 1, 2, 3, /**/ 1, LARGEST}, false},
        MixedStarter{"FirstColumnOfTheLargestInteger", FIXED_ONLY, {1, 3, 2},
                     {1, LARGEST, 1, /**/ 10, LARGEST, 10, /**/ 1, 2, 3, /**/ 1, 1}, false},
        MixedStarter{"LastColumnOtherThanStated", FIXED_ONLY, {1, 3, 2},
                     {1, 11, 1, /**/ 10, 20, 9, /**/ 1, 2, 3, /**/ 1, 1}, false},
        MixedStarter{"FixedColumnsSwapped", FIXED_ONLY, {1, 3, 2},
                     {11, 1, 1, /**/ 20, 10, 10, /**/ 1, 2, 3, /**/ 1, 1}, false}),
    [](const auto& info) { return info.param.name; });
// clang-format on

}  // namespace
}  // namespace qj::e2e
