#include "agent/case/name_index.h"

#include <algorithm>

#include "agent/case/text.h"

namespace qj {

NameIndex build_name_index(const std::vector<std::string>& list, int n) {
  NameIndex index;
  const int count = std::max(0, std::min(n, static_cast<int>(list.size())));
  index.positions.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) {
    index.positions[std::string(trim_right(list[static_cast<std::size_t>(i - 1)]))].push_back(i);
  }
  return index;
}

int find_indexed_name(const NameIndex& index, int n, int& hint, std::string& word) {
  lower_case(word);
  if (hint < 1 || hint > n) hint = 1;
  const auto found = index.positions.find(std::string(trim_right(word)));
  if (found == index.positions.end()) return 1;
  const std::vector<int>& at = found->second;
  const auto next = std::lower_bound(at.begin(), at.end(), hint);
  hint = next != at.end() ? *next : at.back();
  return 0;
}

int first_indexed_name(const NameIndex& index, std::string_view word) {
  const auto found = index.positions.find(std::string(trim_right(word)));
  return found == index.positions.end() ? 0 : found->second.front();
}

}  // namespace qj
