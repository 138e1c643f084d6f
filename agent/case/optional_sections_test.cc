#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent/case/control_file_testing.h"
#include "agent/case/control_reader.h"

namespace qj {
namespace {

using test_support::control_file;
using test_support::control_tail;
using test_support::ControlFileTest;

std::string at(const std::string& head, int line, const std::string& tail = ".") {
  return head + std::to_string(line) + " of file case.vrn" + tail;
}
std::string illegal(int line) { return at("Illegal entry on line ", line); }
std::string illegal_checked(int line) {
  return at("Illegal entry on line ", line, ". Check with TALVIK.");
}
std::string insufficient(int line) { return at("Insufficient entries on line ", line); }

// A section: its header, then its lines with some replaced (line k of the
// section is the k-th line after the header).
std::string section(const std::string& header, std::vector<std::string> lines,
                    const std::map<int, std::string>& replaced = {}) {
  // The map yields its keys in ascending order, so lines past the end are added from the top down.
  // Keys count from 1; a key of 0 would index before the vector.
  for (const auto& [k, line] : replaced) {
    // A key past the end lengthens the section, and numbers skipped on the way become empty lines.
    // The four default lines of randomised grow to six when keys 5 and 6 are given, which is how
    // its schedule lines are added.
    if (k > static_cast<int>(lines.size())) lines.resize(k);
    lines[k - 1] = line;
  }
  std::string text = header + "\n";
  // The newline after the last line lets sections be joined with + and keeps the line count exact:
  // a section of n lines takes n + 1 lines of the file, header included.
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string randomised(const std::map<int, std::string>& replaced = {}) {
  return section("* randomised jacobian", {"0 123", "1 1 5 0.1 1.5", "0.5", "0 0 0"}, replaced);
}
std::string singular(const std::map<int, std::string>& replaced = {}) {
  return section("* singular value decomposition", {"1", "5 5e-7", "1"}, replaced);
}
std::string lsqr(const std::map<int, std::string>& replaced = {}) {
  return section("* lsqr", {"0", "1e-4 1e-4 1000 100", "1"}, replaced);
}
std::string sens(const std::map<int, std::string>& replaced = {}) {
  return section("* sensitivity reuse", {"0.1 -1", "3 -1e35 yes"}, replaced);
}
std::string simult(const std::map<int, std::string>& replaced = {}) {
  return section("* simultaneous increments",
                 {"1 1", "blanking_file=blank.jcz", "si_file=incs.sif", "0", "0.5 0.5 3 1 -3 1"},
                 replaced);
}
std::string rsi(const std::map<int, std::string>& replaced = {}) {
  return section("* rsi",
                 {"123", "20 1 0 0.5 1", "10.0 10.0 10.0 0 0 1.0", "50 1 1", "0", "1 0.5 1", "0",
                  "0", "pars.jcb", "obs.jcb", "x", "x"},
                 replaced);
}
std::string svd(const std::map<int, std::string>& replaced = {}) {
  return section("* svd assist", {"base.vrn", "base.jcb"}, replaced);
}

// Cases are written as positional braces, so the order of the members matters: a case that changes
// only the tail needs {} in the control_data place.
struct Case {
  std::string optional;  // the text between control-data line 10 and the tail
  std::string message;   // "" when accepted
  // Replacement control-data lines keyed by line number, such as 3 for the line with the mode or
  // 10 for the one that takes rrfsave.
  std::map<int, std::string> control_data = {};
  // An empty tail ends the file straight after the optional text, which is how the "Unexpected
  // end" case is made.
  std::string tail = test_support::CONTROL_FILE_TAIL;
};

class OptionalSectionsTest : public ControlFileTest {
 protected:
  void SetUp() override {
    // The override hides the base version, so it has to be called here, and it comes before the
    // first write.
    ControlFileTest::SetUp();
    // Empty files are enough, because the cases depend on these names existing and not on what is
    // in them. Names such as "none.sif" or "no loc.jco" must stay out of this list, or the cases
    // that expect a missing file would fail.
    for (const char* name : {"blank.jcz", "incs.sif", "sec.jcb", "sup.jcb", "loc.jco"})
      write(name, "");
  }
  // The cases of one table share the fixture and its files, and are read one after another. A
  // mismatch does not stop the loop, and the optional text is printed with it to show which case
  // failed.
  void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases)
      EXPECT_EQ(read(control_file(c.control_data, c.optional, c.tail)), c.message) << c.optional;
  }
};

// Joins valid forms that the defaults do not use: headers and keys in mixed case, spaces around
// "=", quoted names with a space, a comment line before the first section, and extra words after a
// name. "yesplease" passes for "yes", although "nope" is refused elsewhere, so only "no" has to be
// the whole word. SVD assist comes last, as it must.
TEST_F(OptionalSectionsTest, EverySectionPresentAndValid) {
  write("sec.jcb", "");
  const std::string optional =
      "# every optional section\n" +
      section("* Randomised Jacobian", {"0 123", "1 1 5 0.1 1.5", "0.5 1 0.5 3 'loc.jco'", "2 1 3",
                                        "3 0.5 fdinc 1.0 0.5", "2 0.3 inc.jcb 1.0 1"}) +
      singular() + lsqr({{2, "1e-4 1e-4 1000 100 ALT_REGWT 1e-4 1e-4 1000 50 1"}}) +
      sens({{2, "3 -1e35 yesplease"}}) +
      section("* simultaneous increments", {"1 1", "Blanking_File = \"blank file.jcz\"",
                                            "si_file=incs.sif", "1", "0.5 0.5 3 1 -3 1"}) +
      rsi({{5, "2 0.5 0.1"}, {7, "1 0 3 2 5 3"}, {11, "sec.jcb"}}) +
      section("* svd assist", {"\"base case.vrn\" more", "'base jac.jcb'", "1 -4 2 1 0"});
  // Has to exist before read runs, since a blanking file that cannot be found is an error once the
  // parameter data have been read.
  write("blank file.jcz", "");
  EXPECT_EQ(read(control_file({}, optional)), "");
  // The last line of the SVD assist section, "1 -4 2 1 0", supplies these values in the order
  // SVDA_MULBPA, SVDA_SCALADJ, SVDA_EXTSUPER, SVDA_SUPDERCALC, SVDA_PAR_EXCL.
  EXPECT_EQ(case_def.svda_active, 1);
  EXPECT_EQ(case_def.svda_base_control_file, "base case.vrn");
  EXPECT_EQ(case_def.svda_base_jacobian_file, "base jac.jcb");
  EXPECT_EQ(case_def.svda_mulbpa, 1);
  EXPECT_EQ(case_def.svda_scaladj, -4);
  EXPECT_EQ(case_def.svda_extsuper, 2);
  EXPECT_EQ(case_def.svda_supdercalc, 1);
  EXPECT_EQ(case_def.svda_par_excl, 0);
  // Both the randomised section and rsi give 123; a different number in rsi would have been
  // refused.
  EXPECT_EQ(settings.randomseed, 123);
  EXPECT_EQ(settings.numreallam, 20);  // 50, cut to the limit of line 2
  EXPECT_EQ(settings.blanking_file, "blank file.jcz");
  EXPECT_EQ(settings.obsensfile, "obs.jcb");
}

TEST_F(OptionalSectionsTest, SectionLoop) {
  // The 19 characters cut from the tail in the last case are the length of "* parameter groups"
  // with its newline, so another accepted header takes the place of that line.
  expect_cases({
      {"", ""},
      {"an eleventh line\n", at("\"Parameter groups\" header expected at line ", 11)},
      {"* unknown section\n", at("Unrecognized section header at line ", 11)},
      {"* rsi_settings\n", at("Unrecognized section header at line ", 11)},
      {"* automatic user intervention\n",
       "VORN_QJ does not allow an \"automatic user intervention\" section in the VORN control "
       "file."},
      {lsqr() + "* aut\n",
       "VORN_QJ does not allow an \"automatic user intervention\" section in the VORN control "
       "file."},
      {lsqr() + "3\n", at("\"Parameter groups\" header expected at line ", 15)},
      {"* SINGULAR VALUE DECOMPOSITION\n1\n5 5e-7\n1\n", ""},
      {"   * lsqr # remark\n0\n1 1 1 1\n0\n", ""},
      {"* rsi\n123\n", "Unexpected end encountered to file case.vrn.", {}, ""},
      {"", "", {}, "* group definitions\n" + control_tail().substr(19)},
  });
}

TEST_F(OptionalSectionsTest, SingularLsqrAndSensitivity) {
  // Carries no line number, because the conflict lies between two sections. It is expected
  // whichever section comes first, and for SVDMODE 2 as well as 1.
  const std::string both =
      "LSQR must not be activated if singular value decomposition is also activated.";
  expect_cases({
      {singular({{1, "x"}}), illegal(12)},
      // A line of separators has no word 1: unreadable where no count is
      // required, too few entries where one is.
      {singular({{1, ","}}), illegal(12)},
      {singular({{3, ", ,"}}), illegal_checked(14)},
      {lsqr({{1, ","}}), illegal_checked(12)},
      {lsqr({{3, ","}}), insufficient(14)},
      {singular({{1, "3"}}), at("SVDMODE must be \"0\", \"1\" or \"2\" at line ", 12)},
      {singular({{2, "0 5e-7"}}), illegal_checked(13)},
      {singular({{2, "5"}}), insufficient(13)},
      {singular({{2, "5 1.0"}}), at("EIGTHRESH must be (significantly) less than 1 at line ", 13)},
      {singular({{2, "5 -1"}}), ""},
      {singular({{3, "1.0"}}), illegal_checked(14)},
      {lsqr({{1, "2"}}), at("LSQRMODE must be \"0\" or \"1\" at line ", 12)},
      {lsqr({{2, "1 1 1 0"}}), at("LSQR_ITNLIM must be positive at line ", 13)},
      {lsqr({{2, "1 1 x 5"}}), illegal_checked(13)},
      {lsqr({{2, "1 1 1"}}), insufficient(13)},
      {lsqr({{2, "1 1 1 5 alt"}}),
       at("The fifth entry on line ", 13, " must be \"alt_regwt\" or nothing.")},
      {lsqr({{2, "1 1 1 5 alt_regwt 1 1 1 5"}}),
       at("Error reading alternative LSQR settings following \"alt_regwt\" keyword on line ", 13)},
      {lsqr({{2, "1 1 1 5 alt_regwt 1 1 x 5 1"}}),
       at("Error reading alternative LSQR settings following \"alt_regwt\" keyword on line ", 13)},
      {lsqr({{2, "1 1 1 5 alt_regwt 1 1 1 0 1"}}),
       at("Alternative LSQR_ITNLIM must be positive at line ", 13)},
      {lsqr({{3, "x"}}), illegal_checked(14)},
      {lsqr({{1, "1"}}) + singular({{1, "2"}}), both},
      {singular() + lsqr({{1, "1"}}), both},
      // A second section replaces the settings of the first.
      {lsqr({{1, "1"}}) + lsqr() + singular(), ""},
      {sens({{1, "-0.1 1"}}), illegal_checked(12)},
      {sens({{1, "0.1 0"}}), illegal_checked(12)},
      {sens({{1, "0.1"}}), insufficient(12)},
      {sens({{2, "1 0 yes"}}), illegal_checked(13)},
      {sens({{2, "3 x yes"}}), illegal_checked(13)},
      {sens({{2, "3 0 NO"}}), ""},
      {sens({{2, "3 0 nope"}}), illegal_checked(13)},
  });
}

TEST_F(OptionalSectionsTest, RandomisedJacobian) {
  expect_cases({
      {randomised({{1, "2 1"}}), at("RANDOMJAC must be 0 or 1 at line ", 12)},
      {randomised({{1, "1"}}), insufficient(12)},
      {randomised({{1, "1 x"}}), illegal(12)},
      {randomised({{2, "0 1 5 0.1 1.5"}}),
       at("NRANDSETSTART must be greater than zero at line ", 13)},
      {randomised({{2, "1 -1 5 0.1 1.5"}}), at("NRANDSETINC must be zero or greater at line ", 13)},
      {randomised({{2, "2 1 1 0.1 1.5"}}),
       at("NRANDSETFIN must not be less than NRANDSETSTART at line ", 13)},
      {randomised({{2, "1 1 5 0.3 1.5"}}),
       at("PHIREDRANDINC must not be less than zero nor greater than 0.2 at line ", 13)},
      {randomised({{2, "1 1 5 0.1 0"}}), at("RANDINCFAC must be greater than zero on line ", 13)},
      {randomised({{2, "1 1 5 0.1"}}), insufficient(13)},
      {randomised({{3, "-0.5"}}), at("RANDJACRETAIN must be zero or greater at line ", 14)},
      {randomised({{3, ","}}), illegal(14)},
      {randomised({{3, "0.5 3"}}), at("AUTOLOC must be 0, 1 or 2 at line ", 14)},
      {randomised({{3, "0.5 1 0.5"}}),
       at("If AUTOLOC is nonzero, then line ", 14, " must contain a minimum of 4 entries.")},
      {randomised({{3, "0.5 0 0.5"}}), ""},
      {randomised({{3, "0.5 0 -1 3"}}), ""},
      {randomised({{3, "0.5 2 -1 3"}}), at("AUTOTHRESH must be greater than zero at line ", 14)},
      {randomised({{3, "0.5 0 1 3 loc.JCO"}}),
       at("LOCJCOFILE must have an extension of \".jco\" at line ", 14)},
      {randomised({{3, "0.5 0 1 3 'no loc.jco'"}}),
       at("File no loc.jco cited at line ", 14, " does not exist.")},
      {randomised({{4, "-1 0 0"}}), at("NUMINCSCHED must not be negative at line ", 15)},
      {randomised({{4, "11 0 0"}}), at("NUMINCSCHED cannot be greater than 10 at line ", 15)},
      {randomised({{4, "0 x y"}}), ""},
      {randomised({{4, "0 0"}}), insufficient(15)},
      {randomised({{4, "1 2 5"}}),
       at("If RANDSCHEDITN1 is greater than zero, then NUMINCSCHED must be greater than one at "
          "line ",
          15)},
      {randomised({{4, "2 -1 5"}}), at("RANDSCHEDITN1 must not be negative at line ", 15)},
      {randomised({{4, "2 1 -1"}}), at("RANDSCHEDITN2 must not be negative at line ", 15)},
      {randomised({{4, "2 0 5"}}),
       at("If one of RANDSCHEDITN1 or RANDSCHEDITN2 is zero, then the other must be zero at "
          "line ",
          15)},
      {randomised({{4, "2 5 5"}}),
       at("RANDSCHEDITN2 must be greater than RANDSCHEDITN1 at line ", 15)},
      {randomised({{4, "2 2 5"}, {5, "3 0.5 fdinc 1 0.5"}, {6, "2 0.4 FDINC 1 0.5"}}), ""},
      {randomised({{4, "2 2 5"}, {5, "3 0.5 fdinc 1 0.5"}, {6, "2 0.5 'a b.jcb' 1 0.5"}}),
       at("Values for FRACORIGPHI are not provided in order of decreasing magnitude at line ", 17)},
      {randomised({{4, "1 0 0"}, {5, "0 0.5 fdinc 1 0.5"}}),
       at("NUMITN must be greater than zero at line ", 16)},
      {randomised({{4, "1 0 0"}, {5, "1 1.0 fdinc 1 0.5"}}),
       at("FRACORIGPHI must be greater than 0.0 and less than 1.0 at line ", 16)},
      {randomised({{4, "1 0 0"}, {5, "1 0.5 inc.JCB 1 0.5"}}),
       at("INCJCBFILE must have an extension of \".jcb\" at line ", 16)},
      // The name is held in 256 characters: a longer one loses its extension.
      {randomised({{4, "1 0 0"}, {5, "1 0.5 " + std::string(253, 'a') + ".jcb 1 0.5"}}),
       at("INCJCBFILE must have an extension of \".jcb\" at line ", 16)},
      {randomised({{4, "1 0 0"}, {5, "1 0.5 " + std::string(252, 'a') + ".jcb 1 0.5"}}), ""},
      {randomised({{4, "1 0 0"}, {5, "1 0.5 fdinc 0 0.5"}}),
       at("RANDINCFAC must be greater than zero at line ", 16)},
      {randomised({{4, "1 0 0"}, {5, "1 0.5 fdinc 1 1.5"}}),
       at("RANDJACRETAIN must not be negative or greater than one at line ", 16)},
      {randomised({{4, "1 0 0"}, {5, "1 0.5 fdinc 1"}}), insufficient(16)},
  });
}

// The name lines must have the form key=value with the right key, even though an empty value is
// reported separately. The base name "case" is reserved since the control file is case.vrn.
// FULLJCOITN has two limits: it must exceed 1, and exceed 2 when SIMINCACCEL is 1, so 2 fails only
// by the second rule. Messages without a line number come from rules that join several lines or
// from the search for the files.
TEST_F(OptionalSectionsTest, SimultaneousIncrements) {
  // The cases that edit the tail depend on its text. "g1 1.0 0.0" must be present, or replace
  // throws, and its substitute has the same 10 characters. "* observation groups" must be present
  // too: if find fails, substr keeps the whole tail and the case no longer shows that the file
  // search comes before the observation sections.
  expect_cases({
      {simult(), ""},
      {simult({{1, "2 0"}}), at("BLANKJCO must be -1,1 or 0 at line ", 12)},
      {simult({{1, "0 1"}}),
       at("If SIMINC is set to 1 then BLANKJCO must also be set to 1 at line ", 12)},
      {simult({{1, "1 2"}}), at("SIMINC must be 0 or 1 at line ", 12)},
      {simult({{1, "1 x"}}), illegal(12)},
      {simult({{2, "blanking_file blank.jcz"}}), illegal(13)},
      {simult({{2, "=blank.jcz"}}), illegal(13)},
      {simult({{2, "blank_file=blank.jcz"}}), illegal(13)},
      {simult({{2, "BLANKING_FILE ="}}),
       at("If BLANKJCO is one, then a name must be supplied for the blanking file at line ", 13)},
      {simult({{2, "blanking_file=blank.JCZ"}}),
       at("The JCO blanking file must have an extension of \".jcz\" at line ", 13)},
      {simult({{2, "blanking_file=case.jcz"}}),
       at("Filename base supplied of JCO blanking file must not be the same as that of VORN "
          "control file at line ",
          13)},
      {simult({{1, "0 0"}, {2, "blanking_file=case.txt"}, {3, "si_file=case.sif"}}), ""},
      {simult({{3, "si_file="}}),
       at("If SIMINC is nonzero, then a name must be supplied for the simultaneous increment "
          "file at line ",
          14)},
      {simult({{3, "si_file='case.sif'"}}),
       at("Simultaneous increment file uses a reserved name at line ", 14)},
      {simult({{4, "2"}}), at("SIMINCCALC must be set to 0 or 1 at line ", 15)},
      {simult({{1, "-1 0"}, {4, "1"}}), "If JCOBLANK is -1, then SIMINCCALC must be 0."},
      {simult({{5, "1.5 0.5 3 1 0 1"}}),
       at("FRACOBS must be between zero and one (inclusive) at line ", 16)},
      {simult({{5, "0.5 -1 3 1 0 1"}}),
       at("FRACPAR must be between zero and one (inclusive) at line ", 16)},
      {simult({{5, "0.5 0.5 1 1 0 1"}}), at("FULLJCOITN must be greater than one at line ", 16)},
      {simult({{5, "0.5 0.5 3 2 0 1"}}), at("SIMINCACCEL must be 0 or 1 at line ", 16)},
      {simult({{4, "1"}, {5, "0.5 0.5 2 1 0 1"}}),
       at("FULLJCOITN must be greater than 2 if SIMINCACCEL is set to 1 at line ", 16)},
      {simult({{5, "0.5 0.5 3 1 0 2"}}), at("MATCHAGENTS must be 0 or 1 at line ", 16)},
      {simult({{5, "0.5 0.5 3 1 0"}}), insufficient(16)},
      {simult({{1, "0 0"}, {5, "0 0 3 0 0 0"}}), ""},
      {simult({{1, "0 0"}, {4, "1"}, {5, "0 0 3 0 0 0"}}),
       "If BLANKJCO is -1 or if SIMINCCALC is 1 then FRACOBS and/or FRACPAR must be greater "
       "than zero."},
      // Checked once the parameter data have been read.
      {simult({{2, "blanking_file=\"no blank.jcz\""}}),
       "Cannot find blanking file \"no blank.jcz\"."},
      {simult({{3, "si_file=none.sif"}}), "Cannot find simultaneous increment file none.sif."},
      // An error in the parameter data comes first; one in the observation
      // sections comes after.
      {simult({{2, "blanking_file=none.jcz"}}),
       at("Parameter assigned a scale of zero at line ", 20),
       {},
       control_tail().replace(control_tail().find("g1 1.0 0.0"), 10, "g1 0.0 0.0")},
      {simult({{2, "blanking_file=none.jcz"}}),
       "Cannot find blanking file none.jcz.",
       {},
       control_tail().substr(0, control_tail().find("* observation groups"))},
      {randomised({{1, "1 5"}}) + simult(),
       "If a randomized Jacobian is calculated then simultaneous increments cannot be employed. "
       "However a blanking file can optionally be read."},
      {randomised({{1, "1 5"}}) + simult({{1, "1 0"}}), ""},
      // The later checks see the settings of the last section read.
      {simult({{2, "blanking_file=none.jcz"}}) + simult({{1, "0 0"}}), ""},
      {simult({{1, "0 0"}}) + simult({{2, "blanking_file=none.jcz"}}),
       "Cannot find blanking file none.jcz."},
  });
}

TEST_F(OptionalSectionsTest, Rsi) {
  const std::string seeds =
      "If a value is supplied twice for RANDOMSEED the two values must agree. This is violated "
      "at line ";
  // The order of checks shows in "1 0 1 2" with "2 1 0 1 1 1": MAXSUPITN 1 is below USESUPINT 2,
  // but the ban on using both kinds of realizations is reported first. File names are compared
  // without regard to case, so PARS.jcb clashes with pars.jcb. A name line starting with "*" is
  // refused even when its file is not used. A missing file is quoted in the message only if its
  // name has a space.
  expect_cases({
      {rsi({{1, "x"}}), illegal(12)},
      {randomised() + rsi({{1, "124"}}), at(seeds, 17)},
      {randomised() + rsi(), ""},
      {rsi({{1, "124"}}) + randomised(), ""},
      // A repeated randomised-Jacobian block overwrites the earlier seed without a check.
      {randomised() + randomised({{1, "0 124"}}) + rsi({{1, "124"}}), ""},
      {rsi({{2, "20 2 0 0.5 1"}}), at("INCLUDE_BASE must be 0 or 1 at line ", 13)},
      {rsi({{2, "20 1 -1 0.5 1"}}), at("LOSE_IF_NO_IMP must not be negative at line ", 13)},
      {rsi({{2, "20 1 0 1.0 1"}}),
       at("LOSE_PHI_QUANTILE must be greater than zero and less than one at line ", 13)},
      {rsi({{2, "20 1 0 0.5 2"}}), at("READ_OBS_ENSEMBLE must be -1, 0 or 1 at line ", 13)},
      {rsi({{2, "20 1 0 0.5 0 3"}}),
       "If NMDA is greater than 0, READ_OBS_ENSEMBLE must be set to -1."},
      {rsi({{2, "20 1 0 0.5 -1 3"}}), ""},
      {rsi({{2, "20 1 0 0.5"}}), insufficient(13)},
      {rsi({{3, "0 10 10 0 0 1"}}), at("RSI_RELPARMAX must be greater than zero at line ", 14)},
      {rsi({{3, "10 1 10 0 0 1"}}), at("RSI_FACPARMAX must be greater than one at line ", 14)},
      {rsi({{3, "10 10 0 0 0 1"}}), at("SUPPARMAX must be greater than zero at line ", 14)},
      {rsi({{3, "10 10 10 4 0 1"}}), at("IBOUNDOPT must be 0, 1, 2 or 3 at line ", 14)},
      {rsi({{3, "10 10 10 0 2 1"}}), at("REJECT_UPDATE must be 0 or 1 at line ", 14)},
      {rsi({{3, "10 10 10 0 0 0.5"}}), at("REJECT_THRESHOLD must be 1.0 or greater at line ", 14)},
      {rsi({{4, "0 1 1"}}), at("NUMREALLAM must be greater than 0 at line ", 15)},
      {rsi({{4, "5 0 1"}}), at("NUMLAMTEST must greater than 0 at line ", 15)},
      {rsi({{4, "5 1 3"}}), at("REALLAMSELECT must be 1 or 2 at line ", 15)},
      {rsi({{5, "1 0.5"}}),
       "If VORNMODE is set to \"regularisation\" then REGDIVERSE must be set to 0 or 2.",
       {{3, "restart regularisation"}}},
      {rsi({{5, "1 0.5"}}), ""},
      {rsi({{5, "1"}}), insufficient(16)},
      {rsi({{5, "1 1.0"}}), at("REGDIVFRAC must be greater than 0 and less than 1 at line ", 16)},
      {rsi({{5, "2 0.5"}}), insufficient(16)},
      {rsi({{5, "2 0.5 0"}}), at("MINREGWTFAC must be greater than 0 at line ", 16)},
      {rsi({{5, "3"}}), at("REGDIVERSE must be 0, 1 or 2 at line ", 16)},
      {rsi({{6, "0 0.5 1"}}), at("PHIREDTYPE must be 1, 2 or 3 at line ", 17)},
      {rsi({{6, "1 1.0 1"}}), at("RELPHIRED must be greater than 0 and less than 1 at line ", 17)},
      {rsi({{6, "1 0.999 1"}}), ""},
      {rsi({{6, "1 0.5 0"}}), at("NPHIRED must be 1 or greater at line ", 17)},
      {rsi({{7, "-1"}}), at("NREALSEC must be 0 or greater at line ", 18)},
      {rsi({{7, "1 0"}}), insufficient(18)},
      {rsi({{7, "1 2 1 1"}}), at("ASYMSEC must be -1, 0 or 1 at line ", 18)},
      {rsi({{7, "1 0 0"}}),
       at("If NREALSEC is greater than 0 then NUMSECITER must be greater than 0 at line ", 18)},
      {rsi({{7, "1 0 21"}}), at("NUMSECITER must be 20 or less at line ", 18)},
      {rsi({{7, "1 0 3 2 5"}}), insufficient(18)},
      {rsi({{7, "1 0 3 2 5 2"}}),
       at("Iteration number for secondary iterations is repeated at line ", 18)},
      {rsi({{7, "1 0 2 0 1"}}),
       at("Iteration number for use of secondary realizations must be greater than zero at "
          "line ",
          18)},
      {rsi({{7, "1 0 3 2 5 3"}, {11, "sec.jcb"}}), ""},
      {rsi({{8, "1"}}), at(" USESUPINT must be 0 or greater than 1 at line ", 19)},
      {rsi({{8, "2 2 0 1 1 1"}, {12, "sup.jcb"}}), ""},
      {rsi({{8, "2 1 0 1 1 1"}}),
       at("If USESUPINT is greater than 0, then MAXSUPITN must be equal to or greater than "
          "USESUPINT at line ",
          19)},
      {rsi({{7, "1 0 1 2"}, {8, "2 1 0 1 1 1"}}),
       "RSI_QJ does not permit the use of secondary realizations and supplementary realizations "
       "at the same time."},
      {rsi({{8, "2 2 2 1 1 1"}}), at("SUPREPLACE must be 0 or 1 at line ", 19)},
      {rsi({{8, "2 2 0 0 1 1"}}), at("SUPTHRESHVAL must be greater than 0.0 at line ", 19)},
      {rsi({{8, "2 2 0 1 0 1"}}), at("SUPTHRESVAL must be greater than 0.0 at line ", 19)},
      {rsi({{8, "2 2 0 1 1 0"}}),
       at("TEMP_REJECT_THRESHOLD must be greater than 0.0 at line ", 19)},
      {rsi({{8, "2 2 0"}}), insufficient(19)},
      {rsi({{9, "  * pars.jcb"}}),
       at("The name of a parameter realization file is expected on line ", 20)},
      {rsi({{9, "pars.txt"}}),
       at("The PARENSFILE filename on line ", 20, " must have an extension of \".jcb\".")},
      {rsi({{9, "'My Pars.JCB'"}}), ""},
      {rsi({{10, "obs.txt"}}),
       at("The OBSENSFILE filename on line ", 21, " must have an extension of \".jcb\".")},
      {rsi({{10, "*"}}), at("The name of a observation realization file is expected on line ", 21)},
      {rsi({{7, "1 0 1 2"}, {11, "PARS.jcb"}}),
       "The name of the secondary parameter ensemble file must not be the same as that of the "
       "parameter ensemble file."},
      {rsi({{7, "1 0 1 2"}, {11, "'no sec.jcb'"}}),
       "Cannot find secondary parameter ensemble file \"no sec.jcb\"."},
      {rsi({{11, "* sec.jcb"}}),
       at("The name of a secondary parameter realization file is expected on line ", 22)},
      {rsi({{8, "2 2 0 1 1 1"}, {12, "pars.jcb"}}),
       "The name of the supplementary parameter ensemble file must not be the same as that of "
       "the parameter ensemble file."},
      {rsi({{8, "2 2 0 1 1 1"}, {12, "none.jcb"}}),
       "Cannot find supplementary parameter ensemble file none.jcb."},
      {rsi({{12, "*"}}),
       at("The name of a supplementary realization file is expected on line ", 23)},
  });
}

TEST_F(OptionalSectionsTest, RsiObservationEnsembleAndRealizationLimit) {
  EXPECT_EQ(read(control_file({}, rsi({{2, "20 1 0 0.5 0"}, {4, "5 1 1"}, {10, "anything"}}))), "");
  EXPECT_EQ(settings.obsensfile, "nul");
  EXPECT_EQ(settings.numreallam, 5);
}

// The optional third line is recognised by a whole number at its start: "1.0" or a line of
// separators is reported as a missing header, while "2" is read and refused for its value. Once
// that line has been read, a further section gets the ordinary "Unrecognized section header"
// message, one line later. Words after the fifth value are ignored.
TEST_F(OptionalSectionsTest, SvdAssist) {
  const std::string expected_header =
      "\"Parameter groups\" header or SVDA control variables expected at line ";
  const std::string pareto_tail = control_tail(1, 2);
  const std::map<int, std::string> pareto = {{3, "restart pareto"}, {4, "1 1 1 0 2"}};
  // The conflict with a random Jacobian depends on the settings left by the last randomised
  // section: "1 5" followed by the default section, which switches it off, is accepted.
  expect_cases({
      {svd(), ""},
      {svd() + "* lsqr\n", at(expected_header, 14)},
      {"* svd assist extra\nbase.vrn\nbase.jcb\n", at("Unrecognized section header at line ", 11)},
      {"* SVD ASSIST # remark\nbase.vrn\nbase.jcb\n", ""},
      {svd() + svd(), at(expected_header, 14)},
      {svd({{3, "1 0"}}) + "* lsqr\n", at("Unrecognized section header at line ", 15)},
      {svd({{3, "2"}}), at("Value of SVDA_MULBPA variable must be \"0\" or \"1\" at line ", 14)},
      {svd({{3, "1.0"}}), at(expected_header, 14)},
      // A line of separators has no words: none of the line before counts.
      {svd({{3, ", ,"}}), at(expected_header, 14)},
      {svd({{3, "1 -5"}}),
       at("Absolute Value of SVDA_SCALADJ variable must be less four or less at line ", 14)},
      {svd({{3, "1 x"}}), at("Cannot read value for SVDA_SCALADJ variable from line ", 14)},
      {svd({{3, "1 0 4"}}),
       at("SVDA_EXTSUPER variable must be supplied as 0, 1, 2, -2 or 3 at line ", 14)},
      {svd({{3, "1 0 x"}}), at("Cannot read value for SVDA_EXTSUPER variable from line ", 14)},
      {svd({{3, "1 0 1 1"}}), at("If SVDA_EXTSUPER is supplied as 1 on line ", 14,
                                 " then SVDA_SUPDERCALC must be supplied as 0.")},
      {svd({{3, "1 0 2 1"}}), ""},
      {svd({{3, "1 0 0 2"}}),
       at("SVDA_SUPDERCALC variable must be supplied as 0 or 1 at line ", 14)},
      {svd({{3, "1 0 0 y"}}), at("Cannot read value for SVDA_SUPDERCALC variable from line ", 14)},
      {svd({{3, "1 0 0 0 1"}}), at("SVDA_PAR_EXCL must not be set to 1 or -1 at line ", 14,
                                   " unless VORN is run in \"pareto\" mode.")},
      {svd({{3, "1 0 0 0 -1"}}), "", pareto, pareto_tail},
      {svd({{3, "1 0 1 0 -1"}}),
       at("SVDA_PAR_EXCL must not be set to 1 or -1 at line ", 14,
          " if SVDA_EXTSUPER is set to 1."),
       pareto},
      {svd({{3, "1 0 0 0 2"}}),
       at("SVDA_PAR_EXCL variable must be supplied as 0, 1 or -1 at line ", 14)},
      {svd({{3, "1 0 0 0 z"}}), at("Cannot read value for SVDA_PAR_EXCL variable from line ", 14)},
      {svd({{3, "0 0 0 0 0 junk"}}), ""},
      {svd(), "", {}, "* PARAMETER GROUPS\n" + control_tail().substr(19)},
      {svd({{3, "1"}}), "", {}, "* Parameter Groups\n" + control_tail().substr(19)},
      {svd(),
       "VORN_QJ cannot write a run results file recording base parameters if it is estimating "
       "super parameters using SVD assist. Remove the \"rrfsave\" setting in the \"control "
       "data\" section of the VORN control file.",
       {{10, "1 1 1 rrfsave"}}},
      {randomised({{1, "1 5"}}) + svd(),
       "VORN_QJ cannot undertake SVD-assisted inversion if random Jacobian matrix calculation "
       "is activated."},
      {randomised({{1, "1 5"}}) + randomised() + svd(), ""},
  });
  EXPECT_EQ(read(control_file({}, svd({{3, "1 3 1"}}))), "");
  // The file gives 3, but the stored value is 0 when SVDA_EXTSUPER is 1. Beside SVDA_EXTSUPER 2
  // the -4 of the first test is kept.
  EXPECT_EQ(case_def.svda_scaladj, 0);
  EXPECT_EQ(case_def.svda_extsuper, 1);
  // Read again without the optional line: the values must return to 0 and not carry over from the
  // read before, which left SVDA_EXTSUPER at 1.
  EXPECT_EQ(read(control_file({}, svd())), "");
  EXPECT_EQ(case_def.svda_active, 1);
  EXPECT_EQ(case_def.svda_mulbpa + case_def.svda_scaladj + case_def.svda_extsuper +
                case_def.svda_supdercalc + case_def.svda_par_excl,
            0);
}

}  // namespace
}  // namespace qj
