// Files uploaded and downloaded between runs in 2000-byte blocks, and
// downloads that cannot be recorded.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/session_cases_testing.h"

namespace qj::e2e {
namespace {

using fake::ResultBlock;
using fake::UploadedFile;

// Uploads and downloads in 2000-byte blocks: sizes 0, 2000 and 4500, blanks
// at the end, a name that cannot be opened ending the list, names outside
// the working folder and a folder refused; the agent stays in step and
// still runs the model afterwards.
TEST(Transfers, BlocksAndRefusedNames) {
  Files files = mode_case_files(BOTH_READ);
  files.insert(files.end(), {{"empty.dat", ""},
                             {"b2000.dat", pattern(2000)},
                             {"b4500.dat", pattern(4500)},
                             {"blanks.dat", "text   "},
                             {"old.dat", pattern(3000)},
                             {"vorn.stp", "stale"}});
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 2, 0, 0, 0}));
  EXPECT_FALSE(std::filesystem::exists(s.path("vorn.stp")));
  std::filesystem::create_directory(s.path("folder"));
  write_file(s.path("../outside.dat"), "outside");

  std::vector<UploadedFile> up;
  ASSERT_TRUE(s.m.upload({"empty.dat", "b2000.dat", "b4500.dat", "blanks.dat"}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 4u);
  EXPECT_EQ(up[0].blocks, 1);
  EXPECT_EQ(up[0].data, blanks(2000));
  EXPECT_EQ(up[1].blocks, 2);
  EXPECT_EQ(up[1].data, pattern(2000) + blanks(2000));
  EXPECT_EQ(up[2].blocks, 3);
  EXPECT_EQ(up[2].data, pattern(4500) + blanks(1500));
  EXPECT_EQ(up[3].blocks, 1);
  EXPECT_EQ(up[3].data, "text" + blanks(1996));

  // The list ends at the first name that cannot be served.
  for (const std::string& refused :
       {std::string("nosuch.dat"), std::string("../outside.dat"), std::string("folder"),
        std::string("folder/../../outside.dat"), s.path("../outside.dat")}) {
    ASSERT_TRUE(s.m.upload({"empty.dat", refused, "b2000.dat"}, up)) << s.m.error;
    ASSERT_EQ(up.size(), 2u) << refused;
    EXPECT_EQ(up[0].blocks, 1);
    EXPECT_EQ(up[1].blocks, -1) << refused;
  }
  // Names that stay inside the folder after a detour are served.
  ASSERT_TRUE(s.m.upload({"folder/../blanks.dat", "./empty.dat"}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0].blocks, 1);
  EXPECT_EQ(up[1].blocks, 1);

  ASSERT_TRUE(s.m.download({{"d0.dat", ""},
                            {"d2000.dat", pattern(2000)},
                            {"d4500.dat", pattern(4500)},
                            {"old.dat", "short  "},
                            {"folder/in.dat", "in a folder"},
                            {"a name.dat", "blank in the name"}}))
      << s.m.error;
  // No names at all: nothing follows the word.
  ASSERT_TRUE(s.m.send_ints(std::vector<int32_t>{-99999998})) << s.m.error;

  ResultBlock r;
  ASSERT_TRUE(s.run({1, {1.0}, 1, 0, 0, 0, ""}, r));
  EXPECT_EQ(r.outputs, (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(read_file(s.path("d0.dat")), "");
  EXPECT_EQ(read_file(s.path("d2000.dat")), pattern(2000));
  EXPECT_EQ(read_file(s.path("d4500.dat")), pattern(4500));
  EXPECT_EQ(read_file(s.path("old.dat")), "short");
  EXPECT_EQ(read_file(s.path("folder/in.dat")), "in a folder");
  EXPECT_EQ(read_file(s.path("a name.dat")), "blank in the name");

  // What was downloaded goes back up as it was written.
  ASSERT_TRUE(s.m.upload({"d4500.dat", "old.dat", "a name.dat"}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 3u);
  EXPECT_EQ(up[0].data, pattern(4500) + blanks(1500));
  EXPECT_EQ(up[1].data, "short" + blanks(1995));
  EXPECT_EQ(up[2].data, "blank in the name" + blanks(1983));

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.m.stop(-99999980)) << s.m.error;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, START + RUNNING + COMPLETE + STOPPED);
  EXPECT_EQ(read_file(s.path("../outside.dat")), "outside");
}

struct DownloadFault {
  std::string test_name;
  std::string name;
  std::string message;
  bool good_count = true;
};

class DownloadFails : public ::testing::TestWithParam<DownloadFault> {};

// A download that cannot be recorded ends the agent with the message and
// status 1, after the files before it were written.
TEST_P(DownloadFails, AgentEndsWithTheMessage) {
  const DownloadFault& f = GetParam();
  Session s;
  ASSERT_TRUE(s.open(mode_case_files(BOTH_READ), {"17.6", 1, 2, 0, 0, 0}));
  write_file(s.path("../up.dat"), "kept");
  std::string name = f.name;
  if (name.rfind("ABS/", 0) == 0) name = s.path(name.substr(4));
  std::string fields = "first.dat" + blanks(256 - 9) + name + blanks(256 - name.size());
  std::vector<int32_t> word{-99999998 + 2};
  ASSERT_TRUE(s.m.send_ints(word) && s.m.send_raw(fields)) << s.m.error;
  std::vector<int32_t> count{1};
  ASSERT_TRUE(s.m.send_ints(count) && s.m.send_raw("first" + blanks(1995))) << s.m.error;
  count[0] = f.good_count ? 1 : 0;
  // An agent that refuses the name ends without reading these, and may be
  // gone before they are sent: their sends may fail.
  if (s.m.send_ints(count)) s.m.send_raw(f.good_count ? "x" + blanks(1999) : "");

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.finish(code, out, err));
  EXPECT_EQ(code, 1);
  std::string message = f.message;
  if (const size_t at = message.find("ABS/"); at != std::string::npos)
    message.replace(at, 4, s.path(""));
  EXPECT_EQ(unwrapped(out), START + stop_frame(message));
  EXPECT_EQ(read_file(s.path("first.dat")), "first");
  EXPECT_EQ(read_file(s.path("../up.dat")), "kept");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFails,
    ::testing::Values(
        DownloadFault{"MissingFolder", "nofolder/x.dat",
                      "Error recording distributed file nofolder/x.dat on local disk."},
        DownloadFault{"DotDotPath", "../up.dat",
                      "Error recording distributed file ../up.dat on local disk."},
        DownloadFault{"AbsolutePathOut", "ABS/../up.dat",
                      "Error recording distributed file ABS/../up.dat on local disk."},
        DownloadFault{"ZeroBlockCount", "ok.dat", "Error receiving file size from master.", false}),
    [](const auto& info) { return info.param.test_name; });

}  // namespace
}  // namespace qj::e2e
