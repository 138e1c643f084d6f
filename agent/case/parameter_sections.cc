// The parameter groups and the "* parameter data" section: ordinary, file and
// secondary parameters, their equations and the tied-parameter lines.
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agent/case/control_reader.h"
#include "agent/case/equation.h"
#include "agent/case/name_index.h"
#include "agent/case/text.h"

namespace qj {
namespace {

// Fills the parameter tables of the case in r.case_def and stops at the first error. After the
// tables are created, read_group_line takes one line per group, and read_parameter_line then sends
// each data line to the reader for equations, file parameters, ties or ordinary parameters.
// ParameterData is shared by these readers: its counts give the rows to write and are later
// compared with the declared sizes. A tied parameter is first stored as pending and gets its
// parent only when the ordinary names are complete. check_counts has to run last, because it
// judges the finished counts and derives totals from the tables.
constexpr std::string_view MSG_NONE_GROUP =
    "Parameter group \"none\" is reserved for some fixed and tied parameters. No information "
    "must be provided for this group in the \"parameter groups\" section of the VORN control "
    "file.";
constexpr std::string_view MSG_FIRST_PAIRING =
    "If FORCEN is supplied as \"always_2\", \"always_3\" or \"switch\", then DERMTHD must be "
    "\"best_fit\" \"outside_pts\" or \"parabolic\" in \"parameter groups\" section of VORN "
    "control file at line ";
constexpr std::string_view MSG_SECOND_PAIRING =
    "If FORCEN is suplied as \"switch_5\" or \"always_5\" than DERMTHD must be \"minvar\" or "
    "\"maxprec\" in \"parameter groups\" section of VORN control file at line ";
constexpr std::string_view MSG_ENTRIES =
    "Each line in the \"parameter groups\" section of a VORN control file must have either 7 "
    "or 10 entries.";
constexpr std::string_view MSG_SPLIT =
    "If SPLITTHRESH is set greater than zero in the \"parameter groups\" section of a VORN "
    "control file, FORCEN for same group must not be set to \"switch_5\" or \"always_5\". "
    "Error at line ";
constexpr std::string_view MSG_SYNTAX = "Improper equation syntax at line ";
constexpr std::string_view MSG_STORE =
    "Equations texts are too long in \"parameter data\" section of VORN control file.";
constexpr std::string_view MSG_INDEX_READ = "Cannot read absolute change index at line ";
constexpr std::string_view MSG_INDEX_RANGE = "Absolute change index out of range at line ";
constexpr std::string_view MSG_LOG_ABSOLUTE =
    "Absolute change limit must not be assigned to log-transformed parameter at line ";
constexpr std::string_view MSG_NONE_ADJUSTABLE =
    "Only fixed and tied parameters can be assigned to the parameter group \"none\"; error at "
    "line ";
constexpr std::string_view MSG_ZERO_SCALE = "Parameter assigned a scale of zero at line ";
constexpr std::string_view MSG_SELF_TIE = "Parameter cannot be tied to itself at line ";
constexpr std::string_view MSG_PARENT = "Parameter is tied to fixed or tied parameter at line ";
constexpr std::string_view MSG_SVD =
    "Secondary parameters cannot be used if VORN_QJ is undertaking SVD-assisted inversion.";

// Words are compared as the 20-character texts they are read into.
constexpr std::size_t WORD_LENGTH = 20;
// Room per equation in the equation store.
constexpr std::int64_t EQUATION_ROOM = 300;

// Order matters in these three lists: word_number returns the position from 1, which is stored in
// the case and compared as a number in read_group_line. "absolute" is 2, for instance, and the
// test for type 2 depends on that.
constexpr std::array<std::string_view, 3> INCREMENT_TYPES = {"relative", "absolute", "rel_to_max"};
// The first three entries pair with the first three of DERMTHD_WORDS and the last two with its
// last two, so a new word must keep that split.
constexpr std::array<std::string_view, 5> FORCEN_WORDS = {"switch", "always_2", "always_3",
                                                          "switch_5", "always_5"};
constexpr std::array<std::string_view, 5> DERMTHD_WORDS = {"parabolic", "best_fit", "outside_pts",
                                                           "minvar", "maxprec"};

// What the parameter-data lines have counted so far.
struct ParameterData {
  // Ordinary lines begun so far, which is also the zero-based row the next one will fill.
  int ordinary = 0;
  int equations = 0;
  int secondary = 0;
  int files = 0;
  std::unordered_map<std::string, int> secondary_number;  // name -> 1..nparsec
  NameIndex group_index;
  NameIndex ordinary_index;  // built at the first tied line
  bool ordinary_indexed = false;
  // One hint for each column of a tied line, so that looking up parents does not disturb the place
  // reached among the tied names.
  int tied_hint = 1;
  int parent_hint = 1;
};

// Shortens first and trims afterwards, so a blank left at the cut edge goes too: "ab cd" cut to 3
// gives "ab".
std::string cut(std::string text, std::size_t length) {
  if (text.size() > length) text.resize(length);
  text.erase(static_cast<std::size_t>(trimmed_length(text)));
  return text;
}

std::string word(const ControlReader& r, int k, std::size_t length = WORD_LENGTH) {
  return cut(word_text(r, k), length);
}

// 1-based position of the word in the list; 0 when absent.
template <std::size_t N>
int word_number(std::string_view w, const std::array<std::string_view, N>& list) {
  for (std::size_t i = 0; i < N; ++i) {
    if (w == list[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

// "... line N of file F." with the word named first.
int fail_named(ControlReader& r, std::string_view head, const std::string& name,
               std::string_view middle) {
  std::string text(head);
  text += name;
  text += middle;
  return fail_at(r, text);
}

// For message heads that already mention the control file: only the line number and a full stop
// are added.
int fail_line_only(ControlReader& r, std::string_view head) {
  return fail(r, std::string(head) + line_number_text(r) + ".");
}

int fail_count(ControlReader& r, std::string_view what, std::string_view limit) {
  return fail(r, "Number of " + std::string(what) + " exceeds " + std::string(limit) + " in file " +
                     r.control_file_quoted + ".");
}

int fail_too_few(ControlReader& r, std::string_view what) {
  return fail(r, "Insufficient " + std::string(what) +
                     " found in \"parameter data\" section of file " + r.control_file_quoted + ".");
}

// Fills row g, counted from zero. The first seven words are checked from left to right before the
// numbers are stored; the pairing and split checks come afterwards, so a row can be partly filled
// when the read fails.
int read_group_line(ControlReader& r, std::size_t g) {
  CaseDef& c = r.case_def;
  if (read_next_line(r) != 0) return 1;
  lower_case(r.current_line);
  const int words = split_current_line(r);
  if (words < 7) return fail_insufficient_entries(r);
  c.pargrp_name[g] = word(r, 1, GROUP_NAME_LENGTH);
  // read_ordinary_parameter maps the word "none" to group 0 without a lookup, so a real group of
  // that name could not be reached.
  if (c.pargrp_name[g] == "none") return fail(r, std::string(MSG_NONE_GROUP));

  const int type = word_number(word(r, 2), INCREMENT_TYPES);
  if (type == 0) return fail_illegal_entry_checked(r);
  double increment = 0.0;
  double lower = 0.0;
  double multiplier = 0.0;
  if (word_real(r, 3, increment) != 0) return fail_illegal_entry_checked(r);
  if (word_real(r, 4, lower) != 0) return fail_illegal_entry_checked(r);
  const int forcen = word_number(word(r, 5), FORCEN_WORDS);
  if (forcen == 0) return fail_illegal_entry_checked(r);
  if (word_real(r, 6, multiplier) != 0) return fail_illegal_entry_checked(r);
  const int dermthd = word_number(word(r, 7), DERMTHD_WORDS);
  if (dermthd == 0) return fail_illegal_entry_checked(r);
  // An absolute increment carries no lower limit. The word must still be a readable number, but
  // zero replaces it.
  if (type == 2) lower = 0.0;
  c.pargrp_increment_type[g] = type;
  c.pargrp_increment[g] = increment;
  c.pargrp_increment_lower[g] = lower;
  c.pargrp_forcen[g] = forcen;
  c.pargrp_increment_multiplier[g] = multiplier;
  c.pargrp_dermthd[g] = dermthd;

  // Positions are compared here: "always_3" (3) with "minvar" (4) stops at this line, while
  // "switch_5" (4) with "parabolic" (1) stops at the next.
  if (forcen <= 3 && dermthd >= 4) return fail_line_only(r, MSG_FIRST_PAIRING);
  if (forcen >= 4 && dermthd <= 3) return fail_line_only(r, MSG_SECOND_PAIRING);

  // Words 8 to 10 describe the split settings and come together or not at all. Words beyond the
  // tenth are not looked at.
  if (words == 8 || words == 9) return fail(r, std::string(MSG_ENTRIES));
  if (words >= 10) {
    double threshold = 0.0;
    if (word_real(r, 8, threshold) != 0 || threshold < 0.0) return fail_illegal_entry_checked(r);
    c.pargrp_splitthresh[g] = threshold;
    // A threshold of zero leaves splitting off, and words 9 and 10 are then not examined.
    if (threshold > 0.0) {
      double difference = 0.0;
      // Written as a negated comparison so that a NaN is refused along with zero and negative
      // values.
      if (word_real(r, 9, difference) != 0 || !(difference > 0.0)) {
        return fail_illegal_entry_checked(r);
      }
      c.pargrp_split_difference[g] = difference;
      const std::string action = word(r, 10);
      // Only the first five letters count, so "small" and "smallest" both give action 1.
      if (action.compare(0, 5, "small") == 0) {
        c.pargrp_split_action[g] = 1;
      } else if (action == "zero") {
        c.pargrp_split_action[g] = 2;
      } else if (action == "previous") {
        c.pargrp_split_action[g] = 3;
      } else {
        return fail_illegal_entry_checked(r);
      }
    }
  }
  if (c.pargrp_splitthresh[g] > 0.0 && forcen >= 4) return fail_line_only(r, MSG_SPLIT);
  return 0;
}

// Word 3 of an ordinary line: "relative", "factor" or "absolute(N)".
int read_change_limit(ControlReader& r, std::size_t i) {
  CaseDef& c = r.case_def;
  const std::string w = word(r, 3);
  if (w == "relative") {
    c.par_change_limit[i] = 0;
    return 0;
  }
  if (w == "factor") {
    c.par_change_limit[i] = 1;
    return 0;
  }
  // Ten characters is the shortest text with both brackets, and testing the size first keeps the
  // unsigned w.size() - 10 below from wrapping. For "absolute(12)" the size is 12, so two
  // characters are taken from position 9, giving "12".
  if (w.size() < 10 || w.compare(0, 9, "absolute(") != 0 || w.back() != ')') {
    return fail_illegal_entry_checked(r);
  }
  int n = 0;
  if (index_text_to_int(std::string_view(w).substr(9, w.size() - 10), n) != 0) {
    return fail_at(r, MSG_INDEX_READ);
  }
  // Must come before the lookup below, which uses n - 1 as a subscript into absparmax.
  if (n < 1 || n > 10) return fail_at(r, MSG_INDEX_RANGE);
  // A value under NOT_GIVEN_LIMIT marks an index that was never assigned.
  if (c.absparmax[static_cast<std::size_t>(n - 1)] < NOT_GIVEN_LIMIT) {
    return fail_named(r, "Absolute change index (", int_to_text(n),
                      ") not assigned a value, yet referenced at line ");
  }
  if (c.par_transform[i] == TRANSFORM_LOG) return fail_at(r, MSG_LOG_ABSOLUTE);
  c.par_change_limit[i] = -n;
  return 0;
}

int read_ordinary_parameter(ControlReader& r, ParameterData& d, int words) {
  CaseDef& c = r.case_def;
  // The row is claimed before anything is checked. It stays within the tables because the caller
  // stops reading ordinary lines once npar of them are counted.
  const auto i = static_cast<std::size_t>(d.ordinary++);
  // Default for lines without a tenth word.
  c.par_dercom[i] = 1;
  c.par_name[i] = word(r, 1, PAR_NAME_LENGTH);

  const std::string transform = word(r, 2);
  if (transform == "log") {
    c.par_transform[i] = TRANSFORM_LOG;
  } else if (transform == "none") {
    c.par_transform[i] = TRANSFORM_NONE;
  } else if (transform == "tied") {
    // The parent is unknown at this point; read_tied_line later replaces this code with the
    // negated parent index.
    c.par_transform[i] = TRANSFORM_TIED_PENDING;
  } else if (transform == "fixed") {
    c.par_transform[i] = TRANSFORM_FIXED;
  } else {
    return fail_illegal_entry_checked(r);
  }
  const int code = c.par_transform[i];
  const bool adjustable = code == TRANSFORM_LOG || code == TRANSFORM_NONE;

  if (read_change_limit(r, i) != 0) return 1;

  if (word_real(r, 4, c.par_value[i]) != 0) return fail_illegal_entry_checked(r);
  if (word_real(r, 5, c.par_lower[i]) != 0) return fail_illegal_entry_checked(r);
  if (word_real(r, 6, c.par_upper[i]) != 0) return fail_illegal_entry_checked(r);
  // The upper bound needs no test of its own: a log parameter is adjustable, so the next check
  // puts it above a lower bound already known to be positive.
  if (code == TRANSFORM_LOG && (c.par_value[i] <= 0.0 || c.par_lower[i] <= 0.0)) {
    return fail_illegal_entry_checked(r);
  }
  // Fixed and tied parameters are exempt from the ordering of bounds. Equal bounds are refused for
  // adjustable ones.
  if (adjustable && !(c.par_lower[i] < c.par_upper[i])) return fail_illegal_entry_checked(r);

  const std::string group = word(r, 7);
  if (group == "none") {
    if (adjustable) return fail_at(r, MSG_NONE_ADJUSTABLE);
    // Group numbers start at 1, which leaves 0 free to mean no group.
    c.par_group[i] = 0;
  } else {
    c.par_group[i] = first_indexed_name(d.group_index, group);
    if (c.par_group[i] == 0) {
      return fail_named(r, "Unknown parameter group \"", group, "\" at line ");
    }
  }

  if (word_real(r, 8, c.par_scale[i]) != 0) return fail_illegal_entry_checked(r);
  if (c.par_scale[i] == 0.0) return fail_at(r, MSG_ZERO_SCALE);
  if (word_real(r, 9, c.par_offset[i]) != 0) return fail_illegal_entry_checked(r);

  if (words >= 10) {
    if (word_int(r, 10, c.par_dercom[i]) != 0) return fail_illegal_entry_checked(r);
    if (c.par_dercom[i] < 1 || c.par_dercom[i] > c.nmodcmd) {
      return fail(r, "Value of DERCOM out of range at line " + line_number_text(r) +
                         " of VORN control file " + r.control_file_quoted + ".");
    }
  }
  return 0;
}

// r.current_line is lowered and holds "=" at column equals + 1.
int read_equation_line(ControlReader& r, ParameterData& d, std::size_t equals) {
  CaseDef& c = r.case_def;
  // Counted from 1 and checked before any table is touched, so an equation in a case that declares
  // none fails here.
  const int k = ++d.equations;
  if (k > c.nequation) return fail_count(r, "equations", "NEQUATIONS");
  const std::string name = cut(r.current_line.substr(0, equals), PAR_NAME_LENGTH);
  std::string text = r.current_line.substr(equals + 1);
  strip_leading_blanks(text);

  std::string message;
  if (eqn_ini(text, message) != 0) {
    return fail(r, "[Line " + line_number_text(r) + " of VORN control file] " +
                       std::string(trim_right(message)));
  }
  // Measured after eqn_ini has run, since that call receives the text itself and what it leaves
  // there is what gets stored.
  const std::string_view kept = trim_right(text);
  // The room is pooled, not fixed per equation: two equations share 600 characters, so lengths of
  // 350 and 200 fit together.
  if (static_cast<std::int64_t>(c.equation_text.size() + kept.size()) >
      EQUATION_ROOM * c.nequation) {
    return fail(r, std::string(MSG_STORE));
  }
  c.equation_text += kept;
  // Texts are packed without separators, so each end is also the start of the next text. Lengths
  // of 5 and 7 give ends of 5 and 12.
  c.equation_end[static_cast<std::size_t>(k)] = static_cast<int>(c.equation_text.size());

  // Several equations may define one secondary parameter. Names p, q, p produce the parameter
  // numbers 1, 2, 1 and a secondary count of 2.
  const auto known = d.secondary_number.find(name);
  if (known != d.secondary_number.end()) {
    c.equation_parameter[static_cast<std::size_t>(k - 1)] = known->second;
    return 0;
  }
  const int s = ++d.secondary;
  if (s > c.nparsec) return fail_count(r, "secondary parameters", "NPARSEC");
  // Names are laid out as ordinary, then file, then secondary parameters. With npar 5 and nparfile
  // 2, the first secondary name goes to subscript 7.
  c.par_name[static_cast<std::size_t>(c.npar + c.nparfile + s - 1)] = name;
  c.equation_parameter[static_cast<std::size_t>(k - 1)] = s;
  d.secondary_number.emplace(name, s);
  return 0;
}

int read_file_parameter(ControlReader& r, ParameterData& d) {
  CaseDef& c = r.case_def;
  const int f = ++d.files;
  if (f > c.nparfile) return fail_count(r, "file-parameters", "NPARFILE");
  // File parameters follow directly after the ordinary ones: with npar 5, the first goes to
  // subscript 5.
  c.par_name[static_cast<std::size_t>(c.npar + f - 1)] = word(r, 1, PAR_NAME_LENGTH);
  return 0;
}

// The index (1-based) of an ordinary parameter named by word k; 0 with the
// message when there is none.
int find_ordinary(ControlReader& r, ParameterData& d, int k, int& hint) {
  std::string name = word(r, k);
  if (find_indexed_name(d.ordinary_index, r.case_def.npar, hint, name) != 0) {
    fail_named(r, "Unrecognised parameter \"", name, "\" at line ");
    return 0;
  }
  // A successful lookup leaves the match in hint, which is thus both the answer and the value
  // handed to the next lookup.
  return hint;
}

// Resolves one child and parent pair, both given by name, and stores the tie as a negative index:
// a parameter tied to number 2 gets the code -2.
int read_tied_line(ControlReader& r, ParameterData& d) {
  CaseDef& c = r.case_def;
  // Built once and kept, which is valid because the ordinary names are complete before any tied
  // line is read.
  if (!d.ordinary_indexed) {
    d.ordinary_index = build_name_index(c.par_name, c.npar);
    d.ordinary_indexed = true;
  }
  const int tied = find_ordinary(r, d, 1, d.tied_hint);
  if (tied == 0) return 1;
  const int code = c.par_transform[static_cast<std::size_t>(tied - 1)];
  // Codes of zero or more are adjustable. A parameter that already has a parent passes this test,
  // and a later line for it replaces the earlier parent.
  if (code >= 0 || code == TRANSFORM_FIXED) {
    return fail_named(r, "Parameter \"", word(r, 1), "\" is not a tied parameter at line ");
  }
  const int parent = find_ordinary(r, d, 2, d.parent_hint);
  if (parent == 0) return 1;
  // The next test would also stop a self-tie, as the parameter's own code is negative, but with a
  // less exact message.
  if (parent == tied) return fail_at(r, MSG_SELF_TIE);
  // Requiring an adjustable parent rules out chains: one step from a tied parameter reaches the
  // value it follows.
  if (c.par_transform[static_cast<std::size_t>(parent - 1)] < 0) return fail_at(r, MSG_PARENT);
  c.par_transform[static_cast<std::size_t>(tied - 1)] = -parent;
  return 0;
}

// One line of the parameter data; tied lines come only after the last
// ordinary line.
int read_parameter_line(ControlReader& r, ParameterData& d, bool after_ordinary) {
  const std::size_t equals = r.current_line.find('=');
  // With "=" in the first column there is no name to its left.
  if (equals == 0) return fail_at(r, MSG_SYNTAX);
  lower_case(r.current_line);
  if (equals != std::string::npos) return read_equation_line(r, d, equals);
  const int words = split_current_line(r);
  if (words < 2) return fail_insufficient_entries(r);
  if (word(r, 2) == "file_parameter") return read_file_parameter(r, d);
  if (after_ordinary) return read_tied_line(r, d);
  // Nine words are demanded only of ordinary lines; tied and file lines need just two.
  if (words < 9) return fail_insufficient_entries(r);
  return read_ordinary_parameter(r, d, words);
}

int count_pending_ties(const CaseDef& c) {
  int n = 0;
  for (int code : c.par_transform) n += code == TRANSFORM_TIED_PENDING;
  return n;
}

// Lines after the last ordinary line, up to the observation groups.
int read_remaining_lines(ControlReader& r, ParameterData& d, bool ties_pending) {
  CaseDef& c = r.case_def;
  for (;;) {
    if (read_next_line(r) != 0) return 1;
    lower_case(r.current_line);
    // Sixteen characters are compared, so the rest of the header's wording is free.
    if (r.current_line.compare(0, 16, "* observation gr") == 0) break;
    if (read_parameter_line(r, d, true) != 0) return 1;
  }
  // Tied lines only remove pending codes, so if none were pending at the start there is nothing to
  // search for.
  if (!ties_pending) return 0;
  for (int i = 0; i < c.npar; ++i) {
    if (c.par_transform[static_cast<std::size_t>(i)] == TRANSFORM_TIED_PENDING) {
      return fail(r, "Tied parameter \"" + c.par_name[static_cast<std::size_t>(i)] +
                         "\" has not been assigned a parent parameter in \"parameter data\" "
                         "section of VORN control file.");
    }
  }
  return 0;
}

// Looks only for shortages, because the readers have already refused any line beyond a declared
// count.
int check_counts(ControlReader& r, const ParameterData& d) {
  CaseDef& c = r.case_def;
  if (c.nequation >= 1) {
    if (d.equations != c.nequation) return fail_too_few(r, "equations");
    if (d.secondary != c.nparsec) return fail_too_few(r, "secondary parameters");
  }
  if (c.nparfile >= 1 && d.files != c.nparfile) return fail_too_few(r, "file-parameters");
  if (c.svda_active != 0 && c.nequation >= 1) return fail(r, std::string(MSG_SVD));

  c.npar_adj = 0;
  // Log and untransformed parameters have codes of zero or more; fixed and tied ones are negative
  // and are not counted.
  for (int code : c.par_transform) c.npar_adj += code >= 0;
  if (c.npar_adj == 0) {
    return fail(r, "There are no adjustable parameters in file " + r.control_file_quoted + ".");
  }
  // Added in 64 bits so that the limit can be tested before narrowing: 2,000,000,000 and
  // 200,000,000 would not fit in a 32-bit int.
  const std::int64_t total = std::int64_t{c.nobs} + c.npriorinf;
  if (total > std::numeric_limits<int>::max()) return fail(r, std::string(ALLOCATION_MESSAGE));
  c.nobs_total = static_cast<int>(total);
  return 0;
}

}  // namespace

// Entry point. The sizes in the case, such as npar, npargrp and nequation, must already be set,
// since they fix the tables and the loops.
int read_parameter_sections(ControlReader& r) {
  CaseDef& c = r.case_def;
  // Positions in the equation store are 32-bit.
  if (EQUATION_ROOM * c.nequation > std::numeric_limits<int>::max()) {
    return fail(r, std::string(ALLOCATION_MESSAGE));
  }
  if (create_parameter_tables(c, r.err) != 0) return 1;
  for (std::size_t g = 0; g < static_cast<std::size_t>(c.npargrp); ++g) {
    if (read_group_line(r, g) != 0) return 1;
  }
  ParameterData d;
  // Has to wait until the group names are read, and must exist before the first ordinary line
  // looks up its group.
  d.group_index = build_name_index(c.pargrp_name, c.npargrp);

  if (find_section_header(r, "* parameter data") != 0) return 1;
  // Only ordinary lines advance this loop; equations and file parameters found among them are
  // stored without bringing the end nearer.
  while (d.ordinary < c.npar) {
    if (read_next_line(r) != 0) return 1;
    if (read_parameter_line(r, d, false) != 0) return 1;
  }
  const bool ties_pending = count_pending_ties(c) > 0;
  // Reading goes on only while something is outstanding, such as a pending tie or a second
  // equation when two are declared and one has been met.
  if (ties_pending || d.secondary != c.nparsec || d.equations != c.nequation ||
      d.files != c.nparfile) {
    if (read_remaining_lines(r, d, ties_pending) != 0) return 1;
  }
  return check_counts(r, d);
}

}  // namespace qj
