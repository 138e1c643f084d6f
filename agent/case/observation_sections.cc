// The observation groups and the observations, inline or from the
// observation data file that the control file names.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/case/control_reader.h"
#include "agent/case/name_index.h"
#include "agent/case/text.h"

namespace qj {
namespace {

constexpr std::string_view MSG_REGULARISATION_GROUP =
    "A group-specific target measurement objective function must not be supplied to a "
    "regularisation group.";
constexpr std::string_view MSG_ALL_OR_NONE =
    "A group-specific target measurement objective function must be supplied for all "
    "non-regularisation observation groups or for none of them.";
constexpr std::string_view MSG_SINGLE_TARGET =
    "Individual target measurement objective functions can only be supplied if there is more "
    "than one non-regularisation observation group.";
constexpr std::string_view MSG_VOF = "First line of VORN observation data file must be \"vof\".";
constexpr std::string_view MSG_DEVIATION_READ =
    "Cannot read observation standard deviation from line ";
constexpr std::string_view MSG_DEVIATION_SIGN =
    "Negative observation standard deviation supplied at line ";

constexpr std::array<std::string_view, 5> EXTERNAL_HEADERS = {"obsnme", "obsval", "weight",
                                                              "obgnme", "standard_deviation"};

// Words are compared as the 20-character texts they are read into.
constexpr std::size_t WORD_LENGTH = 20;

enum class ObservationSource { inline_lines, vof_file, external_file };

// Cuts first and trims trailing blanks afterwards, so a cut that falls just behind a blank leaves
// no blank at the end of the name.
std::string cut(std::string text, std::size_t length) {
  if (text.size() > length) text.resize(length);
  text.erase(static_cast<std::size_t>(trimmed_length(text)));
  return text;
}

int read_observation_group(ControlReader& r, std::size_t g, int& targets) {
  CaseDef& c = r.case_def;
  if (read_next_line(r) != 0) return 1;
  const QuotedLine q = protect_quoted_blanks(r.current_line);
  const int words = count_words(q.line);
  // A line of separators alone holds no group name.
  if (words < 1) return fail_insufficient_entries(r);
  std::vector<int> left;
  std::vector<int> right;
  split_words(std::min(words, 2), left, right, q.line);
  std::string name = cut(restore_quoted_blanks(q, left[0], right[0]), GROUP_NAME_LENGTH);
  lower_case(name);
  c.obsgp_name[g] = name;
  if (words >= 2) {
    int unused = 0;
    double target = 0.0;
    // Word 2 is tried as a real number. "obsgp 25.0 cov.mat" stores target 25 and, for its third
    // word, covariance flag -1; "other 3e1" stores 30 and 0.
    if (read_number_field(1, left[1], right[1], unused, target, q.line) == 0) {
      c.obsgp_target[g] = target;
      c.obsgp_covar[g] = words >= 3 ? -1 : 0;
    } else {
      // Word 2 names a covariance-matrix file, which only the manager reads.
      c.obsgp_covar[g] = -1;
    }
  }
  // Read back from the table, because a group without a numeric word 2 still holds the value it
  // had before this line, which lies below NOT_GIVEN_LIMIT. Such a group skips the checks and is
  // not counted.
  const double target = c.obsgp_target[g];
  if (target > NOT_GIVEN_LIMIT) {
    if (c.vornmode != 3) {
      return fail(r,
                  "A group-specific target measurement objective function cannot be "
                  "supplied to observation group \"" +
                      name + "\" unless VORN is run in \"regularisation\" mode.");
    }
    // Five letters decide, and the name is already in lower case, so REGUL1 counts as a
    // regularisation group too.
    if (name.compare(0, 5, "regul") == 0) return fail(r, std::string(MSG_REGULARISATION_GROUP));
    if (target <= 0.0) {
      return fail(r, "Target measurement objective function for group \"" + name +
                         "\" has been supplied as zero or negative.");
    }
    ++targets;
  }
  return 0;
}

// Needs the targets of all groups, so it runs after the last group line. The loop comes before the
// test for a single target: with a target of 25 for one ordinary group and none for another, the
// all-or-none message is given although the count is 1.
int check_group_targets(ControlReader& r, int targets) {
  const CaseDef& c = r.case_def;
  if (targets == 0) return 0;
  for (std::size_t g = 0; g < c.obsgp_name.size(); ++g) {
    if (c.obsgp_name[g].compare(0, 5, "regul") != 0 && c.obsgp_target[g] < NOT_GIVEN_LIMIT) {
      return fail(r, std::string(MSG_ALL_OR_NONE));
    }
  }
  if (targets == 1) return fail(r, std::string(MSG_SINGLE_TARGET));
  return 0;
}

// While the data file is read it stands in for the control file: the frame
// reads unit 30, and messages name the data file with its own line numbers.
// Afterwards the control file, its name and its line count come back.
class DataFileScope {
 public:
  DataFileScope(ControlReader& r, std::FILE* data_file, const std::string& name)
      : r_(r), saved_name_(std::move(r.control_file_quoted)), saved_line_(r.line_counter) {
    // The data file goes into its own unit and then changes places with the control file, which
    // stays open. The shared line reader can so be used for both files.
    r_.units.unit[UNIT_OBS_DATA] = data_file;
    std::swap(r_.units.unit[UNIT_OBS_DATA], r_.units.unit[UNIT_CONTROL]);
    r_.control_file_quoted = name;
    r_.line_counter = 0;
  }
  // The swap must come before the close. After it the data unit holds the data file again; without
  // it the control file would be closed. As a destructor this also covers the early returns on
  // failure.
  ~DataFileScope() {
    std::swap(r_.units.unit[UNIT_OBS_DATA], r_.units.unit[UNIT_CONTROL]);
    close_unit(r_.units, UNIT_OBS_DATA);
    r_.control_file_quoted = std::move(saved_name_);
    r_.line_counter = saved_line_;
  }
  DataFileScope(const DataFileScope&) = delete;
  DataFileScope& operator=(const DataFileScope&) = delete;

 private:
  ControlReader& r_;
  std::string saved_name_;
  int saved_line_;
};

// The line after the observations header names the data file.
int read_data_file_name(ControlReader& r, std::string& name) {
  if (read_next_line(r) != 0) return 1;
  const QuotedLine q = protect_quoted_blanks(r.current_line);
  if (count_words(q.line) == 0) {
    return fail(r, "Error reading line " + line_number_text(r) + " of VORN control file " +
                       r.control_file_quoted + ".");
  }
  // The whole line is taken and not just its first word, so a name without quotes may contain
  // blanks. Positions count from 1, hence the range 1 to size.
  name = restore_quoted_blanks(q, 1, static_cast<int>(q.line.size()));
  name = left_adjusted(std::move(name));
  return 0;
}

int read_data_file_header(ControlReader& r, ObservationSource source) {
  CaseDef& c = r.case_def;
  if (read_next_line(r) != 0) return 1;
  lower_case(r.current_line);
  if (source == ObservationSource::vof_file) {
    if (r.current_line.compare(0, 3, "vof") != 0) return fail(r, std::string(MSG_VOF));
    return 0;
  }
  // With fewer than five words the loop is not entered, so no missing word is asked for. Words
  // after the fifth are ignored.
  bool headers = split_current_line(r) >= 5;
  for (std::size_t k = 0; headers && k < EXTERNAL_HEADERS.size(); ++k) {
    headers = cut(word_text(r, static_cast<int>(k) + 1), WORD_LENGTH) == EXTERNAL_HEADERS[k];
  }
  if (!headers) {
    return fail(r, "First line of file " + r.control_file_quoted +
                       " must contain OBSNME OBSVAL WEIGHT OGBNME STANDARD_DEVIATION headers in "
                       "that order.");
  }
  // Created before the first observation, since read_observation stores into obs_stddev by index.
  // A vof file returns earlier, and its table stays empty.
  return create_obs_stddev_table(c, r.err);
}

int read_observation(ControlReader& r, const NameIndex& groups, std::size_t i, int& hint,
                     bool with_deviation) {
  CaseDef& c = r.case_def;
  if (read_next_line(r) != 0) return 1;
  lower_case(r.current_line);
  const int words = split_current_line(r);
  if (words < 4) return fail_insufficient_entries(r);
  c.obs_name[i] = cut(word_text(r, 1), OBS_NAME_LENGTH);
  if (word_real(r, 2, c.obs_value[i]) != 0) return fail_illegal_entry_checked(r);
  if (word_real(r, 3, c.obs_weight[i]) != 0) return fail_illegal_entry_checked(r);
  // Cut to the word length, not to the group name length. A long name that was shortened in the
  // group table therefore does not match its full spelling here.
  std::string group = cut(word_text(r, 4), WORD_LENGTH);
  if (find_indexed_name(groups, c.nobsgp, hint, group) != 0) {
    return fail_at(r, "Unknown observation group \"" + group + "\" at line ");
  }
  // The search leaves the group number in hint, counted from 1, and the next line's search is
  // handed the same variable.
  c.obs_group[i] = hint;
  if (!with_deviation) return 0;
  double deviation = 0.0;
  // The word count is tested first, so a missing fifth word and an unreadable one give the same
  // message. A deviation of zero passes the sign test that follows.
  if (words < 5 || word_real(r, 5, deviation) != 0) return fail_at(r, MSG_DEVIATION_READ);
  if (deviation < 0.0) return fail_at(r, MSG_DEVIATION_SIGN);
  c.obs_stddev[i] = deviation;
  return 0;
}

int read_observations(ControlReader& r, ObservationSource source) {
  const CaseDef& c = r.case_def;
  const NameIndex groups = build_name_index(c.obsgp_name, c.nobsgp);
  int hint = 1;
  for (std::size_t i = 0; i < static_cast<std::size_t>(c.nobs); ++i) {
    if (read_observation(r, groups, i, hint, source == ObservationSource::external_file) != 0) {
      return 1;
    }
  }
  return 0;
}

int read_observation_data_file(ControlReader& r, ObservationSource source) {
  std::string name;
  if (read_data_file_name(r, name) != 0) return 1;
  close_unit(r.units, UNIT_OBS_DATA);
  std::FILE* data_file = std::fopen(name.c_str(), "r");
  if (data_file == nullptr) return fail(r, "Cannot open observation data file " + name);
  // Made after the open has succeeded, so there is a file to close. It lives until the function
  // returns, because messages about the header and the observations must be built while the data
  // file's name is in place.
  DataFileScope scope(r, data_file, name);
  if (read_data_file_header(r, source) != 0) return 1;
  return read_observations(r, source);
}

}  // namespace

int read_observation_sections(ControlReader& r) {
  CaseDef& c = r.case_def;
  if (create_observation_tables(c, r.err) != 0) return 1;
  if (check_simultaneous_increment_settings(r) != 0) return 1;
  // The line read last may already be this header, and then no search is made.
  if (r.current_line.compare(0, 16, "* observation gr") != 0 &&
      find_section_header(r, "* observation groups") != 0) {
    return 1;
  }
  int targets = 0;
  for (std::size_t g = 0; g < static_cast<std::size_t>(c.nobsgp); ++g) {
    if (read_observation_group(r, g, targets) != 0) return 1;
  }
  if (check_group_targets(r, targets) != 0) return 1;

  if (find_section_header(r, "* observation") != 0) {
    return fail(r,
                "Cannot find \"observation data\" section in file " + r.control_file_quoted + ".");
  }
  const std::string& header = r.current_line;
  // Tested before "data", because "* observation data file" contains both words. The source is
  // settled before the call, which reads new lines into current_line and so changes header.
  if (header.find("file") != std::string::npos || header.find("external") != std::string::npos) {
    return read_observation_data_file(r, header.find("external") != std::string::npos
                                             ? ObservationSource::external_file
                                             : ObservationSource::vof_file);
  }
  if (header.find("data") != std::string::npos) {
    return read_observations(r, ObservationSource::inline_lines);
  }
  return fail(r,
              "Unknown section in VORN control file: \"" + std::string(trim_right(header)) + "\"");
}

}  // namespace qj
