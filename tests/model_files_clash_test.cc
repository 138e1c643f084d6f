// Model input and output files that are files of the case: a template, an
// instruction file or the control file, by name, another spelling or a
// link. The agent writes the model input files and deletes the model output
// files before each run, so such a case must be refused before either
// happens, leaving every file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/folder_tree_testing.h"
#include "tests/session_testing.h"

namespace qj::e2e {
namespace {

using fake::ResultBlock;

// Two pairs of each kind; the model reads nothing and writes both outputs.
CaseFile two_pair_case() {
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0",
                  "q none relative 2.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"o1", "o2"};
  c.commands = {"sh model.sh"};
  c.templates = {"model.tpl model.in", "two.tpl two.in"};
  c.instructions = {"model.ins model.out", "two.ins two.out"};
  return c;
}

// The files of case c, a pair's template and instruction file each, and model.
Files two_pair_files(const CaseFile& c, const std::string& model) {
  // clang-format off
  return {{"case.vrn", control_file(c)},
          {"model.tpl", "vtf $\np=$p        $\n"},
          {"two.tpl", "vtf $\nq=$q        $\n"},
          {"model.ins", "vif @\nl1 [o1]1:10\n"},
          {"two.ins", "vif @\nl1 [o2]1:10\n"},
          {"model.sh", model}};
  // clang-format on
}

enum class Kind { model_input, model_output };
enum class Link { none, hard, symbolic };

struct Clash {
  std::string name;
  Kind kind;
  std::string pair;   // replaces the second pair of its kind
  Link link;          // the pair's model file made this link ...
  std::string to;     // ... to this file
  std::string named;  // the file the message names
};

class ModelFileOfTheCase : public ::testing::TestWithParam<Clash> {};

// A model input file that is a file of the case is answered with the
// model-input failure code; a model output file with the message of an
// output file that cannot be deleted and no answer. Either way the agent
// ends with status 1, the model has not run and no file has changed.
TEST_P(ModelFileOfTheCase, IsRefusedBeforeAnythingIsWrittenOrDeleted) {
  const Clash& f = GetParam();
  CaseFile c = two_pair_case();
  (f.kind == Kind::model_input ? c.templates : c.instructions)[1] = f.pair;
  const Files files =
      two_pair_files(c, "#!/bin/sh\ntouch ran\necho 1.5 > model.out\necho 2.5 > two.out\n");
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 2, 2, 0, 0, 0}));
  const std::string model_file = f.pair.substr(f.pair.find(' ') + 1);
  if (f.link == Link::hard) std::filesystem::create_hard_link(s.path(f.to), s.path(model_file));
  if (f.link == Link::symbolic) std::filesystem::create_symlink(f.to, s.path(model_file));
  const std::vector<std::string> before = test_support::folder_tree(s.m.folder());

  ASSERT_TRUE(s.m.send_run({1, {1.0, 2.0}, 1, 0, 0, 0, ""})) << s.m.error;
  std::string message;
  if (f.kind == Kind::model_input) {
    ResultBlock r;
    ASSERT_TRUE(s.m.receive_results(2, 2, r)) << s.m.error;
    EXPECT_EQ(r.parameters, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(r.outputs, all(FAIL_MODEL_INPUT, 2));
    message = "Cannot open model input file " + f.named + " to update parameter values.";
  } else {
    EXPECT_TRUE(s.m.agent_closed(30000)) << s.m.error;
    message = "Cannot delete file " + f.named + ".";
  }
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(unwrapped(out), START + stop_frame(message));
  EXPECT_EQ(test_support::folder_tree(s.m.folder()), before);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Pairs, ModelFileOfTheCase,
    ::testing::Values(
        Clash{"InputIsAnotherPairsTemplate", Kind::model_input, "two.tpl model.tpl", Link::none, "", "model.tpl"},
        Clash{"InputIsTheControlFile", Kind::model_input, "two.tpl case.vrn", Link::none, "", "case.vrn"},
        Clash{"InputIsAnInstructionFile", Kind::model_input, "two.tpl two.ins", Link::none, "", "two.ins"},
        Clash{"InputIsItsOwnTemplate", Kind::model_input, "two.tpl two.tpl", Link::none, "", "two.tpl"},
        Clash{"InputIsItsOwnTemplateSpeltOtherwise", Kind::model_input, "two.tpl ./two.tpl", Link::none, "", "./two.tpl"},
        Clash{"InputHardLinkToItsOwnTemplate", Kind::model_input, "two.tpl two.in", Link::hard, "two.tpl", "two.in"},
        Clash{"InputSymbolicLinkToItsOwnTemplate", Kind::model_input, "two.tpl two.in", Link::symbolic, "two.tpl", "two.in"},
        Clash{"InputHardLinkToAnotherPairsTemplate", Kind::model_input, "two.tpl two.in", Link::hard, "model.tpl", "two.in"},
        Clash{"InputSymbolicLinkToTheControlFile", Kind::model_input, "two.tpl two.in", Link::symbolic, "case.vrn", "two.in"},
        Clash{"OutputIsATemplate", Kind::model_output, "two.ins model.tpl", Link::none, "", "model.tpl"},
        Clash{"OutputIsAnInstructionFile", Kind::model_output, "two.ins model.ins", Link::none, "", "model.ins"},
        Clash{"OutputIsItsOwnInstructionFile", Kind::model_output, "two.ins two.ins", Link::none, "", "two.ins"},
        Clash{"OutputIsTheControlFileSpeltOtherwise", Kind::model_output, "two.ins ./case.vrn", Link::none, "", "./case.vrn"},
        Clash{"OutputHardLinkToAnInstructionFile", Kind::model_output, "two.ins two.out", Link::hard, "model.ins", "two.out"},
        Clash{"OutputSymbolicLinkToATemplate", Kind::model_output, "two.ins two.out", Link::symbolic, "two.tpl", "two.out"}),
    [](const auto& info) { return info.param.name; });
// clang-format on

// The same two pairs with files of their own run and read as usual, every
// run: the check passes over model files that do not exist yet and over
// those the runs leave.
TEST(ModelFilesOfTheirOwn, AreWrittenAndRead) {
  const Files files = two_pair_files(
      two_pair_case(), "#!/bin/sh\ncut -c3- model.in > model.out\ncut -c3- two.in > two.out\n");
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 2, 2, 0, 0, 0}));
  ResultBlock r;
  for (double v : {1.5, 2.5}) {
    ASSERT_TRUE(s.run({1, {v, -v}, 1, 0, 0, 0, ""}, r));
    EXPECT_EQ(r.outputs, (std::vector<double>{v, -v}));
  }
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + RUNNING + COMPLETE + RUNNING + COMPLETE + STOPPED);
  EXPECT_EQ(read_file(s.path("model.tpl")), "vtf $\np=$p        $\n");
}

// A model can make a model file a file of the case between runs: the check
// is made at every run request, so run 2 is refused and the template left
// as it was, though run 1 found nothing wrong.
TEST(ModelFileOfTheCase, MadeSoByAnEarlierRunIsRefusedAtTheNextRequest) {
  const Files files = two_pair_files(two_pair_case(),
                                     "#!/bin/sh\necho run >> runs\nrm two.in\nln -s two.tpl two.in\n"
                                     "echo 1.5 > model.out\necho 2.5 > two.out\n");
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 2, 2, 0, 0, 0}));
  ResultBlock r;
  ASSERT_TRUE(s.run({1, {1.0, 2.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, (std::vector<double>{1.5, 2.5}));
  ASSERT_TRUE(s.run({1, {3.0, 4.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, all(FAIL_MODEL_INPUT, 2));
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(unwrapped(out),
            START + RUNNING + COMPLETE +
                stop_frame("Cannot open model input file two.in to update parameter values."));
  EXPECT_EQ(read_file(s.path("two.tpl")), "vtf $\nq=$q        $\n");
  EXPECT_EQ(read_file(s.path("runs")), "run\n");
}

}  // namespace
}  // namespace qj::e2e
