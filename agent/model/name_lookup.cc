#include "agent/model/name_lookup.h"

#include "agent/case/text.h"

namespace qj {

int find_name(NameLookup& lookup, const std::vector<std::string>& list, int& hint,
              std::string& word) {
  lower_case(word);
  const std::string_view w = trim_right(word);
  const int n = static_cast<int>(list.size());
  if (n == 0) return 1;
  if (hint < 1 || hint > n) hint = 1;
  // Names cited in list order: found at the hint or right after it.
  if (trim_right(list[hint - 1]) == w) return 0;
  if (hint < n && trim_right(list[hint]) == w) {
    hint += 1;
    return 0;
  }
  if (!lookup.built) {
    lookup.built = true;
    lookup.index.reserve(list.size());
    for (int i = 0; i < n && lookup.unique; ++i) {
      lookup.unique = lookup.index.emplace(trim_right(list[i]), i + 1).second;
    }
  }
  // A repeated name is found where the list search would find it.
  if (!lookup.unique) return find_name_in_list(hint, list, word);
  auto found = lookup.index.find(w);
  if (found == lookup.index.end()) return 1;
  hint = found->second;
  return 0;
}

}  // namespace qj
