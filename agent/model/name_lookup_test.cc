/*
 * Runs find_name and find_name_in_list side by side and requires equal return codes, words and, on
 * a hit, hints.
 */
#include "agent/model/name_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/case/text.h"

namespace qj {
namespace {

// The index gives what the list search gives, for every hint and word,
// with and without repeated names.
TEST(NameLookup, SameAsTheListSearch) {
  const std::vector<std::vector<std::string>> lists = {
      {"p1", "p2", "p3", "p4", "p5"},
      {"a", "b", "a", "c", "b"},
      {"x"},
      {},
  };
  const std::vector<std::string> words = {"p1", "P3", "p5", "p9", "a", "B", "c", "x", "p2   ", ""};
  for (const auto& list : lists) {
    // Kept across all hints and words of one list, so later searches meet an index that an earlier
    // one built.
    NameLookup lookup;
    // Runs from 0 to n + 1, so hints outside 1..n are tried too.
    for (int start = 0; start <= static_cast<int>(list.size()) + 1; ++start) {
      for (const std::string& w : words) {
        std::string word = w, expected_word = w;
        int hint = start, expected_hint = start;
        int expected = find_name_in_list(expected_hint, list, expected_word);
        int got = find_name(lookup, list, hint, word);
        EXPECT_EQ(got, expected) << w << " from " << start;
        EXPECT_EQ(word, expected_word);
        // On a miss find_name may already have reset the hint to 1.
        if (expected == 0) {
          EXPECT_EQ(hint, expected_hint) << w << " from " << start;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qj
