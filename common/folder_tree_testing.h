// What a folder holds, for tests that must show that nothing in it changed.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_folder_testing.h"

namespace test_support {

/// Every entry under folder, sorted, each with its contents (files) or its
/// target (links).
inline std::vector<std::string> folder_tree(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    std::string entry = e.path().string();
    if (e.is_symlink()) {
      entry += " -> " + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      entry += ": " + read_file(e.path());
    }
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace test_support
