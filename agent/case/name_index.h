// Name lookups that give what find_name_in_list gives, hint and all, without
// walking the list: a control file may tie or group a million names.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qj {

/// Where each name of a list stands (1-based, increasing).
struct NameIndex {
  std::unordered_map<std::string, std::vector<int>> positions;
};

/// Indexes the first n entries of list (names compared without trailing
/// blanks).
NameIndex build_name_index(const std::vector<std::string>& list, int n);

/// find_name_in_list on the indexed n entries: word is lowered; 0 with hint
/// the index found (the first match from the hint on, else the last one
/// before it), 1 when the name is absent.
int find_indexed_name(const NameIndex& index, int n, int& hint, std::string& word);

/// The first entry of that name, or 0.
int first_indexed_name(const NameIndex& index, std::string_view word);

}  // namespace qj
