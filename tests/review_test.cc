// Transfers of names longer than the file-name fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/session_support.h"

namespace qj::e2e {
namespace {

Files small_case_files() {
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"y1"};
  c.commands = {"true"};
  return {{"case.vrn", control_file(c)},
          {"model.tpl", "vtf $\np=$p        $\n"},
          {"model.ins", "vif @\nl1 @y1@ !y1!\n"}};
}

// A transfer name of more than 200 characters names its own file: the file
// that its first 200 characters name is neither sent nor overwritten.
TEST(ReviewTransfers, LongNamesAreWholeNames) {
  const std::string long_name = std::string(220, 'n') + ".dat";
  const std::string prefix = long_name.substr(0, 200);
  Files files = small_case_files();
  files.insert(files.end(), {{long_name, "up"}, {prefix, "other"}});
  Session s;
  ASSERT_TRUE(s.open(files, {"17.6", 1, 1, 0, 0, 0}));

  std::vector<fake::UploadedFile> up;
  ASSERT_TRUE(s.m.upload({long_name}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].blocks, 1);
  EXPECT_EQ(up[0].data, "up" + std::string(1998, ' '));

  ASSERT_TRUE(s.m.download({{long_name, "down"}})) << s.m.error;
  ASSERT_TRUE(s.m.upload({long_name}, up)) << s.m.error;
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].data, "down" + std::string(1996, ' '));

  int code = -1;
  std::string out, err;
  ASSERT_TRUE(s.stop(code, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(s.path(prefix)), "other");
  EXPECT_EQ(read_file(s.path(long_name)), "down");
}

}  // namespace
}  // namespace qj::e2e
