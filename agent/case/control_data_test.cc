/*
 * Feeds control files with one or a few altered lines to the reader and compares the message that
 * comes back, an empty string standing for acceptance. Each test on a numbered line holds a table
 * of LineCase rows that expect_cases turns into whole files with control_file and passes to read.
 * Where a message can't show what was stored, a test calls read directly and then looks at
 * case_def, settings or status. Those belong to the fixture, so a check has to come straight after
 * the read it concerns. Several tests read twice to show that a value from the first file does not
 * linger.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "agent/case/control_file_testing.h"
#include "agent/case/control_reader.h"

namespace qj {
namespace {

using test_support::control_file;
using test_support::ControlFileTest;

// One table row. Rows are brace-initialised by position, so the member order matters: tail stays
// last because most rows leave it out and take the default. A row needs its own tail when its
// counts change what must follow, as with two observation groups or several model commands.
struct LineCase {
  std::map<int, std::string> lines;  // control-data lines replaced
  std::string message;               // "" when the file is accepted
  std::string tail = test_support::CONTROL_FILE_TAIL;
};

std::string illegal(int line) {
  return "Illegal entry on line " + std::to_string(line) + " of file case.vrn. Check with TALVIK.";
}
std::string insufficient(int line) {
  return "Insufficient entries on line " + std::to_string(line) + " of file case.vrn.";
}

class ControlDataTest : public ControlFileTest {
 protected:
  // Uses EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
  void expect_cases(const std::vector<LineCase>& cases) {
    for (const LineCase& c : cases) {
      // A failure is reported at the same source line whichever row caused it, so the replaced
      // lines are printed to identify the row.
      std::string shown;
      for (const auto& [k, line] : c.lines) shown += std::to_string(k) + ": " + line + "\n";
      EXPECT_EQ(read(control_file(c.lines, "", c.tail)), c.message) << shown;
    }
  }
};

TEST_F(ControlDataTest, Line3RestartAndMode) {
  expect_cases({
      {{{3, "RESTART Estimation"}}, ""},
      {{{3, "restart regularization"}}, ""},
      {{{3, "norestart paretox"}, {4, "1 1 1 0 2"}}, "", test_support::control_tail(1, 2)},
      {{{3, "restart"}}, insufficient(3)},
      {{{3, "reset estimation"}}, illegal(3)},
      {{{3, "restart predictive"}}, illegal(3)},
      {{{3, "restart prediction"}}, "VORN_QJ cannot run in \"predictive analysis\" mode."},
  });
  read(control_file({{3, "norestart pareto"}, {4, "1 1 1 0 2"}}, "", test_support::control_tail(1, 2)));
  EXPECT_EQ(case_def.vornmode, 4);
  // The fixture still holds mode 4 from the read above, so getting 3 also shows that the second
  // file replaces it. The shortened "regul" is enough to select the mode.
  read(control_file({{3, "norestart regul"}}));
  EXPECT_EQ(case_def.vornmode, 3);
}

// The fourth number may be negative, but -2147483648 is refused: its sign cannot be dropped within
// a 32-bit int. The parameter limit is exclusive, so 1000000 itself fails. A sixth number of -3
// passes where 2 does not. Counts must be written as integers, hence "1.0" is illegal, and 1e20
// cannot be read because it is beyond the int range.
TEST_F(ControlDataTest, Line4Counts) {
  expect_cases({
      {{{4, "1 1 1 -5 1"}}, ""},
      {{{4, "1 1 1 0 1 1 0.0"}}, ""},
      {{{4, "1 1 1 0 1 -3"}}, ""},
      {{{4, "1 1 1 0"}},
       "Number of observation groups (NOBSGP) must be provided on line 4 of file case.vrn."},
      {{{4, "1 1 1"}}, insufficient(4)},
      {{{4, "0 1 1 0 1"}}, illegal(4)},
      {{{4, "1 1 1 0 0"}}, illegal(4)},
      {{{4, "1 1.0 1 0 1"}}, illegal(4)},
      {{{4, "1 1 1 0 1 x"}}, illegal(4)},
      {{{4, "1 1 1 -2147483648 1"}}, illegal(4)},
      {{{4, "1000000 1 1 0 1"}}, "Number of parameters exceeds upper limit of 1000000."},
      {{{4, "1 1 1 0 1 2"}}, "VORN_QJ requires that MAXCOMPDIM be set to zero."},
      {{{4, "1 1 1 0 1 0 1.0E-5"}}, "VORN_QJ requires that DERZEROLIM be set to zero."},
      {{{3, "restart pareto"}},
       "If VORN is run in pareto mode then number of observation groups must be greater than 1."},
      {{{4, "1 1 1 0 1 nparsec=2"}},
       "If one of NEQUATION or NPARSEC is greater than zero then both must be greater than zero "
       "at line 4 of file case.vrn."},
      {{{4, "1 1 1 0 1 nequation=1"}},
       "If one of NEQUATION or NPARSEC is greater than zero then both must be greater than zero "
       "at line 4 of file case.vrn."},
      {{{4, "1 1 1 0 1 nparsec=2 nequation=1"}},
       "NPARSEC cannot exceed NEQUATION at line 4 of file case.vrn."},
      {{{4, "1 1 1 0 1 nparfile=-1"}},
       "NPARFILE must be either zero or greater at line 4 of file case.vrn."},
      {{{4, "1 1 1 0 1 nparsec=1e20"}},
       "Cannot read value of NPARSEC variable on line 4 of file case.vrn."},
      {{{4, "1 1 1 0 1 nparfile=2"}},
       "If NPARFILE is greater than zero then a FILEPARFILE filename must be supplied."},
      {{{4, "1 1 1 0 1 fileparfile=f.par"}},
       "If the name of a file-parameter file is supplied then NPARFILE must be greater than "
       "zero."},
      {{{4, "1 1 1 0 1 nequation=2 nequation=2"}},
       "NEQUATION variable appears twice on line 4 of file case.vrn."},
  });
}

TEST_F(ControlDataTest, Line4KeywordsAreRounded) {
  // Keywords may stand before or between the plain numbers, which are then counted without them.
  // The quotes keep the file name with its space as one word. NPARSEC rounds up to 3, which still
  // satisfies the rule that it must not exceed NEQUATION.
  read(control_file({{4, "NPARSEC=2.6 1 1 1 -4 1 nequation=3 fileparfile='F 1.par' nparfile=1"}}));
  // 2.6 becomes 3; truncation would give 2.
  EXPECT_EQ(case_def.nparsec, 3);
  EXPECT_EQ(case_def.nequation, 3);
  EXPECT_EQ(case_def.nparfile, 1);
  // The -4 on the line is stored without its sign.
  EXPECT_EQ(case_def.npriorinf, 4);
}

// Repeating obsreref is harmless, but combining it with noobsreref is a contradiction.
// orr_not_first depends on two other settings: re-referencing must be on and there must be a
// single model command. Small positive values of JACFILE and MESSFILE get an explanatory refusal,
// while 3 and 2 respectively are plain illegal entries.
TEST_F(ControlDataTest, Line5ReReferencingAndModelCommands) {
  expect_cases({
      {{{5, "1 1 single point 1 0"}}, ""},
      {{{5, "1 1 double nopoint 2 0 0"}}, "", test_support::control_tail(2)},
      {{{5, "1 1 single point obsreref obsreref"}}, ""},
      {{{5, "obsreref_3 1 1 single point orr_not_first"}}, ""},
      {{{5, "1 1 single point obsreref_0"}},
       "Integer following \"obsreref_\" string must be positive."},
      {{{5, "1 1 single point obsreref_"}}, "Cannot read integer following \"obseref_\" string."},
      {{{5, "1 1 single point obsreref_x"}}, "Cannot read integer following \"obseref_\" string."},
      {{{5, "1 1 single point noobsreref obsreref"}},
       "Contradictory values have been supplied for the \"obsreref\" variable."},
      {{{5, "1 1 single point orr_not_first"}},
       "\"ORR_NOT_FIRST appears on line 5 of VORN control file. However observation "
       "re-referencing is not switched on."},
      {{{5, "1 1 single point 2 0 0 obsreref orr_not_first"}},
       "\"ORR_NOT_FIRST cannot be implemented where more than one model command is used for "
       "derivatives calculation."},
      {{{5, "1 1 single"}}, insufficient(5)},
      {{{5, "0 1 single point"}}, illegal(5)},
      {{{5, "1 1 triple point"}}, illegal(5)},
      {{{5, "1 1 single points"}}, illegal(5)},
      {{{5, "1 1 single point 0 0 0"}}, illegal(5)},
      {{{5, "1 1 single point 1 -1 0"}},
       "VORN_QJ does not permit external derivatives; JACFILE must be set to zero."},
      {{{5, "1 1 single point 1 3 0"}}, illegal(5)},
      // Words 5 to 7 are read together before any of them is tested.
      {{{5, "1 1 single point 1 1 x"}}, illegal(5)},
      {{{5, "1 1 single point 1 0 1"}},
       "VORN_QJ cannot write VORN-to-MODEL message files. Set MESSFILE control variable to zero."},
      {{{5, "1 1 single point 1 0 2"}}, illegal(5)},
  });
  // Three model commands need a tail built for three, or the file would not match its own count.
  EXPECT_EQ(read(control_file({{5, "1 1 double nopoint 3 0 0 obsreref_12"}}, "",
                              test_support::control_tail(3))),
            "");
  EXPECT_EQ(case_def.nmodcmd, 3);
  EXPECT_EQ(case_def.model_double, 1);
  EXPECT_EQ(case_def.model_nopoint, 1);
  // The suffix 12 is not what is stored here; the field is just switched to 1.
  EXPECT_EQ(case_def.obsreref, 1);
  // Words 5 to 7 count only as a complete set. With "3 0" the third is missing, so the 3 is
  // ignored and the number of commands is 1. The obsreref check shows that the switch set by the
  // previous file is cleared.
  read(control_file({{5, "1 1 single point 3 0"}}));
  EXPECT_EQ(case_def.nmodcmd, 1);
  EXPECT_EQ(case_def.obsreref, 0);
}

// The bounds belong to the accepted range: 1.2, 150 and 70 pass, while 1.19, 151 and 71 fail.
// RUN_ABANDON_FAC may also be zero. The limits 10 and 11 are each in range and fail only against
// each other. A keyword in first place is not taken out of the line, so it fails as a bad number.
TEST_F(ControlDataTest, Line6FactorsAndLimits) {
  // The five required numbers, with a trailing space so that rows can append their words directly.
  const std::string head = "10.0 -3.0 0.3 0.03 10 ";
  expect_cases({
      {{{6, head + "run_slow_fac=1.2 run_abandon_fac=0 uptestlim=150 uptestmin=70"}}, ""},
      {{{6, head + "lamforgive derforgive 1"}}, ""},
      {{{6, head + "NODERFORGIVE WIN_MRUN_HOURS=2"}}, ""},
      {{{6, head + "run_slow_fac=1.19"}},
       "RUN_SLOW_FAC must be greater than 1.2 at line 6 of file case.vrn."},
      {{{6, head + "run_abandon_fac=1.1"}},
       "RUN_ABANDON_FAC must be either zero or greater than 1.2 at line 6 of file case.vrn."},
      {{{6, head + "uptestlim=151"}},
       "UPTESTLIM must be greater than 2 and less than 150 line 6 of file case.vrn."},
      {{{6, head + "uptestmin=71"}},
       "UPTESTMIN must be greater than 2 and less than 70 line 6 of file case.vrn."},
      {{{6, head + "uptestlim=10 uptestmin=11"}},
       "UPTESTMIN must not exceed UPTESTLIM at line 6 of file case.vrn."},
      {{{6, head + "uptestlim=-1e10"}},
       "Cannot read value of UPTESTLIM variable on line 6 of file case.vrn."},
      {{{6, head + "nolamforgive"}},
       "VORN_QJ requires that LAMFORGIVE not be set to \"nolamforgive\" at line 6 of file "
       "case.vrn."},
      {{{6, head + "-1"}}, "JACUPDATE must be zero or positive at line 6 of file case.vrn."},
      {{{6, head + "1 2"}}, illegal(6)},
      {{{6, "10.0 -3.0 0.3 0.03"}}, insufficient(6)},
      {{{6, "10.0 -3.0 0.3 0.03 1.0"}}, illegal(6)},
      {{{6, "run_slow_fac=3 -3.0 0.3 0.03 10"}}, illegal(6)},
  });
}

// Spaces around the brackets and the equals sign are tolerated. Indices run from 1 to 10 and may
// not repeat, and a value of zero is refused like a negative one. The row holding nothing but
// "absparmax(2)=0" shows that the value is judged before the remaining words are counted.
TEST_F(ControlDataTest, Line7AbsoluteChangeLimits) {
  expect_cases({
      {{{7, "10.0 10.0 0.001 absparmax(2) = 0.5 ABSPARMAX (3)=1e-3 4 1"}}, ""},
      {{{7, "absparmax(2)=0"}}, "ABSPARMAX variable negative at line 7 of file case.vrn."},
      {{{7, "10.0 10.0 0.001 absparmax(11)=1"}},
       "ABSPARMAX index out of range at line 7 of file case.vrn."},
      {{{7, "10.0 10.0 0.001 absparmax(2)=1 absparmax(2)=3"}},
       "ABSPARMAX index referenced twice at line 7 of file case.vrn."},
      {{{7, "10.0 10.0 0.001 absparmax=1"}},
       "Incorrect specification of ABSPARMAX data line 7 of file case.vrn."},
      {{{7, "10.0 10.0 0.001 absparmax()=1"}},
       "Incorrect specification of ABSPARMAX data line 7 of file case.vrn."},
      {{{7, "10.0 10.0 0.001 absparmax(x)=1"}},
       "Incorrect specification of ABSPARMAX data line 7 of file case.vrn."},
      {{{7, "10.0 10.0 0.001 absparmax(1) x =1"}},
       "Incorrect specification of ABSPARMAX data line 7 of file case.vrn."},
      {{{7, "10.0 10.0 0.001 absparmax(1)="}},
       "Cannot read value of ABSPARMAX variable at line 7 of file case.vrn."},
      {{{7, "10.0 10.0 absparmax(1)=2"}},
       "Insufficient non-ABSPARMAX entries on line 7 of file case.vrn."},
      {{{7, "10.0 10.0"}}, insufficient(7)},
      {{{7, "10.0 10.0 0.001 -1"}}, illegal(7)},
      {{{7, "10.0 10.0 0.001 0 2"}}, illegal(7)},
  });
  read(control_file({{7, "absparmax(10)=0.25 10.0 10.0 0.001"}}));
  // The index on the line starts at 1 and the array at 0, so absparmax(10) lands in element 9.
  // Elements not named on the line keep NOT_GIVEN.
  EXPECT_EQ(case_def.absparmax[9], 0.25);
  EXPECT_EQ(case_def.absparmax[0], NOT_GIVEN);
}

TEST_F(ControlDataTest, Line8ThresholdsAndWords) {
  expect_cases({
      {{{8, "0.1 jcozerothresh=0.001"}}, ""},
      {{{8, "10 noaui senreuse"}}, ""},
      {{{8, "10 5 0.3 noaui nosenreuse"}}, ""},
      {{{8, "10 boundscale"}}, ""},
      {{{8, "10 noboundscale boundscale"}}, illegal(8)},
      {{{8, "10 boundscale boundscale"}}, illegal(8)},
      {{{8, "0.1 jcowarnthresh=-1"}},
       "JCOWARNTHRESH must be zero or greater at line 8 of file case.vrn."},
      {{{8, "0.1 jcozerothresh=-1"}},
       "JCOZEROTHRESH must be zero or greater at line 8 of file case.vrn."},
      {{{8, "0.1 jcowarnthresh=0.01 jcozerothresh=0.001"}},
       " If values are supplied for both JCOWARNTHRESH and JCOZEROTHRESH, then the value "
       "supplied for the latter must exceed that supplied for the former."},
      {{{8, "0.1 zerosenval=1e-10"}},
       "VORN_QJ cannot be provided with a value for ZEROSENVAL unless it uses multiple model "
       "commands for derivatives calculation or employs observation re-referencing."},
      {{{5, "1 1 single point obsreref"}, {8, "0.1 zerosenval = 1e-10"}}, ""},
      {{{5, "1 1 single point obsreref"}, {8, "0.1 zerosenval 1"}},
       "Error reading value for ZEROSENVAL variable from line 8 of file case.vrn."},
      {{{5, "1 1 single point obsreref"}, {8, "0.1 zerosenval=-1e30"}},
       "ZEROSENVAL must have an absolute value of less than 1.0E30 at line 8 of file case.vrn."},
      {{{8, "10 aui"}}, "VORN_QJ requires that DOAUI, if present, be set to \"noaui\"."},
      {{{8, "10 noaui noaui"}}, illegal(8)},
      {{{8, "10 senreuse nosenreuse"}}, illegal(8)},
      {{{8, "10 maybe"}}, illegal(8)},
      {{{8, "x"}}, illegal(8)},
      {{{8, ",,"}}, insufficient(8)},
  });
}

TEST_F(ControlDataTest, Line9StopHoursAndAbandonment) {
  expect_cases({
      {{{9, "30 0.005 4 4 0.005 4 0.0 0 1e10 HardStopHours=2"}}, ""},
      {{{9, "30 0.005 4 4 0.005 4 hardstophours=2 softstophours=3"}},
       "Either \"HARDSTOPHOURS\" or \"SOFTSTOPHOURS\" can appear on line 9 of file case.vrn, "
       "but not both."},
      {{{9, "30 0.005 4 4 0.005 4 hardstophours=-1"}},
       "HARDSTOPHOURS must be greater than zero at line 9 of file case.vrn."},
      {{{9, "30 0.005 4 4 0.005 4 softstophours"}},
       "Cannot read value of SOFTSTOPHOURS variable from line 9 of file case.vrn."},
      {{{9, "30 0.005 4 4 0.005 4 softstophours=1 SOFTSTOPHOURS=1"}},
       "SOFTSTOPHOURS variable appears twice on line 9 of file case.vrn."},
      {{{9, "30 0.005 4 4 0.005"}}, insufficient(9)},
      {{{9, "30 0.005 4.0 4 0.005 4"}}, illegal(9)},
      {{{9, "30 0.005 4 4 0.005 4 0.0 1"}},
       "When VORN is run as VORN_QJ, the LASTRUN variable must not be set to 1 on line 9 of "
       "VORN control file."},
      {{{9, "30 0.005 4 4 0.005 4 0.0 2"}},
       "LASTRUN control variable must be set to either 1 or 0 on line 9 of VORN control file."},
      {{{3, "restart pareto"}, {4, "1 1 1 0 2"}, {9, "30 0.005 4 4 0.005 4 1.0"}},
       "Objective function termination limit PHISTOPTHRESH must not be set to a positive value "
       "if VORN is run in PARETO mode."},
      {{{3, "restart pareto"}, {4, "1 1 1 0 2"}, {9, "30 0.005 4 4 0.005 4 0 0 5"}},
       "Objective function abandonment limit PHIABANDON must not be set to a positive value if "
       "VORN is run in PARETO mode."},
      {{{3, "restart pareto"}, {4, "1 1 1 0 2"}, {9, "30 0.005 4 4 0.005 4 0 0 sched.txt"}},
       "Abandonment schedule file must not be supplied if VORN is run in Pareto mode."},
      {{{9, "30 0.005 4 4 0.005 4 0 0 'no file.txt'"}},
       "Cannot open file no file.txt cited at line 9 of VORN control file."},
      // With NOPTMAX below 1 the schedule file is never looked at.
      {{{9, "0 0.005 4 4 0.005 4 0 0 'no file.txt'"}}, ""},
  });
  read(control_file({{9, "0 0.005 4 4 0.005 4 0 0 -3"}}));
  // The iteration limit of 0 on the line is stored as -1.
  EXPECT_EQ(settings.noptmax, -1);
  EXPECT_EQ(settings.phiabandon_fill, -1.1e100);
}

// One value is taken from the start of each line; blank lines and the rest of a line are skipped.
// At most NOPTMAX + 1 values are kept, so with a limit of 5 the eight-line file yields 1 to 6. The
// fill is the last value kept. "3*7.5" gives 7.5 once rather than three times, and "/" leaves
// -1.1e100 in its place.
TEST_F(ControlDataTest, AbandonmentScheduleFile) {
  // The quotes keep the name together, and its capitals must survive because the messages repeat
  // it.
  const std::string line9 = "5 0.005 4 4 0.005 4 0 0 \"My Sched.txt\"";
  struct Case {
    std::string file;
    std::string message;
    std::vector<double> values;
    double fill;
  };
  const Case cases[] = {
      {"100\n\n  200 junk\n300,400\n", "", {100, 200, 300}, 300},
      {"1\n2\n3\n4\n5\n6\n7\n8\n", "", {1, 2, 3, 4, 5, 6}, 6},
      {"3*7.5\n/\n8\n", "", {7.5, -1.1e100, 8}, 8},
      {"", "No PHIABANDON values found in file My Sched.txt.", {}, 0},
      {"\n  \n", "No PHIABANDON values found in file My Sched.txt.", {}, 0},
      {"1\nabc\n", "Error reading PHIABANDON values from file My Sched.txt.", {}, 0},
      {"0*4\n", "Error reading PHIABANDON values from file My Sched.txt.", {}, 0},
  };
  for (const Case& c : cases) {
    write("My Sched.txt", c.file);
    EXPECT_EQ(read(control_file({{9, line9}})), c.message) << c.file;
    // Failing rows carry placeholder values, so the stored schedule is compared only for accepted
    // files.
    if (c.message.empty()) {
      EXPECT_EQ(settings.phiabandon_values, c.values) << c.file;
      EXPECT_EQ(settings.phiabandon_fill, c.fill) << c.file;
    }
  }
}

// Storage must follow the number of values in the file, not the limit: NOPTMAX + 1 would overflow
// a 32-bit int here, and a buffer of that size would be enormous.
TEST_F(ControlDataTest, HugeIterationLimitSizesNothing) {
  write("s.txt", "1\n2\n");
  EXPECT_EQ(read(control_file({{9, "2147483647 0.005 4 4 0.005 4 0 0 s.txt"}})), "");
  EXPECT_EQ(settings.phiabandon_values, (std::vector<double>{1, 2}));
}

// Opposite switches are a contradiction for jcosave and parsaverun, but jcosaveitn with
// nojcosaveitn is accepted. The fourth number may be left out before a switch; two numbers are too
// few.
TEST_F(ControlDataTest, Line10Switches) {
  expect_cases({
      {{{10, "1 1 1 0 jcosave noverboserec rrfsave"}}, ""},
      {{{10, "1 1 1 0 jcosaveitn nojcosaveitn"}}, ""},
      {{{10, "1 1 1 jcosave nojcosave"}},
       "Contradictory entries on line 10 of VORN control file case.vrn."},
      {{{10, "1 1 1 parsaverun noparsaverun"}},
       "Contradictory entries on line 10 of VORN control file case.vrn."},
      // A switch as the first word is no switch: the words then fail.
      {{{10, "jcosave 1 1 1"}}, illegal(10)},
      {{{10, "1 1"}}, insufficient(10)},
      {{{10, "1 1 1 x"}}, illegal(10)},
  });
  read(control_file({{10, "1 1 1 rrfsave"}}));
  EXPECT_EQ(settings.rrfsave, 1);
  // A switch must match as a whole word, so one extra character makes the read fail.
  read(control_file({{10, "1 1 1 rrfsave1"}}));
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace qj
