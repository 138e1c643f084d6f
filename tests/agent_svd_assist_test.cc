// SVD assist in a session: super-parameter updates that rewrite
// "mundlev.tpl", and the eigenvector matrix as its columns arrive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/edit_format.h"
#include "common/platform.h"
#include "tests/session_cases_testing.h"

namespace qj::e2e {
namespace {

using fake::ResultBlock;
using fake::UploadedFile;

const std::string BASE_CONTROL_FILE =
    "vcf\n* control data\nrestart estimation\n3 2 1 0 1\n1 1 single point\n"
    "10.0 -3.0 0.3 0.03 10\n10.0 10.0 0.001\n0.1\n30 0.005 4 4 0.005 4\n1 1 1\n"
    "* parameter groups\ng relative 0.01 0.0 switch 2.0 parabolic\n"
    "* parameter data\n"
    "k1 log factor 1.0 0.1 10.0 g 1.0 0.0\n"
    "k2 none relative 2.0 -5.0 5.0 g 1.0 0.0\n"
    "k3 fixed relative 3.0 -5.0 5.0 g 2.0 1.0\n"
    "* observation groups\nobsgp\n* observation data\nb1 1.0 1.0 obsgp\nb2 1.0 1.0 obsgp\n"
    "* model command line\nbase.sh\n"
    "* model input/output\nbase.tpl base.in\nbase.ins base.out\n";

std::string mundlev(const std::string& counts, const std::string& super, const std::string& base,
                    const std::string& eigenvectors, const std::string& scales) {
  return "vtf $\n* control data\n" + counts + "           1\n* VORN parameter data\n" + super +
         "* base parameter data\n" + base + "* model input files\n base.tpl  base.in\n" +
         "* eigenvector matrix\n" + eigenvectors + "* scale factor matrix\n" + scales;
}

const std::string FIRST_MUNDLEV =
    mundlev("           3           2           1           1\n",
            "$                    sp1$    1.000000000000000    \n"
            "$                    sp2$   -2.000000000000000    \n",
            " k1                  1    1.500000000000000       0.1000000000000000        "
            "10.00000000000000        1.000000000000000        0.000000000000000    \n"
            " k2                  0    2.500000000000000       -5.000000000000000        "
            "5.000000000000000        1.000000000000000        0.000000000000000    \n"
            " k3           -1000000    3.500000000000000       -5.000000000000000        "
            "5.000000000000000        2.000000000000000        1.000000000000000    \n",
            // One column for two super parameters: its second row is cleared.
            "  0.6000000000000000       0.000000000000000    \n",
            "   1.000000000000000       2.000000000000000       4.000000000000000    \n");

const std::string SECOND_MUNDLEV =
    mundlev("           3           2           2           1\n",
            "$                    sp1$    12345.67800000000    \n"
            "$                    sp2$   1.0000000000000000E-03\n",
            " k1                  1   0.7500000000000000       0.1000000000000000        "
            "10.00000000000000        1.000000000000000        0.000000000000000    \n"
            " k2                 -1    2.000000000000000       -5.000000000000000        "
            "5.000000000000000        1.000000000000000        0.000000000000000    \n"
            " k3                  0    3.000000000000000       -5.000000000000000        "
            "5.000000000000000        2.000000000000000        1.000000000000000    \n",
            "  0.1000000000000000      0.2000000000000000    \n"
            "  0.3000000000000000      1.0000000000000001E-05\n",
            "  0.5000000000000000      0.2500000000000000       3.000000000000000    \n");

const std::string WRITING_MUNDLEV =
    "\n VORN_QJ agent writing new mundlev.tpl....\n - file mundlev.tpl written ok.\n\n";

// Two super-parameter updates, the second with more columns than the
// first, each rewriting "mundlev.tpl" before its run; a plain run between
// them leaves the file alone.
struct SvdCase {
  bool scaling;
  bool other_byte_order;
};

class SvdAssist : public ::testing::TestWithParam<SvdCase> {};

// Without base-parameter scaling no factors travel and the file ends with
// the eigenvectors.
TEST_P(SvdAssist, UpdatesRewriteTheMundlevTemplate) {
  const bool scaling = GetParam().scaling;
  // The switch is the last number of the counts line, above the count of
  // model input files.
  auto as_written = [&](std::string text) {
    if (scaling) return text;
    text.erase(text.find("* scale factor matrix\n"));
    text.replace(text.find("           1\n           1\n"), 12, "           0");
    return text;
  };
  CaseFile c;
  c.parameters = {"sp1 none relative 1.0 -10.0 10.0 g1 1.0 0.0",
                  "sp2 none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"o1", "o2"};
  c.commands = {"sh model.sh"};
  c.svd_assist = scaling ? "base.vrn\nbase.jcb\n0 1\n" : "base.vrn\nbase.jcb\n";
  const Files files = {{"case.vrn", control_file(c)},
                       {"base.vrn", BASE_CONTROL_FILE},
                       {"model.tpl", "vtf $\nsp1=$sp1      $\nsp2=$sp2      $\n"},
                       {"model.ins", "vif @\nl1 @sp1=@ !o1!\nl1 @sp2=@ !o2!\n"},
                       {"model.sh", COPY_MODEL}};
  Session s(GetParam().other_byte_order);
  ASSERT_TRUE(s.open(files, {"17.6", 2, 2, 0, 1, 0}));

  ResultBlock r;
  fake::SvdaUpdate first{
      1, {1.0, -2.0}, {1.5, 2.5, 3.5}, {1, 0, -1000000}, {{0.6, 0.8}}, {1.0, 2.0, 4.0}};
  if (!scaling) first.scale_factors.clear();
  ASSERT_TRUE(s.m.send_run_svda({2, {1.0, -2.0}, 1, 0, 0, 1, "first update"}, first)) << s.m.error;
  ASSERT_TRUE(s.m.receive_results(2, 2, r)) << s.m.error;
  EXPECT_EQ(r.outputs, (std::vector<double>{1.0, -2.0}));
  EXPECT_EQ(read_file(s.path("vorn####.pfl")), " \"first update\"\n");
  std::vector<UploadedFile> up;
  ASSERT_TRUE(s.m.upload({"mundlev.tpl"}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].blocks, 1);
  const std::string first_file = as_written(FIRST_MUNDLEV);
  EXPECT_EQ(up[0].data, first_file + blanks(2000 - first_file.size()));

  ASSERT_TRUE(s.run({1, {0.5, 0.25}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(read_file(s.path("mundlev.tpl")), first_file);

  fake::SvdaUpdate second{2,          {12345.678, 1e-3},         {0.75, 2.0, 3.0},
                          {1, -1, 0}, {{0.1, 0.2}, {0.3, 1e-5}}, {0.5, 0.25, 3.0}};
  if (!scaling) second.scale_factors.clear();
  ASSERT_TRUE(s.m.send_run_svda({2, {3.0, 4.0}, 1, 0, 0, 0, ""}, second)) << s.m.error;
  ASSERT_TRUE(s.m.receive_results(2, 2, r)) << s.m.error;
  EXPECT_EQ(r.outputs, (std::vector<double>{3.0, 4.0}));
  ASSERT_TRUE(s.m.upload({"mundlev.tpl"}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 1u);
  const std::string second_file = as_written(SECOND_MUNDLEV);
  EXPECT_EQ(up[0].data, second_file + blanks(2000 - second_file.size()));

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + WRITING_MUNDLEV + RUNNING + COMPLETE + RUNNING + COMPLETE +
                     WRITING_MUNDLEV + RUNNING + COMPLETE + STOPPED);
  EXPECT_EQ(err, "");
}

Files svd_case_files() {
  CaseFile c;
  c.parameters = {"sp1 none relative 1.0 -10.0 10.0 g1 1.0 0.0",
                  "sp2 none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"o1", "o2"};
  c.commands = {"sh model.sh"};
  c.svd_assist = "base.vrn\nbase.jcb\n";
  return {{"case.vrn", control_file(c)},
          {"base.vrn", BASE_CONTROL_FILE},
          {"model.tpl", "vtf $\nsp1=$sp1      $\nsp2=$sp2      $\n"},
          {"model.ins", "vif @\nl1 @sp1=@ !o1!\nl1 @sp2=@ !o2!\n"},
          {"model.sh", COPY_MODEL}};
}

// An update whose eigenvector matrix the agent could never hold ends it with
// the fatal frame at once, instead of an out-of-memory kill. The matrix
// asked for is 2 x 2147483647 doubles, 32 GiB; under a 1 GiB address-space
// limit that holds on any machine.
TEST(SvdAssistUpdate, MatrixTooLargeForTheMachineIsFatal) {
  if (test_support::ADDRESS_SANITIZER) {
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit leaves";
  }
  Session s;
  ASSERT_TRUE(s.m.start_agent(agent_under(svd_case_files(), "ulimit -v 1048576"))) << s.m.error;
  ASSERT_TRUE(s.m.open_session({"17.6", 2, 2, 0, 1, 0}, s.hello)) << s.m.error;
  fake::SvdaUpdate huge{2147483647, {1.0, -2.0}, {1.5, 2.5, 3.5}, {1, 0, -1000000}, {}, {}};
  ASSERT_TRUE(s.m.send_run_svda({2, {1.0, -2.0}, 1, 0, 0, 0, ""}, huge)) << s.m.error;
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, fatal_frame(s.hello.identity + ": Failed to allocate TBX.\n"));
}

// An update that announces 2^28 eigenvector columns (4 GiB) and sends none
// takes no memory for them: the matrix grows as its columns arrive.
TEST(SvdAssistUpdate, AnnouncedColumnsTakeNoMemoryBeforeTheyArrive) {
  Session s;
  ASSERT_TRUE(s.open(svd_case_files(), {"17.6", 2, 2, 0, 1, 0}));
  const long before = peak_memory_kb_when_waiting(s.m.agent_pid());
  ASSERT_GT(before, 0);
  fake::SvdaUpdate announced{1 << 28, {1.0, -2.0}, {1.5, 2.5, 3.5}, {1, 0, -1000000}, {}, {}};
  ASSERT_TRUE(s.m.send_run_svda({2, {1.0, -2.0}, 1, 0, 0, 0, ""}, announced)) << s.m.error;
  // A few columns arrive, the rest never do.
  for (int j = 0; j < 3; ++j) ASSERT_TRUE(s.m.send_doubles(std::vector<double>{0.5, 0.25}));
  const long after = peak_memory_kb_when_waiting(s.m.agent_pid());
  EXPECT_LT(after - before, 16 * 1024) << "kB before " << before << ", after " << after;
  s.m.drop();
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, fatal_frame("TCPRECV: error receiving data\n"));
}

// Columns that arrive while the matrix grows each land where they belong,
// within an update and across updates of fewer and of more columns.
TEST(SvdAssistUpdate, GrowingMatrixKeepsEveryColumn) {
  Session s;
  ASSERT_TRUE(s.open(svd_case_files(), {"17.6", 2, 2, 0, 1, 0}));
  for (int columns : {300, 5, 700}) {
    fake::SvdaUpdate update{columns, {1.0, -2.0}, {1.5, 2.5, 3.5}, {1, 0, -1000000}, {}, {}};
    std::string expected = "* eigenvector matrix\n";
    for (int j = 0; j < columns; ++j) {
      update.tbx_columns.push_back({j + 0.5, -j - 0.25});
      std::string line;
      edit::put_blanks(line, 1);
      edit::put_general(line, j + 0.5, 23, 16, 0, 1);
      edit::put_blanks(line, 1);
      edit::put_general(line, -j - 0.25, 23, 16, 0, 1);
      expected += line + "\n";
    }
    ResultBlock r;
    ASSERT_TRUE(s.m.send_run_svda({2, {1.0, -2.0}, 1, 0, 0, 0, ""}, update)) << s.m.error;
    ASSERT_TRUE(s.m.receive_results(2, 2, r)) << s.m.error;
    const std::string text = read_file(s.path("mundlev.tpl"));
    ASSERT_NE(text.find("* eigenvector matrix\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.find("* eigenvector matrix\n")), expected) << columns;
  }
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
}

// A "mundlev.tpl" that cannot be written whole (here a file-size limit, as
// a full disk would) ends the agent with the message and leaves the
// previous file byte for byte, with no temporary file beside it.
TEST(SvdAssistUpdate, FailedRewriteLeavesThePreviousTemplate) {
  Session s;
  ASSERT_TRUE(s.m.start_agent(agent_with_small_disk(svd_case_files()))) << s.m.error;
  ASSERT_TRUE(s.m.open_session({"17.6", 2, 2, 0, 1, 0}, s.hello)) << s.m.error;

  ResultBlock r;
  fake::SvdaUpdate first{1, {1.0, -2.0}, {1.5, 2.5, 3.5}, {1, 0, -1000000}, {{0.6, 0.8}}, {}};
  ASSERT_TRUE(s.m.send_run_svda({2, {1.0, -2.0}, 1, 0, 0, 0, ""}, first)) << s.m.error;
  ASSERT_TRUE(s.m.receive_results(2, 2, r)) << s.m.error;
  const std::string first_file = read_file(s.path("mundlev.tpl"));
  ASSERT_NE(first_file.find("* eigenvector matrix\n  0.6000000000000000"), std::string::npos);

  // 400 columns: about 20 KB of template.
  fake::SvdaUpdate big{400, {1.0, -2.0}, {1.5, 2.5, 3.5}, {1, 0, -1000000}, {}, {}};
  big.tbx_columns.assign(400, {0.125, 0.5});
  ASSERT_TRUE(s.m.send_run_svda({2, {1.0, -2.0}, 1, 0, 0, 0, ""}, big)) << s.m.error;
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(unwrapped(out),
            START + WRITING_MUNDLEV + RUNNING + COMPLETE +
                "\n VORN_QJ agent writing new mundlev.tpl....\n" +
                stop_frame("Cannot write to MUNDLEV template file mundlev.tpl to update this "
                           "file."));
  EXPECT_EQ(read_file(s.path("mundlev.tpl")), first_file);
  for (const auto& e : std::filesystem::directory_iterator(s.m.folder())) {
    EXPECT_NE(e.path().filename().string().rfind(".qj-", 0), 0u) << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Scaling, SvdAssist,
                         ::testing::Values(SvdCase{true, false}, SvdCase{false, true}),
                         [](const auto& info) {
                           return info.param.scaling ? "OnSameOrder" : "OffSwappedOrder";
                         });

}  // namespace
}  // namespace qj::e2e
