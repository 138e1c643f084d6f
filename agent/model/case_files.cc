/*
 * Collects the identities of the case's own files, sorts them, and looks up each model file among
 * them by binary search. Inputs are checked before outputs, and the first match writes its message
 * and ends the search.
 */
#include "agent/model/case_files.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "agent/case/files.h"
#include "agent/case/text.h"
#include "common/platform.h"

namespace qj {

namespace {

constexpr int MSG_INPUT_OPEN = 38;

// Trailing blanks are not part of the name. When this returns false, a case file is left out of
// the list and a model file counts as no clash.
bool identify(std::string_view name, platform::FileId& id) {
  return platform::file_id(std::string(trim_right(name)), id);
}

}  // namespace

ModelFileClash find_model_file_clash(const CaseDef& case_def, ErrorBuffer& err) {
  std::vector<platform::FileId> case_files;
  auto add = [&](std::string_view name) {
    platform::FileId id;
    if (identify(name, id)) case_files.push_back(id);
  };
  for (int i = 0; i < case_def.ntemplate; ++i) add(case_def.template_file[i]);
  for (int i = 0; i < case_def.ninstruct; ++i) add(case_def.instruction_file[i]);
  add(case_def.control_file_name);
  // binary_search below needs the list in this order; duplicates do no harm.
  std::sort(case_files.begin(), case_files.end());
  auto is_case_file = [&](std::string_view name) {
    platform::FileId id;
    return identify(name, id) && std::binary_search(case_files.begin(), case_files.end(), id);
  };
  for (int i = 0; i < case_def.ntemplate; ++i) {
    const std::string& file = case_def.model_input_file[i];
    if (!is_case_file(file)) continue;
    message_with_location(err, MSG_INPUT_OPEN, LocationKind::name, file, 0, "");
    return ModelFileClash::model_input;
  }
  for (int i = 0; i < case_def.ninstruct; ++i) {
    const std::string_view file = case_def.model_output_file[i];
    if (!is_case_file(file)) continue;
    fail_deletion(err, std::string(trim_right(file)));
    return ModelFileClash::model_output;
  }
  return ModelFileClash::none;
}

}  // namespace qj
