// Name lookup for the per-run model-file work: the kept hint first, as the
// text helpers' list search does, and a hash index for names cited out of
// order, so that no run costs a linear search per name.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qj {

/// Index over one list of names, built at the first name that is neither
/// at the hint nor right after it.
struct NameLookup {
  std::unordered_map<std::string_view, int> index;  // name -> 1-based position
  bool built = false;
  bool unique = true;  // false: the list repeats a name, searched as a list
};

/// Finds word (lowered in place, trailing blanks ignored) in list with the
/// result of find_name_in_list: 0 with hint set to the 1-based position, or
/// 1 when the word is not in the list. The list must outlive the lookup.
int find_name(NameLookup& lookup, const std::vector<std::string>& list, int& hint,
              std::string& word);

}  // namespace qj
