#include "agent/case/name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/case/text.h"

namespace qj {
namespace {

// Same result and hint as find_name_in_list, repeated names included.
TEST(NameIndexTest, FindsWhatTheListSearchFinds) {
  const std::vector<std::string> list = {"a", "b", "a", "c", "b", "a", "d  "};
  const int n = static_cast<int>(list.size());
  const NameIndex index = build_name_index(list, n);
  for (const char* name : {"a", "B", "c", "d", "e", ""}) {
    for (int hint = -1; hint <= n + 1; ++hint) {
      std::string word = name;
      std::string expected_word = name;
      int h = hint;
      int expected_hint = hint;
      const int expected = find_name_in_list(expected_hint, list, expected_word);
      EXPECT_EQ(find_indexed_name(index, n, h, word), expected) << name << " " << hint;
      EXPECT_EQ(word, expected_word);
      if (expected == 0) {
        EXPECT_EQ(h, expected_hint) << name << " " << hint;
      }
    }
  }
  EXPECT_EQ(first_indexed_name(index, "b"), 2);
  EXPECT_EQ(first_indexed_name(index, "d"), 7);
  EXPECT_EQ(first_indexed_name(index, "e"), 0);
}

TEST(NameIndexTest, IndexesOnlyTheFirstEntries) {
  const std::vector<std::string> list = {"p1", "p2", "fp1"};
  const NameIndex index = build_name_index(list, 2);
  int hint = 1;
  std::string word = "fp1";
  EXPECT_EQ(find_indexed_name(index, 2, hint, word), 1);
  EXPECT_EQ(build_name_index({}, 0).positions.size(), 0u);
}

}  // namespace
}  // namespace qj
