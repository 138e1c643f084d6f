// Model input files that cannot be prepared: a template that fails its
// scan, a value too wide for its field, an input file that is its template.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/session_cases_testing.h"

namespace qj::e2e {
namespace {

using fake::ResultBlock;

struct InputFault {
  std::string name;
  std::string tpl;
  bool starter;
  double value;
  std::string message;
};

class ModelInputFails : public ::testing::TestWithParam<InputFault> {};

// A failed template scan or input writing answers with FAIL_MODEL_INPUT and
// ends the agent with status 1; after a starter file the scan comes at
// once, and its block carries zeros for the parameters.
TEST_P(ModelInputFails, AgentAnswersAndEnds) {
  const InputFault& f = GetParam();
  Files files = fixed_column_files(f.tpl);
  if (f.starter) files.push_back({"case.qj", starter_bytes({})});
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 2, 0, 0, f.starter ? 1 : 0}));
  ResultBlock r;
  if (f.starter) {
    ASSERT_TRUE(s.m.receive_results(1, 2, r)) << s.m.error;
    EXPECT_EQ(r.parameters, std::vector<double>{0.0});
  } else {
    ASSERT_TRUE(s.run({1, {f.value}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.parameters, std::vector<double>{f.value});
  }
  EXPECT_EQ(r.outputs, all(FAIL_MODEL_INPUT, 2));
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(unwrapped(out),
            START + (f.starter ? READING_STARTER + STARTER_OK : "") + stop_frame(f.message));
  EXPECT_FALSE(std::filesystem::exists(s.path("model.in")));
}

const std::string UNBALANCED =
    "Unbalanced parameter delimiter at line 2 of template file model.tpl.";

INSTANTIATE_TEST_SUITE_P(
    Faults, ModelInputFails,
    ::testing::Values(
        InputFault{"FirstRunScan", "vtf $\np=$p\n", false, 1.0, UNBALANCED},
        InputFault{"ScanAfterStarter", "vtf $\np=$p\n", true, 0.0, UNBALANCED},
        InputFault{"ValueTooWide", "vtf $\np=$p $\n", false, 1.0e30,
                   "Error writing parameter `p` to model input file(s). Template field width too "
                   "small to represent current value; Number too large to fit, or too small to be "
                   "represented with any precision."}),
    [](const auto& info) { return info.param.name; });

struct OwnTemplate {
  std::string name;
  std::string pair;  // the model input/output line of the template
  std::string link;  // "hard" or "symbolic": m.in made a link to m.tpl
};

class TemplateAsModelInput : public ::testing::TestWithParam<OwnTemplate> {};

// A model input file that is its template, by another spelling or a link,
// is refused with FAIL_MODEL_INPUT before it is written: the template
// stays as it was.
TEST_P(TemplateAsModelInput, IsRefusedAndKept) {
  const OwnTemplate& f = GetParam();
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"o1", "o2"};
  c.commands = {"sh model.sh"};
  c.templates = {f.pair};
  const std::string tpl = "vtf $\np=$p        $\n";
  Files files = fixed_column_files();
  files[0].second = control_file(c);
  files[1] = {f.pair.substr(0, f.pair.find(' ')), tpl};
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 2, 0, 0, 0}));
  if (f.link == "hard") std::filesystem::create_hard_link(s.path("m.tpl"), s.path("m.in"));
  if (f.link == "symbolic") std::filesystem::create_symlink("m.tpl", s.path("m.in"));
  ResultBlock r;
  ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, all(FAIL_MODEL_INPUT, 2));
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  const std::string input = f.pair.substr(f.pair.find(' ') + 1);
  EXPECT_EQ(unwrapped(out), START + stop_frame("Cannot open model input file " + input +
                                               " to update parameter values."));
  EXPECT_EQ(read_file(s.path(files[1].first)), tpl);
}

INSTANTIATE_TEST_SUITE_P(Names, TemplateAsModelInput,
                         ::testing::Values(OwnTemplate{"SameName", "m.tpl m.tpl", ""},
                                           OwnTemplate{"DotSlash", "m.tpl ./m.tpl", ""},
                                           OwnTemplate{"HardLink", "m.tpl m.in", "hard"},
                                           OwnTemplate{"SymbolicLink", "m.tpl m.in", "symbolic"},
                                           OwnTemplate{"MatrixTemplate", "par###.tpl ./par###.tpl",
                                                       ""}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qj::e2e
