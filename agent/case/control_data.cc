// The "* control data" section: lines 3 to 10 of a control file without
// comments. The order of the checks is what decides which message a user
// sees, so each line is checked in the order its entries are listed.
#include <cmath>
#include <cstdio>
#include <new>

#include "agent/case/control_reader.h"
#include "agent/case/text.h"
#include "common/line_reader.h"
#include "common/number_read.h"

namespace qj {
namespace {

// Marks an hours or abandonment value that was not given. It is negative, so tests of the form ">
// 0.0" treat it as absent.
constexpr double NOT_GIVEN_HOURS = -1.1e100;

// Blanks n characters of line from position at (0-based), within the line.
void blank_range(std::string& line, size_t at, size_t n) {
  // Overwriting instead of erasing keeps the line's length, so positions found earlier stay valid.
  // A range that runs past the end is cut short.
  for (size_t i = at; i < at + n && i < line.size(); ++i) line[i] = ' ';
}

// Finds text in line as though the line were padded with blanks.
size_t find_padded(const std::string& line, std::string_view text) {
  // The blank goes at the end of a copy, so a position found there is the same in line itself.
  return (line + ' ').find(text);
}

// A KEYWORD=value number rounded to the nearest integer; one that no int32
// holds cannot be read.
int keyword_integer(ControlReader& r, std::string_view lower, std::string_view upper, int& out) {
  // Starts from the caller's value, so if the read leaves it alone the same integer comes back
  // out.
  double value = out;
  std::string unused;
  if (read_keyword_value(r, lower, upper, 1, value, unused) != 0) return 1;
  // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
  double rounded = std::round(value);
  // Converting a double outside the int range is undefined, so this must come before the cast. The
  // negated form also catches a NaN, for which both comparisons are false.
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
    return fail_at(r, "Cannot read value of " + std::string(upper) + " variable on line ");
  out = static_cast<int>(rounded);
  return 0;
}

int keyword_real(ControlReader& r, std::string_view lower, std::string_view upper, double& out) {
  std::string unused;
  return read_keyword_value(r, lower, upper, 1, out, unused);
}

// Line 3: restart switch and run mode.
int read_line_3(ControlReader& r) {
  lower_case(r.current_line);
  if (split_current_line(r) < 2) return fail_insufficient_entries(r);
  std::string word = word_text(r, 1);
  if (word != "restart" && word != "norestart") return fail_illegal_entry_checked(r);
  std::string mode = word_text(r, 2).substr(0, 20);
  if (mode == "estimation") {
    r.case_def.vornmode = 1;
  } else if (mode == "prediction") {
    return fail(r, "VORN_QJ cannot run in \"predictive analysis\" mode.");
  } else if (mode.compare(0, 5, "regul") == 0) {
    r.case_def.vornmode = 3;
  } else if (mode.compare(0, 6, "pareto") == 0) {
    r.case_def.vornmode = 4;
  } else {
    return fail_illegal_entry_checked(r);
  }
  return 0;
}

// Line 4: the counts.
int read_line_4(ControlReader& r) {
  CaseDef& c = r.case_def;
  std::string fileparfile;
  double unused = 0.0;
  // The 2 asks for text, returned in the last argument; the numeric keywords pass 1 and use the
  // double instead.
  if (read_keyword_value(r, "fileparfile", "FILEPARFILE", 2, unused, fileparfile) != 0) return 1;
  struct Count {
    const char* lower;
    const char* upper;
    int* target;
  };
  // The order of this list decides which bad keyword is reported first. Each target is zeroed
  // before its read, so a count from an earlier use of the struct cannot linger.
  for (const Count& k :
       {Count{"nparsec", "NPARSEC", &c.nparsec}, Count{"nparfile", "NPARFILE", &c.nparfile},
        Count{"nequation", "NEQUATION", &c.nequation}}) {
    *k.target = 0;
    if (keyword_integer(r, k.lower, k.upper, *k.target) != 0) return 1;
    if (*k.target < 0)
      return fail_at(r, std::string(k.upper) + " must be either zero or greater at line ");
  }
  // Neither count is negative by now, so the two tests together let through only both zero or both
  // positive.
  if ((c.nparsec == 0 && c.nequation > 0) || (c.nparsec > 0 && c.nequation == 0))
    return fail_at(r,
                   "If one of NEQUATION or NPARSEC is greater than zero then both must be "
                   "greater than zero at line ");
  // Each secondary parameter needs at least one equation: 2 parameters with 3 equations pass, 3
  // with 2 do not.
  if (c.nequation < c.nparsec) return fail_at(r, "NPARSEC cannot exceed NEQUATION at line ");
  // This test and the next one tie the count and the file name together: either both are given or
  // neither is.
  if (c.nparfile > 0 && fileparfile.empty())
    return fail(r,
                "If NPARFILE is greater than zero then a FILEPARFILE filename must be supplied.");
  if (!fileparfile.empty() && c.nparfile == 0)
    return fail(r,
                "If the name of a file-parameter file is supplied then NPARFILE must be greater "
                "than zero.");
  int words = split_current_line(r);
  // Exactly four words means that only the last count is absent, which gets its own message before
  // the general one for short lines.
  if (words == 4)
    return fail_at(r, "Number of observation groups (NOBSGP) must be provided on line ");
  if (words < 5) return fail_insufficient_entries(r);
  // The pointers stand in the order of the words on the line, so word k fills counts[k - 1].
  int* counts[] = {&c.npar, &c.nobs, &c.npargrp, &c.npriorinf, &c.nobsgp};
  for (int k = 1; k <= 5; ++k)
    if (word_int(r, k, *counts[k - 1]) != 0) return fail_illegal_entry_checked(r);
  // The number of prior-information items is left out here because it may be zero, or negative as
  // dealt with next.
  if (c.npar < 1 || c.nobs < 1 || c.npargrp < 1 || c.nobsgp < 1)
    return fail_illegal_entry_checked(r);
  // No int32 holds the absolute value of the most negative one.
  if (c.npriorinf == -2147483647 - 1) return fail_illegal_entry_checked(r);
  // Only the size counts: -3 is stored as 3, so the table sizes built from it are never negative.
  c.npriorinf = std::abs(c.npriorinf);
  int maxcompdim = 0;
  double derzerolim = 0.0;
  if (words >= 6 && word_int(r, 6, maxcompdim) != 0) return fail_illegal_entry_checked(r);
  // A negative value is taken as zero, so it passes the limit test below.
  if (maxcompdim < 0) maxcompdim = 0;
  if (words >= 7 && word_real(r, 7, derzerolim) != 0) return fail_illegal_entry_checked(r);
  if (c.npar >= 1000000) return fail(r, "Number of parameters exceeds upper limit of 1000000.");
  if (maxcompdim >= 2) return fail(r, "VORN_QJ requires that MAXCOMPDIM be set to zero.");
  if (derzerolim != 0.0) return fail(r, "VORN_QJ requires that DERZEROLIM be set to zero.");
  if (c.vornmode == 4 && c.nobsgp < 2)
    return fail(r,
                "If VORN is run in pareto mode then number of observation groups must be "
                "greater than 1.");
  return 0;
}

// Line 5: re-referencing keywords, file counts, precision and model commands.
int read_line_5(ControlReader& r) {
  CaseDef& c = r.case_def;
  std::string& line = r.current_line;
  lower_case(line);
  bool noobsreref = false;
  bool obsreref = false;
  // The longer word goes first because it contains the shorter one: left in place, "noobsreref"
  // would be found by the next loop as "obsreref". Each hit is blanked, with whatever is attached
  // to it up to the next blank, so the search moves on and ends.
  for (size_t at; (at = line.find("noobsreref")) != std::string::npos;) {
    noobsreref = true;
    c.obsreref = 0;
    size_t end = line.find(' ', at);
    blank_range(line, at, (end == std::string::npos ? line.size() : end) - at);
  }
  for (size_t at; (at = line.find("obsreref")) != std::string::npos;) {
    // Since all the "no" forms were collected beforehand, a contradiction is caught whichever word
    // comes first on the line.
    if (noobsreref)
      return fail(r, "Contradictory values have been supplied for the \"obsreref\" variable.");
    obsreref = true;
    c.obsreref = 1;
    if (line.compare(at, 9, "obsreref_") == 0) {
      size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      int n = 0;
      // The number starts 9 characters in, after the underscore: in "obsreref_10" it is the two
      // characters "10". It is only checked for being positive; what is stored is the switch.
      if (text_to_int(std::string_view(line).substr(at + 9, end - at - 9), n) != 0)
        return fail(r, "Cannot read integer following \"obseref_\" string.");
      if (n < 1) return fail(r, "Integer following \"obsreref_\" string must be positive.");
      blank_range(line, at, end - at);
    } else {
      blank_range(line, at, 9);
    }
  }
  if (!noobsreref && !obsreref) c.obsreref = 0;
  bool orr_not_first = false;
  for (size_t at; (at = line.find("orr_not_first")) != std::string::npos;) {
    orr_not_first = true;
    blank_range(line, at, 13);
  }
  // Has to wait until both loops above have settled obsreref.
  if (orr_not_first && c.obsreref == 0)
    return fail(r, "\"ORR_NOT_FIRST appears on line " + line_number_text(r) +
                       " of VORN control file. However observation re-referencing is not "
                       "switched on.");
  // Split only after the keywords are blanked, so they may stand anywhere on the line without
  // shifting the numbers of the words read below.
  int words = split_current_line(r);
  if (words < 4) return fail_insufficient_entries(r);
  if (word_int(r, 1, c.ntemplate) != 0 || c.ntemplate < 1) return fail_illegal_entry_checked(r);
  if (word_int(r, 2, c.ninstruct) != 0 || c.ninstruct < 1) return fail_illegal_entry_checked(r);
  std::string precision = word_text(r, 3);
  if (precision == "double") {
    c.model_double = 1;
  } else if (precision == "single") {
    c.model_double = 0;
  } else {
    return fail_illegal_entry_checked(r);
  }
  std::string point = word_text(r, 4);
  if (point == "point") {
    c.model_nopoint = 0;
  } else if (point == "nopoint") {
    c.model_nopoint = 1;
  } else {
    return fail_illegal_entry_checked(r);
  }
  // Words 5 to 7 count only as a complete set. With five or six words the extra ones are not
  // looked at and one model command is assumed.
  if (words < 7) {
    c.nmodcmd = 1;
    return 0;
  }
  // The three are read as a group: any unreadable one fails before a test.
  int jacfile = 0;
  int messfile = 0;
  if (word_int(r, 5, c.nmodcmd) != 0 || word_int(r, 6, jacfile) != 0 ||
      word_int(r, 7, messfile) != 0)
    return fail_illegal_entry_checked(r);
  if (c.nmodcmd < 1) return fail_illegal_entry_checked(r);
  // The values 1, -1 and 2 get a message that explains the refusal; any other nonzero value is
  // simply illegal.
  if (jacfile == 1 || jacfile == -1 || jacfile == 2)
    return fail(r, "VORN_QJ does not permit external derivatives; JACFILE must be set to zero.");
  if (jacfile != 0) return fail_illegal_entry_checked(r);
  if (messfile == 1)
    return fail(r,
                "VORN_QJ cannot write VORN-to-MODEL message files. Set MESSFILE control "
                "variable to zero.");
  if (messfile != 0) return fail_illegal_entry_checked(r);
  if (c.nmodcmd > 1 && orr_not_first)
    return fail(r,
                "\"ORR_NOT_FIRST cannot be implemented where more than one model command is "
                "used for derivatives calculation.");
  return 0;
}

// Line 6: Marquardt numbers, run-time factors and test limits.
int read_line_6(ControlReader& r) {
  if (split_current_line(r) < 5) return fail_insufficient_entries(r);
  // These four numbers must be readable, but their values are not kept.
  for (int k = 1; k <= 4; ++k) {
    double v = 0.0;
    if (word_real(r, k, v) != 0) return fail_illegal_entry_checked(r);
  }
  int numlam = 0;
  if (word_int(r, 5, numlam) != 0) return fail_illegal_entry_checked(r);

  double run_slow_fac = 5.0;
  if (keyword_real(r, "run_slow_fac", "RUN_SLOW_FAC", run_slow_fac) != 0) return 1;
  // The limit is 1.2 as a single-precision constant slightly lowered.
  if (run_slow_fac < 1.1999989748001099)
    return fail_at(r, "RUN_SLOW_FAC must be greater than 1.2 at line ");
  double run_abandon_fac = 0.0;
  if (keyword_real(r, "run_abandon_fac", "RUN_ABANDON_FAC", run_abandon_fac) != 0) return 1;
  // Zero is the starting value and passes without being held against the lower limit.
  if (run_abandon_fac != 0.0 && run_abandon_fac < 1.19999)
    return fail_at(r, "RUN_ABANDON_FAC must be either zero or greater than 1.2 at line ");
  double win_mrun_hours = -1.0;
  if (keyword_real(r, "win_mrun_hours", "WIN_MRUN_HOURS", win_mrun_hours) != 0) return 1;
  // Zero and negative hours are folded into the single value -1, which stands for not given.
  if (win_mrun_hours <= 0.0) win_mrun_hours = -1.0;
  int uptestlim = -1;
  if (keyword_integer(r, "uptestlim", "UPTESTLIM", uptestlim) != 0) return 1;
  // -1 stands for not given and skips the range test, so the accepted values are -1 and 3 to 150.
  if (uptestlim != -1 && (uptestlim < 3 || uptestlim > 150))
    return fail_at(r, "UPTESTLIM must be greater than 2 and less than 150 line ");
  int uptestmin = -1;
  if (keyword_integer(r, "uptestmin", "UPTESTMIN", uptestmin) != 0) return 1;
  if (uptestmin != -1 && (uptestmin < 3 || uptestmin > 70))
    return fail_at(r, "UPTESTMIN must be greater than 2 and less than 70 line ");

  std::string& line = r.current_line;
  if (find_padded(line, " nolamforgive") != std::string::npos)
    return fail_at(r, "VORN_QJ requires that LAMFORGIVE not be set to \"nolamforgive\" at line ");
  // Blanking starts one past the match, which keeps the blank in front and so the gap between the
  // neighbouring words.
  if (size_t at = line.find(" lamforgive"); at != std::string::npos) blank_range(line, at + 1, 10);
  lower_case(line);
  int derforgive = 0;
  if (size_t at = line.find(" noderforgive"); at != std::string::npos) {
    derforgive = 0;
    blank_range(line, at + 1, 12);
  }
  // The leading blank in the search text keeps this from matching inside "noderforgive", where the
  // letter before is an "o".
  if (size_t at = line.find(" derforgive"); at != std::string::npos) {
    derforgive = 1;
    blank_range(line, at + 1, 10);
  }
  int words = split_current_line(r);
  // With the keywords blanked, just one word may follow the five numbers. It is checked first, so
  // a bad sixth word is reported ahead of a surplus seventh.
  if (words >= 6) {
    int jacupdate = 0;
    if (word_int(r, 6, jacupdate) != 0) return fail_illegal_entry_checked(r);
    if (jacupdate < 0) return fail_at(r, "JACUPDATE must be zero or positive at line ");
    if (words >= 7) return fail_illegal_entry_checked(r);
  }
  if (win_mrun_hours > 0.0) derforgive = 1;
  (void)derforgive;
  // Compared only when both were given; otherwise the -1 of an absent limit would fail against a
  // valid minimum such as 10.
  if (uptestlim != -1 && uptestmin != -1 && uptestlim < uptestmin)
    return fail_at(r, "UPTESTMIN must not exceed UPTESTLIM at line ");
  return 0;
}

// Line 7: ABSPARMAX(n)=value entries, anywhere on the line, then the words.
int read_line_7(ControlReader& r) {
  CaseDef& c = r.case_def;
  std::string& line = r.current_line;
  lower_case(line);
  // Resetting all ten slots is what lets a filled slot further down mean that the line named the
  // same index twice.
  c.absparmax.fill(NOT_GIVEN);
  bool any = false;
  auto incorrect = [&] { return fail_at(r, "Incorrect specification of ABSPARMAX data line "); };
  // Drops n characters at k and left-adjusts what follows.
  auto cut = [&](size_t k, size_t n) {
    // The min keeps substr from throwing when the cut reaches past the end of the line.
    std::string rest = line.substr(std::min(line.size(), k + n));
    strip_leading_blanks(rest);
    line = line.substr(0, k) + rest;
  };
  // Each pass eats one entry from the left, always leaving the next piece at k. For "1
  // absparmax(3)=10.0 2", k is 2 and the line becomes "1 (3)=10.0 2", "1 =10.0 2", "1 10.0 2" and
  // at last "1  2", with 10.0 stored in slot 2. Because cut left-adjusts the rest, blanks around
  // the brackets and the equals sign are accepted.
  for (size_t k; (k = line.find("absparmax")) != std::string::npos;) {
    cut(k, 9);
    if (k >= line.size() || line[k] != '(') return incorrect();
    size_t close = line.find(')', k + 1);
    // A closing bracket right after the opening one means that there is no index between them.
    if (close == std::string::npos || close == k + 1) return incorrect();
    int index = 0;
    int32_t parsed = 0;
    if (!edit::read_int_field(std::string_view(line).substr(k + 1, close - k - 1), parsed))
      return incorrect();
    index = parsed;
    if (index < 1 || index > 10) return fail_at(r, "ABSPARMAX index out of range at line ");
    // An empty slot holds -1.1e35, below the limit of -1.0e35, while a stored value is always
    // positive, so the test tells the two apart.
    if (c.absparmax[index - 1] > NOT_GIVEN_LIMIT)
      return fail_at(r, "ABSPARMAX index referenced twice at line ");
    cut(k, close - k + 1);
    if (k >= line.size() || line[k] != '=') return incorrect();
    cut(k, 1);
    size_t end = line.find(' ', k);
    if (end == std::string::npos) end = line.size();
    double value = 0.0;
    // As the blanks were already dropped, end equals k only when nothing follows the equals sign.
    if (end == k || !edit::read_real_field(std::string_view(line).substr(k, end - k), value))
      return fail_at(r, "Cannot read value of ABSPARMAX variable at line ");
    if (value <= 0.0) return fail_at(r, "ABSPARMAX variable negative at line ");
    c.absparmax[index - 1] = value;
    any = true;
    line.erase(k, end - k);
  }
  int words = split_current_line(r);
  // Once the ABSPARMAX entries are removed, too few words may remain on a line that looks long
  // enough, hence the separate message.
  if (words < 3) {
    if (any) return fail_at(r, "Insufficient non-ABSPARMAX entries on line ");
    return fail_insufficient_entries(r);
  }
  for (int k = 1; k <= 3; ++k) {
    double v = 0.0;
    if (word_real(r, k, v) != 0) return fail_illegal_entry_checked(r);
  }
  int v = 0;
  // The optional fourth word must be zero or more and the fifth 0 or 1; words after that are not
  // examined.
  if (words >= 4 && (word_int(r, 4, v) != 0 || v < 0)) return fail_illegal_entry_checked(r);
  if (words >= 5 && (word_int(r, 5, v) != 0 || (v != 0 && v != 1)))
    return fail_illegal_entry_checked(r);
  return 0;
}

// Line 8: bound scaling, Jacobian thresholds, ZEROSENVAL and the
// sensitivity-reuse words.
int read_line_8(ControlReader& r) {
  CaseDef& c = r.case_def;
  std::string& line = r.current_line;
  lower_case(line);
  // The negative form is blanked first, and any "boundscale" still left is an error. The same test
  // after the positive form refuses a word given twice.
  if (size_t at = line.find(" noboundscale"); at != std::string::npos) {
    blank_range(line, at + 1, 12);
    if (line.find("boundscale") != std::string::npos) return fail_illegal_entry_checked(r);
  }
  if (size_t at = line.find(" boundscale"); at != std::string::npos) {
    blank_range(line, at + 1, 10);
    if (line.find("boundscale") != std::string::npos) return fail_illegal_entry_checked(r);
  }
  // Noted before the value is read, because the starting value of 1.0e30 alone could not show
  // whether the user gave one.
  bool warn_given = line.find("jcowarnthresh") != std::string::npos;
  double jcowarnthresh = 1.0e30;
  if (keyword_real(r, "jcowarnthresh", "JCOWARNTHRESH", jcowarnthresh) != 0) return 1;
  if (jcowarnthresh < 0.0) return fail_at(r, "JCOWARNTHRESH must be zero or greater at line ");
  bool zero_given = line.find("jcozerothresh") != std::string::npos;
  double jcozerothresh = 0.0;
  if (keyword_real(r, "jcozerothresh", "JCOZEROTHRESH", jcozerothresh) != 0) return 1;
  if (jcozerothresh < 0.0) return fail_at(r, "JCOZEROTHRESH must be zero or greater at line ");
  // Without the two flags, a lone JCOZEROTHRESH of 5 would be compared with the starting value
  // 1.0e30 and wrongly refused.
  if (warn_given && zero_given && jcowarnthresh > 0.0 && jcozerothresh > 0.0 &&
      jcowarnthresh >= jcozerothresh)
    return fail(r,
                " If values are supplied for both JCOWARNTHRESH and JCOZEROTHRESH, then the "
                "value supplied for the latter must exceed that supplied for the former.");

  if (size_t at = line.find("zerosenval"); at != std::string::npos) {
    auto cannot = [&] {
      return fail_at(r, "Error reading value for ZEROSENVAL variable from line ");
    };
    // Ten is the length of the keyword. Blanks and tabs are skipped on both sides of the equals
    // sign, and the value ends at the next one.
    size_t pos = at + 10;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') return cannot();
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    size_t end = line.find_first_of(" \t", pos);
    if (end == std::string::npos) end = line.size();
    double zerosenval = 0.0;
    if (end == pos ||
        !edit::read_real_field(std::string_view(line).substr(pos, end - pos), zerosenval))
      return cannot();
    if (std::fabs(zerosenval) >= 1.0e30)
      return fail_at(r, "ZEROSENVAL must have an absolute value of less than 1.0E30 at line ");
    // Takes out the keyword together with its value, so the words counted below are only the
    // positional ones.
    line.erase(at, end - at);
    if (c.nmodcmd == 1 && c.obsreref == 0)
      return fail(r,
                  "VORN_QJ cannot be provided with a value for ZEROSENVAL unless it uses "
                  "multiple model commands for derivatives calculation or employs observation "
                  "re-referencing.");
  }

  int words = split_current_line(r);
  if (words < 1) return fail_insufficient_entries(r);
  double v = 0.0;
  if (word_real(r, 1, v) != 0) return fail_illegal_entry_checked(r);
  int n = 0;
  // An integer followed by a real is an optional pair. Only the real is blanked here; the integer
  // is stepped over below. "0.1 2 0.01 noaui" becomes the words 0.1, 2 and noaui, and the search
  // then starts at word 3.
  if (words >= 3 && word_int(r, 2, n) == 0 && word_real(r, 3, v) == 0) {
    // The recorded word positions count from 1, while blank_range wants a start from 0, hence the
    // subtraction.
    blank_range(line, r.word_left[2] - 1, r.word_right[2] - r.word_left[2] + 1);
    words = split_current_line(r);
  }
  if (words < 2) return 0;
  int first = 2;
  if (word_int(r, 2, n) == 0) first = 3;
  // 1 for the "aui" words, 2 for the "senreuse" words.
  int kind_seen = 0;
  // At most two words are examined and they must be of different kinds, in either order: "noaui
  // senreuse" passes, "noaui noaui" does not. Remembering only the last kind is enough for two
  // words.
  for (int k = first; k <= first + 1 && k <= words; ++k) {
    std::string word = word_text(r, k);
    int kind = 0;
    if (word == "noaui" || word == "aui" || word == "auid") kind = 1;
    if (word == "senreuse" || word == "nosenreuse") kind = 2;
    if (kind == 0 || kind == kind_seen) return fail_illegal_entry_checked(r);
    kind_seen = kind;
    if (word == "aui" || word == "auid")
      return fail(r, "VORN_QJ requires that DOAUI, if present, be set to \"noaui\".");
  }
  return 0;
}

// One value of a list-directed read of a file: the first value of the next
// line that is not blank. 0 read (null leaves value unchanged), 1 end of
// file, 2 read error.
int read_list_value(std::FILE* f, double& value) {
  std::string line;
  for (;;) {
    // A false return covers both the end of the file and a failure; ferror tells them apart.
    if (!edit::read_line(f, line)) return std::ferror(f) ? 2 : 1;
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) continue;
    // A blank, tab, comma or slash ends the value, and the rest of the line is ignored, so every
    // call starts on a new line.
    size_t end = line.find_first_of(" \t,/", i);
    if (end == std::string::npos) end = line.size();
    std::string_view token = std::string_view(line).substr(i, end - i);
    if (token.empty()) return 0;  // a separator first: a null value
    // In the form "3*2.5" the count must be a positive integer and the value 2.5 is returned once.
    // A missing or zero count, as in "*5" or "0*5", is a read error.
    if (size_t star = token.find('*'); star != std::string_view::npos) {
      int32_t repeat = 0;
      if (!edit::read_list_int(token.substr(0, star), repeat) || repeat < 1 || star == 0) return 2;
      token = token.substr(star + 1);
      if (token.empty()) return 0;  // "r*": r null values
    }
    return edit::read_list_real(token, value) ? 0 : 2;
  }
}

// The abandonment schedule file of line 9.
int read_phiabandon_file(ControlReader& r, const std::string& name) {
  ReaderSettings& s = r.settings;
  std::FILE* f = std::fopen(name.c_str(), "r");
  if (f == nullptr)
    return fail(r, "Cannot open file " + name + " cited at line 9 of VORN control file.");
  // Anything still open in that slot is closed before the new file takes it. From then on the unit
  // table owns the file, so an exit elsewhere that closes all units covers it too.
  close_unit(r.units, UNIT_PROBE);
  r.units.unit[UNIT_PROBE] = f;
  s.phiabandon_values.clear();
  int status = 0;
  try {
    // Reads at most noptmax + 1 values: a setting of 3 takes up to four. The counter is wider than
    // int so that it can pass a limit of INT_MAX and end the loop.
    for (long long i = 0; i <= s.noptmax; ++i) {
      double value = NOT_GIVEN_HOURS;
      int got = read_list_value(f, value);
      // A file shorter than the limit is accepted; its last value becomes the fill further down.
      if (got == 1) break;
      if (got == 2) {
        status = fail(r, "Error reading PHIABANDON values from file " + name + ".");
        break;
      }
      // A null entry in the file leaves the marker for not given in this place of the schedule.
      s.phiabandon_values.push_back(value);
    }
  } catch (const std::bad_alloc&) {
    status = fail(r, "Cannot allocate sufficient memory to continue execution.");
  }
  // Placed after the catch so that the file is closed on success, read error and memory shortage
  // alike.
  close_unit(r.units, UNIT_PROBE);
  if (status != 0) return status;
  // Must stand before back(), which is undefined on an empty vector.
  if (s.phiabandon_values.empty())
    return fail(r, "No PHIABANDON values found in file " + name + ".");
  s.phiabandon_fill = s.phiabandon_values.back();
  return 0;
}

// HARDSTOPHOURS= or SOFTSTOPHOURS= on line 9; value stays NOT_GIVEN_HOURS
// when absent. Removes the entry from the line, which keeps its case.
int read_stop_hours(ControlReader& r, int kind, double& value) {
  const std::string upper = kind == 1 ? "HARDSTOPHOURS" : "SOFTSTOPHOURS";
  const std::string lower = kind == 1 ? "hardstophours" : "softstophours";
  std::string& line = r.current_line;
  // The search runs on a lower-case copy of the first 1000 characters, while the edits go to the
  // line itself, whose case matters because a file name may follow.
  std::string work = line.substr(0, 1000);
  lower_case(work);
  value = NOT_GIVEN_HOURS;
  size_t at = work.find(lower);
  if (at == std::string::npos) return 0;
  auto cannot = [&] {
    return fail_at(r, "Cannot read value of " + upper + " variable from line ");
  };
  size_t pos = at + lower.size();
  while (pos < line.size() && line[pos] == ' ') ++pos;
  if (pos >= line.size() || line[pos] != '=') return cannot();
  ++pos;
  while (pos < line.size() && line[pos] == ' ') ++pos;
  size_t end = line.find(' ', pos);
  if (end == std::string::npos) end = line.size();
  // Nothing after the equals sign and an unreadable number give the same message.
  if (end == pos || text_to_double(std::string_view(line).substr(pos, end - pos), value) != 0)
    return cannot();
  if (value <= 0.0) return fail_at(r, upper + " must be greater than zero at line ");
  line.erase(at, end - at);
  // The copy still holds the entry just erased, so it is rebuilt before looking for a second one.
  work = line.substr(0, 1000);
  lower_case(work);
  if (work.find(lower) != std::string::npos)
    return fail_at(r, upper + " variable appears twice on line ");
  return 0;
}

// Line 9: stop hours, NOPTMAX and the termination numbers, PHISTOPTHRESH,
// LASTRUN and PHIABANDON (a value or a schedule file).
int read_line_9(ControlReader& r) {
  ReaderSettings& s = r.settings;
  const bool pareto = r.case_def.vornmode == 4;
  double hard = NOT_GIVEN_HOURS;
  double soft = NOT_GIVEN_HOURS;
  if (read_stop_hours(r, 1, hard) != 0) return 1;
  if (read_stop_hours(r, 0, soft) != 0) return 1;
  // An absent entry is negative, so both tests hold only when both keywords were given.
  if (hard > 0.0 && soft > 0.0)
    return fail_at(r, "Either \"HARDSTOPHOURS\" or \"SOFTSTOPHOURS\" can appear on line ",
                   ", but not both.");
  int words = split_current_line(r);
  if (words < 6) return fail_insufficient_entries(r);
  if (word_int(r, 1, s.noptmax) != 0) return fail_illegal_entry_checked(r);
  if (s.noptmax == 0) s.noptmax = -1;
  double real = 0.0;
  int integer = 0;
  // These words are only tested for being readable, so the shared variables are overwritten
  // freely.
  if (word_real(r, 2, real) != 0 || word_int(r, 3, integer) != 0 || word_int(r, 4, integer) != 0 ||
      word_real(r, 5, real) != 0 || word_int(r, 6, integer) != 0)
    return fail_illegal_entry_checked(r);
  // Cleared here because a line without a ninth word returns early, and it must then leave an
  // empty schedule and no fill value.
  s.phiabandon_values.clear();
  s.phiabandon_fill = NOT_GIVEN_HOURS;
  if (words >= 7) {
    double phistopthresh = 0.0;
    if (word_real(r, 7, phistopthresh) != 0) return fail_illegal_entry_checked(r);
    if (phistopthresh > 0.0 && pareto)
      return fail(r,
                  "Objective function termination limit PHISTOPTHRESH must not be set to a "
                  "positive value if VORN is run in PARETO mode.");
  }
  if (words >= 8) {
    int lastrun = 0;
    if (word_int(r, 8, lastrun) != 0) return fail_illegal_entry_checked(r);
    if (lastrun == 1)
      return fail(r,
                  "When VORN is run as VORN_QJ, the LASTRUN variable must not be set to 1 on "
                  "line 9 of VORN control file.");
    if (lastrun != 0)
      return fail(r,
                  "LASTRUN control variable must be set to either 1 or 0 on line 9 of VORN "
                  "control file.");
  }
  // Blanks inside quotes are protected before the words are counted, so a quoted file name
  // containing blanks is still one word, the ninth. They are put back when the name is passed on.
  QuotedLine q = protect_quoted_blanks(r.current_line);
  std::vector<int> left;
  std::vector<int> right;
  if (count_words(q.line) < 9) return 0;
  split_words(9, left, right, q.line);
  int unused = 0;
  double phiabandon = 0.0;
  // The ninth word is tried as a number first, and only an unreadable one is taken as a file name.
  // A file called "12" would therefore be read as the value 12.
  if (read_number_field(1, left[8], right[8], unused, phiabandon, q.line) == 0) {
    // Zero and negative values mean that there is no limit.
    if (phiabandon <= 0.0) phiabandon = NOT_GIVEN_HOURS;
    s.phiabandon_fill = phiabandon;
    if (phiabandon > 0.0 && pareto)
      return fail(r,
                  "Objective function abandonment limit PHIABANDON must not be set to a "
                  "positive value if VORN is run in PARETO mode.");
    return 0;
  }
  // With no iterations to come the schedule file is not opened, so a missing one causes no error
  // here.
  if (s.noptmax < 1) {
    s.phiabandon_fill = -1.0e100;
    return 0;
  }
  if (pareto)
    return fail(r, "Abandonment schedule file must not be supplied if VORN is run in Pareto mode.");
  return read_phiabandon_file(r, restore_quoted_blanks(q, left[8], right[8]));
}

// Line 10: the save and record switches, then the words.
int read_line_10(ControlReader& r) {
  ReaderSettings& s = r.settings;
  std::string& line = r.current_line;
  lower_case(line);
  line += ' ';  // the padding that lets a last word be " word "
  // Finds " word " and blanks the word; true when found.
  auto take = [&](std::string_view word) {
    // The blanks on both sides keep a switch from matching inside a longer one: "jcosave" is not
    // found in "jcosaveitn" or "nojcosave".
    std::string wanted = " " + std::string(word) + " ";
    size_t at = line.find(wanted);
    if (at == std::string::npos) return false;
    blank_range(line, at + 1, word.size());
    return true;
  };
  int jcosaveitn = 0;
  if (take("jcosaveitn")) {
    jcosaveitn = 1;
  } else if (take("nojcosaveitn")) {
    jcosaveitn = 0;
  }
  int reisaveitn = 0;
  if (take("reisaveitn")) {
    reisaveitn = 1;
  } else if (take("noreisaveitn")) {
    reisaveitn = 0;
  }
  (void)jcosaveitn;
  (void)reisaveitn;
  struct Switch {
    const char* on;
    const char* off;
    int initial;
    int* target;
  };
  // These four are checked for contradictions and then dropped; of the switches in the list, only
  // rrfsave is stored in the settings.
  int jcosave = 1, verboserec = 1, parsaveitn = 0, parsaverun = 0;
  for (const Switch& sw : {Switch{"jcosave", "nojcosave", 1, &jcosave},
                           Switch{"verboserec", "noverboserec", 1, &verboserec},
                           Switch{"parsaveitn", "noparsaveitn", 0, &parsaveitn},
                           Switch{"parsaverun", "noparsaverun", 0, &parsaverun},
                           Switch{"rrfsave", "norrfsave", 0, &s.rrfsave}}) {
    *sw.target = sw.initial;
    // Both searches run whatever the first one finds, so both words are blanked and a line holding
    // the pair is recognised as contradictory.
    bool on = take(sw.on);
    if (on) *sw.target = 1;
    bool off = take(sw.off);
    if (off) *sw.target = 0;
    if (on && off)
      return fail(r, "Contradictory entries on line " + line_number_text(r) +
                         " of VORN control file " + r.control_file_quoted + ".");
  }
  // With the switches blanked, what remains must start with three integers, and a fourth word, if
  // present, must be an integer as well.
  int words = split_current_line(r);
  if (words < 3) return fail_insufficient_entries(r);
  int v = 0;
  for (int k = 1; k <= 3; ++k)
    if (word_int(r, k, v) != 0) return fail_illegal_entry_checked(r);
  if (words >= 4 && word_int(r, 4, v) != 0) return fail_illegal_entry_checked(r);
  return 0;
}

}  // namespace

int read_control_data_section(ControlReader& r) {
  using LineReader = int (*)(ControlReader&);
  for (LineReader read_line : {read_line_3, read_line_4, read_line_5, read_line_6, read_line_7,
                               read_line_8, read_line_9, read_line_10}) {
    // The line is fetched here because the readers work on r.current_line and change it as they
    // go.
    if (read_next_line(r) != 0) return 1;
    if (read_line(r) != 0) return 1;
  }
  return 0;
}

}  // namespace qj
