// The optional sections between the control data and the parameter groups,
// and "* svd assist", which must come last. Each section ends where its
// last line has been read: there is no end marker.
#include <algorithm>
#include <cmath>

#include "agent/case/control_reader.h"
#include "agent/case/text.h"

namespace qj {
namespace {

// Names the branch that read_optional_section takes; none ends the loop in read_optional_sections.
enum class Section { none, randomised, automatic, singular, lsqr, sens, simultaneous, rsi };

// The optional header that the (lower-case) line begins with.
Section optional_header(const std::string& line) {
  // A line shorter than the text compares as unequal, so short and empty lines need no test of
  // their own. Only the beginning counts: "* singular" is recognised whatever follows it.
  auto starts = [&](std::string_view text) { return line.compare(0, text.size(), text) == 0; };
  if (starts("* randomi")) return Section::randomised;
  if (starts("* aut")) return Section::automatic;
  if (starts("* singular")) return Section::singular;
  if (starts("* lsqr")) return Section::lsqr;
  if (starts("* sens")) return Section::sens;
  if (starts("* simult")) return Section::simultaneous;
  // This short name must stand alone. With two blanks added, "* rsi" becomes the seven characters
  // compared, while "* rsi2" has a 2 in sixth place and is not taken.
  if ((line + "  ").compare(0, 7, "* rsi  ") == 0) return Section::rsi;
  return Section::none;
}

// Two spellings are accepted by their first 15 characters, for example "* parameter groups" and "*
// group definitions". The line must already be in lower case.
bool parameter_groups_header(const std::string& line) {
  return line.compare(0, 15, "* parameter gro") == 0 || line.compare(0, 15, "* group definit") == 0;
}

// The current line split; 1 with the message when it has fewer than n words.
// A line that needs no count (n 0) fails on its first word.
int split_with(ControlReader& r, int n, int& words) {
  // The count is handed back even when it is larger than n, because callers use it to see which
  // optional words are there.
  words = split_current_line(r);
  if (words < n) return fail_insufficient_entries(r);
  return 0;
}

// The next line of a section, split as by split_with.
int next_line_with(ControlReader& r, int n, int& words) {
  if (read_next_line(r) != 0) return 1;
  return split_with(r, n, words);
}

// Word k of a line protected by protect_quoted_blanks, its blanks given back.
struct ProtectedWords {
  // left and right are positions in the protected line of this same q, so the three belong
  // together and must not be mixed with those of another line.
  QuotedLine q;
  std::vector<int> left;
  std::vector<int> right;
  int count = 0;
};

// Both vectors get one element per word before split_words fills them. A line without words gives
// count 0 and empty vectors.
ProtectedWords protect_and_split(const std::string& line) {
  ProtectedWords p{protect_quoted_blanks(line), {}, {}, 0};
  p.count = count_words(p.q.line);
  p.left.assign(p.count, 0);
  p.right.assign(p.count, 0);
  split_words(p.count, p.left, p.right, p.q.line);
  return p;
}

// k counts from 1, so word 5 is element 4. Callers compare k with count before they ask for a
// word.
std::string protected_word(const ProtectedWords& p, int k) {
  return restore_quoted_blanks(p.q, p.left[k - 1], p.right[k - 1]);
}

// The size test must come first: the subtraction is unsigned and would wrap round for a text
// shorter than the tail. Capitals count, so ".JCO" does not match ".jco".
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

int fail_must_be_0_or_1(ControlReader& r, std::string_view name) {
  return fail_at(r, std::string(name) + " must be 0 or 1 at line ");
}

// ---- "* randomised Jacobian" ---------------------------------------------------------

int read_randomised_jacobian(ControlReader& r) {
  // Reads four lines and then one more for each of the NUMINCSCHED steps. RANDOMJAC and RANDOMSEED
  // are kept in the settings, where other sections look at them; the rest is checked and dropped.
  ReaderSettings& s = r.settings;
  int words = 0;
  if (next_line_with(r, 2, words) != 0) return 1;
  if (word_int(r, 1, s.randomjac) != 0) return fail_illegal_entry(r);
  if (s.randomjac != 0 && s.randomjac != 1) return fail_must_be_0_or_1(r, "RANDOMJAC");
  if (word_int(r, 2, s.randomseed) != 0) return fail_illegal_entry(r);

  if (next_line_with(r, 5, words) != 0) return 1;
  int start = 0, inc = 0, fin = 0;
  double phiredrandinc = 0.0, randincfac = 0.0;
  if (word_int(r, 1, start) != 0 || word_int(r, 2, inc) != 0 || word_int(r, 3, fin) != 0 ||
      word_real(r, 4, phiredrandinc) != 0 || word_real(r, 5, randincfac) != 0)
    return fail_illegal_entry(r);
  if (start < 1) return fail_at(r, "NRANDSETSTART must be greater than zero at line ");
  if (inc < 0) return fail_at(r, "NRANDSETINC must be zero or greater at line ");
  if (fin < start) return fail_at(r, "NRANDSETFIN must not be less than NRANDSETSTART at line ");
  if (phiredrandinc < 0.0 || phiredrandinc > 0.2)
    return fail_at(r, "PHIREDRANDINC must not be less than zero nor greater than 0.2 at line ");
  if (randincfac <= 0.0) return fail_at(r, "RANDINCFAC must be greater than zero on line ");

  if (next_line_with(r, 0, words) != 0) return 1;
  int autoloc = 0;
  double autothresh = 0.0;
  double retain = 0.0;
  if (word_real(r, 1, retain) != 0) return fail_illegal_entry(r);
  if (retain < 0.0) return fail_at(r, "RANDJACRETAIN must be zero or greater at line ");
  if (words >= 2) {
    if (word_int(r, 2, autoloc) != 0) return fail_illegal_entry(r);
    if (autoloc < 0 || autoloc > 2) return fail_at(r, "AUTOLOC must be 0, 1 or 2 at line ");
  }
  // A nonzero AUTOLOC needs the two entries after it. "0.5 1 0.1" has three words and fails; "0.5
  // 0 0.1" passes, and its third word is not read.
  if (words < 4 && autoloc != 0)
    return fail_at(r, "If AUTOLOC is nonzero, then line ", " must contain a minimum of 4 entries.");
  if (words >= 4) {
    if (word_real(r, 3, autothresh) != 0) return fail_illegal_entry(r);
    // With AUTOLOC 0 the threshold must still be a readable number, but its value does not matter.
    if (autothresh <= 0.0 && autoloc != 0)
      return fail_at(r, "AUTOTHRESH must be greater than zero at line ");
    int unused = 0;
    if (word_int(r, 4, unused) != 0) return fail_illegal_entry(r);
  }
  // The line is split a second time with quoted blanks protected, because the file name in word 5
  // may contain blanks and the first split would break it into several words.
  ProtectedWords p = protect_and_split(r.current_line);
  if (p.count >= 5) {
    std::string locjcofile = left_adjusted(protected_word(p, 5)).substr(0, 256);
    if (!locjcofile.empty()) {
      if (!ends_with(locjcofile, ".jco"))
        return fail_at(r, "LOCJCOFILE must have an extension of \".jco\" at line ");
      if (!file_exists(locjcofile))
        return fail_at(r, "File " + locjcofile + " cited at line ", " does not exist.");
    }
  }

  // Three words are required even when NUMINCSCHED is 0, though the second and third are then not
  // looked at.
  if (next_line_with(r, 3, words) != 0) return 1;
  int numincsched = 0;
  if (word_int(r, 1, numincsched) != 0) return fail_illegal_entry(r);
  if (numincsched < 0) return fail_at(r, "NUMINCSCHED must not be negative at line ");
  if (numincsched > 10) return fail_at(r, "NUMINCSCHED cannot be greater than 10 at line ");
  if (numincsched > 0) {
    int itn1 = 0, itn2 = 0;
    if (word_int(r, 2, itn1) != 0) return fail_illegal_entry(r);
    if (itn1 < 0) return fail_at(r, "RANDSCHEDITN1 must not be negative at line ");
    if (word_int(r, 3, itn2) != 0) return fail_illegal_entry(r);
    if (itn2 < 0) return fail_at(r, "RANDSCHEDITN2 must not be negative at line ");
    // Both must be zero or both positive and rising. With NUMINCSCHED 2 the pairs 0 0 and 3 5
    // pass, while 0 5 and 5 5 fail. With NUMINCSCHED 1 just 0 0 passes.
    if ((itn1 == 0) != (itn2 == 0))
      return fail_at(r,
                     "If one of RANDSCHEDITN1 or RANDSCHEDITN2 is zero, then the other must be "
                     "zero at line ");
    if (itn1 != 0 && itn2 <= itn1)
      return fail_at(r, "RANDSCHEDITN2 must be greater than RANDSCHEDITN1 at line ");
    if (itn1 != 0 && numincsched == 1)
      return fail_at(r,
                     "If RANDSCHEDITN1 is greater than zero, then NUMINCSCHED must be greater "
                     "than one at line ");
  }

  double previous_fraction = 0.0;
  for (int k = 1; k <= numincsched; ++k) {
    if (read_next_line(r) != 0) return 1;
    // Word 3 is a file name that may have quoted blanks, so the numbers before and after it are
    // taken from this split as well. In a plain split such a name would shift words 4 and 5.
    ProtectedWords q = protect_and_split(r.current_line);
    if (q.count < 5) return fail_insufficient_entries(r);
    int dummy = 0;
    double unused = 0.0;
    // The first argument of read_number_field picks the type, 0 for an integer and 1 for a real.
    // The result of the other type goes to a variable that is not used.
    auto as_int = [&](int w, int& v) {
      return read_number_field(0, q.left[w - 1], q.right[w - 1], v, unused, q.q.line);
    };
    auto as_real = [&](int w, double& v) {
      return read_number_field(1, q.left[w - 1], q.right[w - 1], dummy, v, q.q.line);
    };
    int numitn = 0;
    if (as_int(1, numitn) != 0) return fail_illegal_entry(r);
    if (numitn < 1) return fail_at(r, "NUMITN must be greater than zero at line ");
    double fraction = 0.0;
    if (as_real(2, fraction) != 0) return fail_illegal_entry(r);
    if (fraction <= 0.0 || fraction >= 1.0)
      return fail_at(r, "FRACORIGPHI must be greater than 0.0 and less than 1.0 at line ");
    // The comparison starts with the second line, because previous_fraction is still 0 on the
    // first and would reject every value there. 0.5 followed by 0.3 passes; 0.5 followed by 0.5
    // fails, as equal values are no decrease.
    if (k >= 2 && fraction >= previous_fraction)
      return fail_at(r,
                     "Values for FRACORIGPHI are not provided in order of decreasing magnitude "
                     "at line ");
    previous_fraction = fraction;
    std::string incjcbfile = left_adjusted(protected_word(q, 3)).substr(0, 256);
    // The word fdinc, in capitals or not, can stand in place of a file name. Anything else needs
    // the extension in lower case; whether the file exists is not looked at here.
    if (lowered(incjcbfile.substr(0, 20)) != "fdinc" && !ends_with(incjcbfile, ".jcb"))
      return fail_at(r, "INCJCBFILE must have an extension of \".jcb\" at line ");
    double randincfac_k = 0.0;
    if (as_real(4, randincfac_k) != 0) return fail_illegal_entry(r);
    if (randincfac_k <= 0.0) return fail_at(r, "RANDINCFAC must be greater than zero at line ");
    double retain_k = 0.0;
    if (as_real(5, retain_k) != 0) return fail_illegal_entry(r);
    if (retain_k < 0.0 || retain_k > 1.0)
      return fail_at(r, "RANDJACRETAIN must not be negative or greater than one at line ");
  }
  return 0;
}

// ---- "* singular value decomposition", "* lsqr", "* sensitivity" -------------------------

const char* const LSQR_WITH_SVD =
    "LSQR must not be activated if singular value decomposition is also activated.";

// SVDMODE is kept in the settings for read_lsqr. The clash between the two methods is tested in
// both readers, since either section may come first and the earlier one cannot yet know of the
// later.
int read_singular(ControlReader& r) {
  ReaderSettings& s = r.settings;
  int words = 0;
  if (next_line_with(r, 0, words) != 0) return 1;
  if (word_int(r, 1, s.svdmode) != 0) return fail_illegal_entry(r);
  if ((s.svdmode == 1 || s.svdmode == 2) && s.lsqrmode == 1) return fail(r, LSQR_WITH_SVD);
  if (s.svdmode < 0 || s.svdmode > 2)
    return fail_at(r, "SVDMODE must be \"0\", \"1\" or \"2\" at line ");

  if (next_line_with(r, 2, words) != 0) return 1;
  int maxsing = 0;
  double eigthresh = 0.0;
  // The tests run from left to right, so MAXSING is checked for being positive as soon as it has
  // been read. Zero or less gives the same message as an entry that is not a number.
  if (word_int(r, 1, maxsing) != 0 || maxsing <= 0 || word_real(r, 2, eigthresh) != 0)
    return fail_illegal_entry_checked(r);
  if (eigthresh >= 1.0) return fail_at(r, "EIGTHRESH must be (significantly) less than 1 at line ");

  if (next_line_with(r, 0, words) != 0) return 1;
  int unused = 0;
  if (word_int(r, 1, unused) != 0) return fail_illegal_entry_checked(r);
  return 0;
}

int read_lsqr(ControlReader& r) {
  ReaderSettings& s = r.settings;
  int words = 0;
  if (next_line_with(r, 0, words) != 0) return 1;
  if (word_int(r, 1, s.lsqrmode) != 0) return fail_illegal_entry_checked(r);
  // SVDMODE can be 1 or 2 here if its section came before. Whichever of the two sections is read
  // second reports the clash; LSQRMODE 0 goes with every SVDMODE.
  if (s.lsqrmode == 1 && s.svdmode != 0) return fail(r, LSQR_WITH_SVD);
  if (s.lsqrmode != 0 && s.lsqrmode != 1)
    return fail_at(r, "LSQRMODE must be \"0\" or \"1\" at line ");

  if (next_line_with(r, 4, words) != 0) return 1;
  double real = 0.0;
  int itnlim = 0;
  if (word_real(r, 1, real) != 0 || word_real(r, 2, real) != 0 || word_real(r, 3, real) != 0 ||
      word_int(r, 4, itnlim) != 0)
    return fail_illegal_entry_checked(r);
  if (itnlim <= 0) return fail_at(r, "LSQR_ITNLIM must be positive at line ");
  if (words >= 5) {
    if (lowered(word_text(r, 5).substr(0, 20)) != "alt_regwt")
      return fail_at(r, "The fifth entry on line ", " must be \"alt_regwt\" or nothing.");
    // Shared by the tests on words 6 to 10, so a missing setting and an unreadable one give the
    // same message.
    auto cannot = [&] {
      return fail_at(r,
                     "Error reading alternative LSQR settings following \"alt_regwt\" keyword on "
                     "line ");
    };
    // Four normal entries, the keyword and five settings make ten words. A line that has the
    // keyword but stops at nine words or fewer fails.
    if (words < 10) return cannot();
    int alt_itnlim = 0;
    int alt_integer = 0;
    if (word_real(r, 6, real) != 0 || word_real(r, 7, real) != 0 || word_real(r, 8, real) != 0 ||
        word_int(r, 9, alt_itnlim) != 0 || word_int(r, 10, alt_integer) != 0)
      return cannot();
    if (alt_itnlim <= 0) return fail_at(r, "Alternative LSQR_ITNLIM must be positive at line ");
  }

  if (next_line_with(r, 1, words) != 0) return 1;
  int unused = 0;
  if (word_int(r, 1, unused) != 0) return fail_illegal_entry_checked(r);
  return 0;
}

// Two lines are read and nothing is kept from them. Values out of range are reported in the same
// way as entries that cannot be read.
int read_sensitivity(ControlReader& r) {
  int words = 0;
  if (next_line_with(r, 2, words) != 0) return 1;
  double real = 0.0;
  int integer = 0;
  if (word_real(r, 1, real) != 0 || real < 0.0) return fail_illegal_entry_checked(r);
  if (word_int(r, 2, integer) != 0 || integer == 0) return fail_illegal_entry_checked(r);

  if (next_line_with(r, 3, words) != 0) return 1;
  if (word_int(r, 1, integer) != 0 || integer <= 1) return fail_illegal_entry_checked(r);
  if (word_real(r, 2, real) != 0) return fail_illegal_entry_checked(r);
  // Three blanks are added so that the cut to three characters is full for shorter words. "NO"
  // becomes "no" with one blank and passes, while "none" is cut to "non" and fails. A longer word
  // that begins with "yes" passes.
  std::string answer = lowered(word_text(r, 3) + "   ").substr(0, 3);
  if (answer != "yes" && answer != "no ") return fail_illegal_entry_checked(r);
  return 0;
}

// ---- "* simultaneous increments" --------------------------------------------------------

// Line 2 or 3 of the section: KEYWORD = name; 1 with the message.
int read_named_file_line(ControlReader& r, std::string_view keyword, std::string& name) {
  if (read_next_line(r) != 0) return 1;
  const std::string& line = r.current_line;
  size_t eq = line.find('=');
  if (eq == std::string::npos || eq == 0) return fail_illegal_entry(r);
  // The text before the equals sign is compared in lower case and without trailing blanks, so
  // "SI_FILE = a.sif" gives si_file. At most 25 characters of it are taken.
  if (trim_right(lowered(line.substr(0, std::min<size_t>(eq, 25)))) != keyword)
    return fail_illegal_entry(r);
  std::string value = left_adjusted(line.substr(eq + 1));
  name.clear();
  // An empty name is no error at this level. The caller decides from BLANKJCO or SIMINC whether a
  // name is needed.
  if (value.empty()) return 0;
  ProtectedWords p = protect_and_split(value);
  if (p.count == 0) return 0;
  name = protected_word(p, 1).substr(0, 200);
  std::replace(name.begin(), name.end(), '"', ' ');
  std::replace(name.begin(), name.end(), '\'', ' ');
  name = left_adjusted(name);
  return 0;
}

// Reads five lines. Both file lines must be there with their keywords, even when the settings need
// no file. The names are kept, and whether the files exist is left to
// check_simultaneous_increment_settings.
int read_simultaneous_increments(ControlReader& r) {
  ReaderSettings& s = r.settings;
  int words = 0;
  if (next_line_with(r, 2, words) != 0) return 1;
  if (word_int(r, 1, s.blankjco) != 0 || word_int(r, 2, s.siminc) != 0)
    return fail_illegal_entry(r);
  if (s.blankjco < -1 || s.blankjco > 1) return fail_at(r, "BLANKJCO must be -1,1 or 0 at line ");
  if (s.siminc == 1 && s.blankjco != 1)
    return fail_at(r, "If SIMINC is set to 1 then BLANKJCO must also be set to 1 at line ");
  if (s.siminc != 0 && s.siminc != 1) return fail_must_be_0_or_1(r, "SIMINC");

  if (read_named_file_line(r, "blanking_file", s.blanking_file) != 0) return 1;
  if (s.blankjco == 1) {
    const std::string& name = s.blanking_file;
    if (name.empty())
      return fail_at(r,
                     "If BLANKJCO is one, then a name must be supplied for the blanking file at "
                     "line ");
    if (!ends_with(name, ".jcz"))
      return fail_at(r, "The JCO blanking file must have an extension of \".jcz\" at line ");
    // Leaves off the three letters of the extension but keeps the dot. With control file case.vrn,
    // case.jcz has the base "case." and is refused; blank.jcz has "blank.", which differs from
    // "case.v", and passes.
    size_t base = name.size() >= 3 ? name.size() - 3 : 0;
    std::string control = r.case_def.control_file_name;
    // The control file name is copied so that it can be padded with blanks. Both sides then have
    // as many characters as the comparison covers, even when the control file name is the shorter
    // one.
    if (control.size() < base) control.resize(base, ' ');
    if (name.compare(0, base, control, 0, base) == 0)
      return fail_at(r,
                     "Filename base supplied of JCO blanking file must not be the same as that "
                     "of VORN control file at line ");
  }

  if (read_named_file_line(r, "si_file", s.si_file) != 0) return 1;
  if (s.siminc != 0) {
    if (s.si_file.empty())
      return fail_at(r,
                     "If SIMINC is nonzero, then a name must be supplied for the simultaneous "
                     "increment file at line ");
    const std::string& control = r.case_def.control_file_name;
    // The last three characters of the control file name are replaced: case.vrn reserves case.sif,
    // while incs.sif may be used.
    std::string reserved = control.substr(0, control.size() >= 3 ? control.size() - 3 : 0) + "sif";
    if (s.si_file == reserved)
      return fail_at(r, "Simultaneous increment file uses a reserved name at line ");
  }

  if (next_line_with(r, 1, words) != 0) return 1;
  if (word_int(r, 1, s.simincalc) != 0) return fail_illegal_entry(r);
  if (s.simincalc != 0 && s.simincalc != 1)
    return fail_at(r, "SIMINCCALC must be set to 0 or 1 at line ");
  if (s.simincalc == 1 && s.blankjco == -1)
    return fail(r, "If JCOBLANK is -1, then SIMINCCALC must be 0.");

  // For example "0.5 0.5 3 1 -3 1" passes: both fractions lie between 0 and 1, FULLJCOITN 3 is
  // enough even with SIMINCACCEL 1, the fifth entry may be any integer, and the last is 0 or 1.
  if (next_line_with(r, 6, words) != 0) return 1;
  double fracobs = 0.0, fracpar = 0.0;
  if (word_real(r, 1, fracobs) != 0 || word_real(r, 2, fracpar) != 0) return fail_illegal_entry(r);
  const char* const between = " must be between zero and one (inclusive) at line ";
  if (fracobs < 0.0 || fracobs > 1.0) return fail_at(r, std::string("FRACOBS") + between);
  if (fracpar < 0.0 || fracpar > 1.0) return fail_at(r, std::string("FRACPAR") + between);
  int fulljcoitn = 0;
  if (word_int(r, 3, fulljcoitn) != 0) return fail_illegal_entry(r);
  if (fulljcoitn < 2) return fail_at(r, "FULLJCOITN must be greater than one at line ");
  int accel = 0;
  if (word_int(r, 4, accel) != 0) return fail_illegal_entry(r);
  if (accel != 0 && accel != 1) return fail_must_be_0_or_1(r, "SIMINCACCEL");
  if (accel == 1 && s.simincalc != 0 && fulljcoitn < 3)
    return fail_at(r, "FULLJCOITN must be greater than 2 if SIMINCACCEL is set to 1 at line ");
  int agents = 0;
  if (word_int(r, 5, agents) != 0) return fail_illegal_entry(r);
  int matchagents = 0;
  if (word_int(r, 6, matchagents) != 0) return fail_illegal_entry(r);
  if (matchagents != 0 && matchagents != 1) return fail_must_be_0_or_1(r, "MATCHAGENTS");
  // Joins values from the first, fourth and fifth lines of the section, so it has to wait until
  // the end. One fraction above zero is enough: 0 and 0.5 pass, 0 and 0 fail.
  if (!(fracobs > 0.0) && !(fracpar > 0.0) && (s.blankjco == -1 || s.simincalc == 1))
    return fail(r,
                "If BLANKJCO is -1 or if SIMINCCALC is 1 then FRACOBS and/or FRACPAR must be "
                "greater than zero.");
  return 0;
}

// ---- "* rsi" --------------------------------------------------------------------------------

namespace rsi {

// What a later line of the section needs of an earlier one.
struct Lines {
  int numreallam_limit = 0;   // line 2, applied on line 4
  int read_obs_ensemble = 0;  // line 2: line 10 names a file when it is 1
  int nrealsec = 0;           // line 7: line 11 names a file when it is positive
  int usesupint = 0;          // line 8: line 12 names a file when it is positive
  std::string parensfile;     // line 9, which lines 11 and 12 must not repeat
};

// Line 1: the random seed, which must agree with one given before.
int read_line_1(ControlReader& r, Lines&) {
  ReaderSettings& s = r.settings;
  int words = 0;
  if (split_with(r, 1, words) != 0) return 1;
  int seed = 0;
  if (word_int(r, 1, seed) != 0) return fail_illegal_entry(r);
  // The stored seed is replaced while it has this value. Otherwise the new one must be equal to
  // it: after 11, another 11 passes and 12 fails.
  if (s.randomseed == 2147483647) {
    s.randomseed = seed;
  } else if (seed != s.randomseed) {
    return fail_at(r,
                   "If a value is supplied twice for RANDOMSEED the two values must agree. This "
                   "is violated at line ");
  }
  return 0;
}

// Line 2: the NUMREALLAM limit, INCLUDE_BASE, LOSE_IF_NO_IMP,
// LOSE_PHI_QUANTILE, READ_OBS_ENSEMBLE and an optional NMDA.
int read_line_2(ControlReader& r, Lines& rsi) {
  int words = 0;
  if (split_with(r, 5, words) != 0) return 1;
  int include_base = 0, lose_if_no_imp = 0, nmda = 0;
  double quantile = 0.0;
  if (word_int(r, 1, rsi.numreallam_limit) != 0) return fail_illegal_entry(r);
  if (word_int(r, 2, include_base) != 0) return fail_illegal_entry(r);
  if (include_base != 0 && include_base != 1) return fail_must_be_0_or_1(r, "INCLUDE_BASE");
  if (word_int(r, 3, lose_if_no_imp) != 0) return fail_illegal_entry(r);
  if (lose_if_no_imp < 0) return fail_at(r, "LOSE_IF_NO_IMP must not be negative at line ");
  if (word_real(r, 4, quantile) != 0) return fail_illegal_entry(r);
  if (quantile <= 0.0 || quantile >= 1.0)
    return fail_at(r, "LOSE_PHI_QUANTILE must be greater than zero and less than one at line ");
  if (word_int(r, 5, rsi.read_obs_ensemble) != 0) return fail_illegal_entry(r);
  if (rsi.read_obs_ensemble < -1 || rsi.read_obs_ensemble > 1)
    return fail_at(r, "READ_OBS_ENSEMBLE must be -1, 0 or 1 at line ");
  // NMDA starts at 0, so a line of five words passes the next test whatever READ_OBS_ENSEMBLE is.
  if (words >= 6 && word_int(r, 6, nmda) != 0) return fail_illegal_entry(r);
  if (nmda > 0 && rsi.read_obs_ensemble != -1)
    return fail(r, "If NMDA is greater than 0, READ_OBS_ENSEMBLE must be set to -1.");
  return 0;
}

// Line 3: RSI_RELPARMAX, RSI_FACPARMAX, SUPPARMAX, IBOUNDOPT, REJECT_UPDATE
// and REJECT_THRESHOLD.
int read_line_3(ControlReader& r, Lines&) {
  // v and n are used again for entry after entry, since these numbers are checked and not kept.
  int words = 0;
  if (split_with(r, 6, words) != 0) return 1;
  double v = 0.0;
  int n = 0;
  if (word_real(r, 1, v) != 0) return fail_illegal_entry(r);
  if (v <= 0.0) return fail_at(r, "RSI_RELPARMAX must be greater than zero at line ");
  if (word_real(r, 2, v) != 0) return fail_illegal_entry(r);
  if (v <= 1.0) return fail_at(r, "RSI_FACPARMAX must be greater than one at line ");
  if (word_real(r, 3, v) != 0) return fail_illegal_entry(r);
  if (v <= 0.0) return fail_at(r, "SUPPARMAX must be greater than zero at line ");
  if (word_int(r, 4, n) != 0) return fail_illegal_entry(r);
  if (n < 0 || n > 3) return fail_at(r, "IBOUNDOPT must be 0, 1, 2 or 3 at line ");
  if (word_int(r, 5, n) != 0) return fail_illegal_entry(r);
  if (n != 0 && n != 1) return fail_at(r, "REJECT_UPDATE must be 0 or 1 at line ");
  if (word_real(r, 6, v) != 0) return fail_illegal_entry(r);
  // Here 1.0 itself passes, while RSI_FACPARMAX above must be greater than 1.0.
  if (v < 1.0) return fail_at(r, "REJECT_THRESHOLD must be 1.0 or greater at line ");
  return 0;
}

// Line 4: NUMREALLAM (held to the limit of line 2), NUMLAMTEST and
// REALLAMSELECT.
int read_line_4(ControlReader& r, Lines& rsi) {
  ReaderSettings& s = r.settings;
  int words = 0;
  if (split_with(r, 3, words) != 0) return 1;
  int n = 0;
  if (word_int(r, 1, s.numreallam) != 0) return fail_illegal_entry(r);
  if (s.numreallam < 1) return fail_at(r, "NUMREALLAM must be greater than 0 at line ");
  if (rsi.numreallam_limit < s.numreallam) s.numreallam = rsi.numreallam_limit;
  if (word_int(r, 2, n) != 0) return fail_illegal_entry(r);
  if (n < 1) return fail_at(r, "NUMLAMTEST must greater than 0 at line ");
  if (word_int(r, 3, n) != 0) return fail_illegal_entry(r);
  if (n != 1 && n != 2) return fail_at(r, "REALLAMSELECT must be 1 or 2 at line ");
  return 0;
}

// Line 5: REGDIVERSE, with REGDIVFRAC for 1 and 2 and MINREGWTFAC for 2.
int read_line_5(ControlReader& r, Lines&) {
  int words = 0;
  if (split_with(r, 1, words) != 0) return 1;
  int regdiverse = 0;
  double v = 0.0;
  if (word_int(r, 1, regdiverse) != 0) return fail_illegal_entry(r);
  // vornmode 3 is the regularisation mode, which must be known before this section is read. The
  // other values of REGDIVERSE do not depend on the mode.
  if (regdiverse == 1 && r.case_def.vornmode == 3)
    return fail(r,
                "If VORNMODE is set to \"regularisation\" then REGDIVERSE must be set to 0 or 2.");
  // The line grows with the choice: REGDIVERSE 0 needs one word, 1 needs two and 2 needs three.
  // Words beyond those are not looked at.
  if (regdiverse == 1 || regdiverse == 2) {
    if (words < 2) return fail_insufficient_entries(r);
    if (word_real(r, 2, v) != 0) return fail_illegal_entry(r);
    if (v <= 0.0 || v >= 1.0)
      return fail_at(r, "REGDIVFRAC must be greater than 0 and less than 1 at line ");
    if (regdiverse == 2) {
      if (words < 3) return fail_insufficient_entries(r);
      if (word_real(r, 3, v) != 0) return fail_illegal_entry(r);
      if (v <= 0.0) return fail_at(r, "MINREGWTFAC must be greater than 0 at line ");
    }
  } else if (regdiverse != 0) {
    return fail_at(r, "REGDIVERSE must be 0, 1 or 2 at line ");
  }
  return 0;
}

// Line 6: PHIREDTYPE, RELPHIRED and NPHIRED.
int read_line_6(ControlReader& r, Lines&) {
  int words = 0;
  if (split_with(r, 3, words) != 0) return 1;
  int n = 0;
  double v = 0.0;
  if (word_int(r, 1, n) != 0) return fail_illegal_entry(r);
  if (n < 1 || n > 3) return fail_at(r, "PHIREDTYPE must be 1, 2 or 3 at line ");
  if (word_real(r, 2, v) != 0) return fail_illegal_entry(r);
  if (v <= 0.0 || v >= 1.0)
    return fail_at(r, "RELPHIRED must be greater than 0 and less than 1 at line ");
  if (word_int(r, 3, n) != 0) return fail_illegal_entry(r);
  if (n < 1) return fail_at(r, "NPHIRED must be 1 or greater at line ");
  return 0;
}

// Line 7: NREALSEC and, when it is positive, ASYMSEC, NUMSECITER and that
// many different secondary-iteration numbers.
int read_line_7(ControlReader& r, Lines& rsi) {
  int words = 0;
  if (split_with(r, 1, words) != 0) return 1;
  if (word_int(r, 1, rsi.nrealsec) != 0) return fail_illegal_entry(r);
  if (rsi.nrealsec < 0) return fail_at(r, "NREALSEC must be 0 or greater at line ");
  if (rsi.nrealsec == 0) return 0;
  if (words < 3) return fail_insufficient_entries(r);
  int n = 0;
  if (word_int(r, 2, n) != 0) return fail_illegal_entry(r);
  if (n < -1 || n > 1) return fail_at(r, "ASYMSEC must be -1, 0 or 1 at line ");
  int numseciter = 0;
  if (word_int(r, 3, numseciter) != 0) return fail_illegal_entry(r);
  if (numseciter < 1)
    return fail_at(r,
                   "If NREALSEC is greater than 0 then NUMSECITER must be greater than 0 at "
                   "line ");
  if (numseciter > 20) return fail_at(r, "NUMSECITER must be 20 or less at line ");
  // Word 3 says how many iteration numbers follow. "20 0 2 1 3" has NUMSECITER 2, so five words
  // are needed; it gives the iterations 1 and 3.
  if (words < 3 + numseciter) return fail_insufficient_entries(r);
  std::vector<int> iterations;
  for (int k = 1; k <= numseciter; ++k) {
    if (word_int(r, 3 + k, n) != 0) return fail_illegal_entry(r);
    if (n < 1)
      return fail_at(r,
                     "Iteration number for use of secondary realizations must be greater than "
                     "zero at line ");
    // A plain search through the earlier numbers will do, as there are at most 20 of them. They
    // may come in any order, but 3 followed by another 3 fails.
    if (std::find(iterations.begin(), iterations.end(), n) != iterations.end())
      return fail_at(r, "Iteration number for secondary iterations is repeated at line ");
    iterations.push_back(n);
  }
  return 0;
}

// Line 8: USESUPINT and, when it is 2 or more, MAXSUPITN, SUPREPLACE,
// SUPTHRESHVAL, SUPTHRESVAL and TEMP_REJECT_THRESHOLD.
int read_line_8(ControlReader& r, Lines& rsi) {
  int words = 0;
  if (split_with(r, 1, words) != 0) return 1;
  if (word_int(r, 1, rsi.usesupint) != 0) return fail_illegal_entry(r);
  if (rsi.usesupint < 0 || rsi.usesupint == 1)
    return fail_at(r, " USESUPINT must be 0 or greater than 1 at line ");
  if (rsi.usesupint == 0) return 0;
  if (words < 6) return fail_insufficient_entries(r);
  int n = 0;
  double v = 0.0;
  if (word_int(r, 2, n) != 0) return fail_illegal_entry(r);
  if (rsi.nrealsec > 0)
    return fail(r,
                "RSI_QJ does not permit the use of secondary realizations and supplementary "
                "realizations at the same time.");
  // n still holds the value of word 2. With USESUPINT 4, a MAXSUPITN of 4 passes and 3 fails.
  if (n < rsi.usesupint)
    return fail_at(r,
                   "If USESUPINT is greater than 0, then MAXSUPITN must be equal to or greater "
                   "than USESUPINT at line ");
  if (word_int(r, 3, n) != 0) return fail_illegal_entry(r);
  if (n != 0 && n != 1) return fail_at(r, "SUPREPLACE must be 0 or 1 at line ");
  if (word_real(r, 4, v) != 0) return fail_illegal_entry(r);
  if (v <= 0.0) return fail_at(r, "SUPTHRESHVAL must be greater than 0.0 at line ");
  if (word_real(r, 5, v) != 0) return fail_illegal_entry(r);
  if (v <= 0.0) return fail_at(r, "SUPTHRESVAL must be greater than 0.0 at line ");
  if (word_real(r, 6, v) != 0) return fail_illegal_entry(r);
  if (v <= 0.0) return fail_at(r, "TEMP_REJECT_THRESHOLD must be greater than 0.0 at line ");
  return 0;
}

// A realization-file line (9 to 12). used: the name is read and its
// extension checked; otherwise the line need only be present.
int read_realization_file(ControlReader& r, std::string_view what, std::string_view setting,
                          bool used, std::string& name) {
  // A star at the start is taken as a section header, which means that a file line was left out.
  // Unused lines are tested as well, so that a short section does not swallow the header of the
  // next one.
  if (r.current_line.compare(0, 1, "*") == 0)
    return fail_at(r, "The name of a " + std::string(what) + " is expected on line ");
  if (!used) return 0;
  ProtectedWords p = protect_and_split(r.current_line);
  // A line without words gives an empty name, which then fails the extension test. The name is put
  // in lower case for that test alone, so ".JCB" passes and the stored name keeps its capitals.
  name = p.count > 0 ? protected_word(p, 1).substr(0, 256) : std::string();
  if (!ends_with(lowered(name), ".jcb"))
    return fail_at(r, "The " + std::string(setting) + " filename on line ",
                   " must have an extension of \".jcb\".");
  return 0;
}

// Lines 11 and 12: a further ensemble file, not the parameter ensemble file
// itself, and present.
int check_ensemble_file(ControlReader& r, std::string_view which, const std::string& name,
                        const std::string& parensfile) {
  // Names that differ just in capitals count as the same file. This is tested before the search
  // for the file.
  if (lowered(name) == lowered(parensfile))
    return fail(r, "The name of the " + std::string(which) +
                       " parameter ensemble file must not be the same as that of the parameter "
                       "ensemble file.");
  if (!file_exists(name))
    return fail(r, "Cannot find " + std::string(which) + " parameter ensemble file " +
                       quote_if_blanks(name) + ".");
  return 0;
}

// Line 9: PARENSFILE.
int read_line_9(ControlReader& r, Lines& rsi) {
  return read_realization_file(r, "parameter realization file", "PARENSFILE", true, rsi.parensfile);
}

// Line 10: OBSENSFILE, "nul" unless READ_OBS_ENSEMBLE is 1.
int read_line_10(ControlReader& r, Lines& rsi) {
  // Set before the line is looked at, because an unused line returns without touching the name,
  // and this value must then remain.
  r.settings.obsensfile = "nul";
  return read_realization_file(r, "observation realization file", "OBSENSFILE",
                               rsi.read_obs_ensemble == 1, r.settings.obsensfile);
}

// Line 11: PARENSECFILE, used when there are secondary realizations.
int read_line_11(ControlReader& r, Lines& rsi) {
  // When the file is not used its line must still be present, but the name stays empty and the
  // checks on the file are left out.
  const bool used = rsi.nrealsec > 0;
  std::string parensecfile;
  if (read_realization_file(r, "secondary parameter realization file", "PARENSECFILE", used,
                            parensecfile) != 0)
    return 1;
  return used ? check_ensemble_file(r, "secondary", parensecfile, rsi.parensfile) : 0;
}

// Line 12: PARENSUPFILE, used when there are supplementary realizations.
int read_line_12(ControlReader& r, Lines& rsi) {
  const bool used = rsi.usesupint > 0;
  std::string parensupfile;
  if (read_realization_file(r, "supplementary realization file", "PARENSUPFILE", used,
                            parensupfile) != 0)
    return 1;
  return used ? check_ensemble_file(r, "supplementary", parensupfile, rsi.parensfile) : 0;
}

}  // namespace rsi

int read_rsi(ControlReader& r) {
  using LineReader = int (*)(ControlReader&, rsi::Lines&);
  rsi::Lines lines;
  // The order of this list is the order of the lines in the file, and readers 4, 8, 10, 11 and 12
  // use what earlier ones put in lines. The loop fetches each line, so a reader works on the
  // current one and must not read on by itself.
  for (LineReader read_line :
       {rsi::read_line_1, rsi::read_line_2, rsi::read_line_3, rsi::read_line_4, rsi::read_line_5,
        rsi::read_line_6, rsi::read_line_7, rsi::read_line_8, rsi::read_line_9, rsi::read_line_10,
        rsi::read_line_11, rsi::read_line_12}) {
    if (read_next_line(r) != 0) return 1;
    if (read_line(r, lines) != 0) return 1;
  }
  return 0;
}

// ---- "* svd assist" ------------------------------------------------------------------------

int read_svd_assist(ControlReader& r) {
  // When this returns 0, current_line holds the line after the section in lower case, and the
  // caller looks there for the parameter groups header. The two refusals use settings from the
  // control data and the optional sections, so those must have been read before.
  CaseDef& c = r.case_def;
  c.svda_active = 1;
  if (r.settings.rrfsave != 0)
    return fail(r,
                "VORN_QJ cannot write a run results file recording base parameters if it is "
                "estimating super parameters using SVD assist. Remove the \"rrfsave\" setting "
                "in the \"control data\" section of the VORN control file.");
  if (r.settings.randomjac != 0)
    return fail(r,
                "VORN_QJ cannot undertake SVD-assisted inversion if random Jacobian matrix "
                "calculation is activated.");
  // Both file lines are handled alike. They are not put in lower case, so the names keep their
  // capitals. A line without words gives an empty name.
  for (std::string* target : {&c.svda_base_control_file, &c.svda_base_jacobian_file}) {
    if (read_next_line(r) != 0) return 1;
    ProtectedWords p = protect_and_split(r.current_line);
    *target = p.count > 0 ? std::string(trim_right(protected_word(p, 1).substr(0, 200))) : "";
  }

  if (read_next_line(r) != 0) return 1;
  lower_case(r.current_line);
  // The control variables are optional. If the header follows the two file names at once, the
  // section is over and no further line may be read.
  if (parameter_groups_header(r.current_line)) return 0;
  int words = split_current_line(r);
  int v = 0;
  if (word_int(r, 1, v) != 0)
    return fail_at(r, "\"Parameter groups\" header or SVDA control variables expected at line ");
  if (v != 0 && v != 1)
    return fail_at(r, "Value of SVDA_MULBPA variable must be \"0\" or \"1\" at line ");
  c.svda_mulbpa = v;
  // From here on the words are optional. One that is missing leaves its field as it was, and each
  // one given is checked before it is stored.
  if (words >= 2) {
    if (word_int(r, 2, v) != 0)
      return fail_at(r, "Cannot read value for SVDA_SCALADJ variable from line ");
    if (v < -4 || v > 4)
      return fail_at(r,
                     "Absolute Value of SVDA_SCALADJ variable must be less four or less at line ");
    c.svda_scaladj = v;
  }
  if (words >= 3) {
    if (word_int(r, 3, v) != 0)
      return fail_at(r, "Cannot read value for SVDA_EXTSUPER variable from line ");
    if (v != 0 && v != 1 && v != 2 && v != -2 && v != 3)
      return fail_at(r, "SVDA_EXTSUPER variable must be supplied as 0, 1, 2, -2 or 3 at line ");
    c.svda_extsuper = v;
    // Overrides word 2: for "0 3 1" SVDA_SCALADJ is first stored as 3 and then set to 0.
    if (v == 1) c.svda_scaladj = 0;
  }
  if (words >= 4) {
    if (word_int(r, 4, v) != 0)
      return fail_at(r, "Cannot read value for SVDA_SUPDERCALC variable from line ");
    if (v != 0 && v != 1)
      return fail_at(r, "SVDA_SUPDERCALC variable must be supplied as 0 or 1 at line ");
    // Relies on word 3 having been stored just before: "0 0 1 1" fails and "0 0 2 1" passes.
    if (v == 1 && c.svda_extsuper == 1)
      return fail_at(r, "If SVDA_EXTSUPER is supplied as 1 on line ",
                     " then SVDA_SUPDERCALC must be supplied as 0.");
    c.svda_supdercalc = v;
  }
  if (words >= 5) {
    if (word_int(r, 5, v) != 0)
      return fail_at(r, "Cannot read value for SVDA_PAR_EXCL variable from line ");
    if (v != 0 && v != 1 && v != -1)
      return fail_at(r, "SVDA_PAR_EXCL variable must be supplied as 0, 1 or -1 at line ");
    c.svda_par_excl = v;
    // 0 passes in every mode. For 1 and -1 the mode is tested first and SVDA_EXTSUPER second, so a
    // line that breaks both rules gets the message about the mode.
    if (v != 0 && c.vornmode != 4)
      return fail_at(r, "SVDA_PAR_EXCL must not be set to 1 or -1 at line ",
                     " unless VORN is run in \"pareto\" mode.");
    if (v != 0 && c.svda_extsuper == 1)
      return fail_at(r, "SVDA_PAR_EXCL must not be set to 1 or -1 at line ",
                     " if SVDA_EXTSUPER is set to 1.");
  }
  // Moves past the variables. Without this step the caller would test their line as if it were the
  // parameter groups header.
  if (read_next_line(r) != 0) return 1;
  lower_case(r.current_line);
  return 0;
}

int read_optional_section(ControlReader& r, Section section) {
  switch (section) {
    case Section::randomised:
      return read_randomised_jacobian(r);
    case Section::automatic:
      // The section is recognised so that it gets a message of its own instead of the one for an
      // unknown header.
      return fail(r,
                  "VORN_QJ does not allow an \"automatic user intervention\" section in the VORN "
                  "control file.");
    case Section::singular:
      return read_singular(r);
    case Section::lsqr:
      return read_lsqr(r);
    case Section::sens:
      return read_sensitivity(r);
    case Section::simultaneous:
      return read_simultaneous_increments(r);
    case Section::rsi:
      return read_rsi(r);
    case Section::none:
      break;
  }
  return 0;
}

}  // namespace

int read_optional_sections(ControlReader& r) {
  if (read_next_line(r) != 0) return 1;
  lower_case(r.current_line);
  // Sections may come in any order. Each reader stops on its own last line, so the next one is
  // fetched here and put in lower case for the header test. Lines inside a section are read by its
  // reader and keep their capitals.
  for (Section s; (s = optional_header(r.current_line)) != Section::none;) {
    if (read_optional_section(r, s) != 0) return 1;
    if (read_next_line(r) != 0) return 1;
    lower_case(r.current_line);
  }
  // Stands outside the loop, so one of the optional headers after this section ends as
  // unrecognized. Apart from trailing blanks the header must match in full, not just by its
  // beginning.
  if (trim_right(r.current_line) == "* svd assist" && read_svd_assist(r) != 0) return 1;
  // On success the header stays in current_line, so the code that reads the parameter groups finds
  // it there and must not search for it further on.
  if (parameter_groups_header(r.current_line)) return 0;
  if (r.current_line.compare(0, 1, "*") == 0)
    return fail_at(r, "Unrecognized section header at line ");
  return fail_at(r, "\"Parameter groups\" header expected at line ");
}

// Works on the stored settings, so it can run long after the sections were read;
// read_observation_sections calls it. The first test joins two sections that may come in either
// order, so neither of their readers could make it alone.
int check_simultaneous_increment_settings(ControlReader& r) {
  const ReaderSettings& s = r.settings;
  if (s.randomjac != 0 && (s.siminc != 0 || s.simincalc != 0))
    return fail(r,
                "If a randomized Jacobian is calculated then simultaneous increments cannot be "
                "employed. However a blanking file can optionally be read.");
  // The blanking file is looked for when BLANKJCO is 1. With -1 or 0 a name may have been given,
  // but the file need not exist.
  if (s.blankjco == 1 && !file_exists(s.blanking_file))
    return fail(r, "Cannot find blanking file " + quote_if_blanks(s.blanking_file) + ".");
  if (s.siminc != 0 && !file_exists(s.si_file))
    return fail(r, "Cannot find simultaneous increment file " + quote_if_blanks(s.si_file) + ".");
  return 0;
}

}  // namespace qj
