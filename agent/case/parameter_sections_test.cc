/*
 * Reads whole control files and compares either the filled tables or the exact message for the
 * parameter groups and parameter data. Each test opens a temporary folder before its first read,
 * because read_text writes case.vrn into the current folder. The message tests hand
 * expect_messages a base file and a list of single replacements, and each variant is built from
 * the unchanged base. Line numbers in the expected messages count the lines of RICH_FILE or
 * MINIMAL_FILE, so a line added to either shifts them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/case/section_testing.h"

namespace qj {
namespace {

using test_support::expect_messages;
using test_support::FragmentCase;
using test_support::MINIMAL_FILE;
using test_support::read_text;
using test_support::replaced;
using test_support::RICH_FILE;
using test_support::TempFolder;

// Reads RICH_FILE unchanged, so it also shows that the variants in the other tests start from a
// file that gives no message.
TEST(ParameterSectionsTest, FillsGroupParameterAndEquationTables) {
  TempFolder folder(TempFolder::make_current);
  const auto result = read_text(RICH_FILE);
  // The message comes before the status so that a failed read shows its text, and the test stops
  // here instead of comparing half-filled tables.
  ASSERT_EQ(result.message, "");
  ASSERT_EQ(result.status, 0);
  const CaseDef& c = result.case_def;

  // The order of this table gives the 1-based group numbers that par_group holds below.
  EXPECT_EQ(c.pargrp_name, (std::vector<std::string>{"g1", "g2", "g3"}));
  EXPECT_EQ(c.pargrp_increment_type, (std::vector<int>{1, 2, 3}));
  // An absolute increment has no lower limit, whatever the line says.
  EXPECT_EQ(c.pargrp_increment_lower, (std::vector<double>{0.0, 0.0, 0.001}));
  // switch gives 1, always_3 gives 3 and switch_5 gives 4, so the code is not simply the digit in
  // the word.
  EXPECT_EQ(c.pargrp_forcen, (std::vector<int>{1, 3, 4}));
  // The codes come from parabolic, best_fit and minvar, in that order.
  EXPECT_EQ(c.pargrp_dermthd, (std::vector<int>{1, 2, 4}));
  // Only g2 has a threshold above zero. g1 stops after seven words and gets zeros. g3 ends in "0 5
  // zeros", and its threshold of 0 makes the rest of the line void: the 5 does not reach the
  // difference table and the misspelt action is not refused.
  EXPECT_EQ(c.pargrp_splitthresh, (std::vector<double>{0.0, 0.5, 0.0}));
  EXPECT_EQ(c.pargrp_split_difference, (std::vector<double>{0.0, 0.1, 0.0}));
  EXPECT_EQ(c.pargrp_split_action, (std::vector<int>{0, 1, 0}));

  // Ordinary parameters in file order, then file, then secondary ones.
  EXPECT_EQ(c.npar_total, 6);
  EXPECT_EQ(c.par_name, (std::vector<std::string>{"p1", "p2", "p3", "p4", "fp1", "s1"}));
  // The two closing zeros belong to fp1 and s1, which have no value in the control file. The
  // tables from par_transform to par_dercom hold the four ordinary parameters only.
  EXPECT_EQ(c.par_value, (std::vector<double>{1.0, 1.0, 1.0, 20.0, 0.0, 0.0}));
  // none gives 0, log gives 1, tied gives -1 and fixed gives -1000000, so the two kinds that are
  // not adjustable are negative.
  EXPECT_EQ(c.par_transform, (std::vector<int>{0, 1, -1, -1000000}));
  // relative gives 0 and factor gives 1, while absolute(3) is kept as its index negated, -3, which
  // refers to the absparmax(3) entry of the control data.
  EXPECT_EQ(c.par_change_limit, (std::vector<int>{0, 1, -3, 0}));
  EXPECT_EQ(c.par_lower, (std::vector<double>{-10.0, 1.0e-5, -10.0, -10.0}));
  EXPECT_EQ(c.par_upper, (std::vector<double>{10.0, 1.0e5, 10.0, 10.0}));
  // 0 stands for the group "none", which p3 and p4 may use because one is tied and the other
  // fixed.
  EXPECT_EQ(c.par_group, (std::vector<int>{1, 2, 0, 0}));
  EXPECT_EQ(c.par_scale, (std::vector<double>{1.0, 1.0, 1.0, -2.0}));
  EXPECT_EQ(c.par_offset, (std::vector<double>{0.0, 0.0, 0.0, 5.0}));
  // Only p2 has a tenth word on its line; the other three fall back to 1.
  EXPECT_EQ(c.par_dercom, (std::vector<int>{1, 2, 1, 1}));
  EXPECT_EQ(c.npar_adj, 2);
  EXPECT_EQ(c.nobs_total, 4);

  EXPECT_EQ(c.equation_text, "2*p1 + sin(p2)p1 - 1");
  // Equation k covers the characters from entry k-1 up to entry k. "2*p1 + sin(p2)" has 14
  // characters and "p1 - 1" adds 6, which gives 14 and 20. The texts have no separator, so these
  // ends are the only way to part them.
  EXPECT_EQ(c.equation_end, (std::vector<int>{0, 14, 20}));
  // Both equations assign s1, the first secondary parameter, so both entries are 1. NPARSEC counts
  // different names and NEQUATION counts equations, which is why they are 1 and 2 in this file.
  EXPECT_EQ(c.equation_parameter, (std::vector<int>{1, 1}));
}

// Spoils one word of a group line at a time, from left to right, and uses lines with two faults to
// pin which check comes first.
TEST(ParameterSectionsTest, GroupLineMessages) {
  TempFolder folder(TempFolder::make_current);
  const std::string g1 = "g1 relative 0.01 0.0 switch 2.0 parabolic\n";
  // g3 serves the threshold case because switch_5 and minvar already agree, which leaves the
  // raised threshold as the only fault. That case also writes zero for zeros, since the action
  // word counts once the threshold is above zero.
  const std::string g3 = "g3 rel_to_max 0.02 0.001 switch_5 1.5 minvar 0 5 zeros\n";
  const std::string illegal = "Illegal entry on line 12 of file case.vrn. Check with TALVIK.";
  // Eight or nine words give this message. Words after the tenth are ignored, so the line ending
  // in "extra words" reads without a message.
  const std::string entries =
      "Each line in the \"parameter groups\" section of a VORN control file must have either 7 "
      "or 10 entries.";
  // With a split given, the threshold must not be negative and the difference must be above zero:
  // "-1 0.1" and "0.5 0" are both refused.
  expect_messages(
      RICH_FILE,
      {
          {g1, "g1 relative 0.01 0.0 switch 2.0\n",
           "Insufficient entries on line 12 of file case.vrn."},
          // The name is looked at before the other words.
          {g1, "NONE relativ 0.01 0.0 switch 2.0 parabolic\n",
           "Parameter group \"none\" is reserved for some fixed and tied parameters. No "
           "information must be provided for this group in the \"parameter groups\" section of "
           "the VORN control file."},
          {g1, "g1 relativ 0.01 0.0 switch 2.0 minvar\n", illegal},
          {g1, "g1 relative 1.2.3 0.0 switch 2.0 parabolic\n", illegal},
          {g1, "g1 relative 0.01 low switch 2.0 parabolic\n", illegal},
          {g1, "g1 relative 0.01 0.0 always_4 2.0 parabolic\n", illegal},
          {g1, "g1 relative 0.01 0.0 switch x parabolic\n", illegal},
          {g1, "g1 relative 0.01 0.0 switch 2.0 parabola\n", illegal},
          {g1, "g1 relative 0.01 0.0 switch 2.0 minvar\n",
           "If FORCEN is supplied as \"always_2\", \"always_3\" or \"switch\", then DERMTHD must "
           "be "
           "\"best_fit\" \"outside_pts\" or \"parabolic\" in \"parameter groups\" section of VORN "
           "control file at line 12."},
          {g1, "g1 relative 0.01 0.0 always_5 2.0 outside_pts\n",
           "If FORCEN is suplied as \"switch_5\" or \"always_5\" than DERMTHD must be \"minvar\" "
           "or "
           "\"maxprec\" in \"parameter groups\" section of VORN control file at line 12."},
          {g1, "g1 relative 0.01 0.0 switch 2.0 parabolic 0.5\n", entries},
          // The pairing is checked before the count of entries.
          {g1, "g1 relative 0.01 0.0 switch 2.0 minvar 0.5\n",
           "If FORCEN is supplied as \"always_2\", \"always_3\" or \"switch\", then DERMTHD must "
           "be \"best_fit\" \"outside_pts\" or \"parabolic\" in \"parameter groups\" section of "
           "VORN control file at line 12."},
          {g1, "g1 relative 0.01 0.0 switch 2.0 parabolic 0.5 0.1\n", entries},
          {g1, "g1 relative 0.01 0.0 switch 2.0 parabolic -1 0.1 zero\n", illegal},
          {g1, "g1 relative 0.01 0.0 switch 2.0 parabolic 0.5 0 zero\n", illegal},
          {g1, "g1 relative 0.01 0.0 switch 2.0 parabolic 0.5 x zero\n", illegal},
          {g1, "g1 relative 0.01 0.0 switch 2.0 parabolic 0.5 0.1 zeros\n", illegal},
          {g1, "g1 relative 0.01 0.0 switch 2.0 parabolic 0.5 0.1 zero extra words\n", ""},
          {g1, "g1 relative 0.01 0.0 switch 2.0 parabolic 0.5 0.1 previous\n", ""},
          {g3, "g3 rel_to_max 0.02 0.001 switch_5 1.5 minvar 0.5 5 zero\n",
           "If SPLITTHRESH is set greater than zero in the \"parameter groups\" section of a VORN "
           "control file, FORCEN for same group must not be set to \"switch_5\" or \"always_5\". "
           "Error at line 14."},
      });
}

// A change index passes several checks in turn. It must be readable, then in range, then have a
// value, and only then is the log transform looked at. With just absparmax(3) given, x fails the
// first check, 11 and an empty index fail the second, and 10 fails the third. On P2, absolute(10)
// therefore reports the missing value, while absolute(3) gets as far as the log message.
TEST(ParameterSectionsTest, ParameterLineMessages) {
  TempFolder folder(TempFolder::make_current);
  const std::string p1 = "p1 none relative 1.0 -10.0 10.0 g1 1.0 0.0\n";
  // P2 is the log-transformed parameter and the only one with a DERCOM word, so the cases for both
  // use it. A log transform needs a value and a lower bound above zero.
  const std::string p2 = "P2 LOG FACTOR 1.0 1.0E-5 1.0E5 G2 1.0 0.0 2\n";
  const std::string illegal = "Illegal entry on line 16 of file case.vrn. Check with TALVIK.";
  const std::string illegal_p2 = "Illegal entry on line 18 of file case.vrn. Check with TALVIK.";
  // RICH_FILE has two model commands, so DERCOM may be 1 or 2, and the cases with 0 and 3 lie just
  // outside. Equal bounds count as unordered, as p1 with 10.0 and 10.0 shows.
  expect_messages(
      RICH_FILE,
      {
          {p1, "p1\n", "Insufficient entries on line 16 of file case.vrn."},
          {p1, "p1 none relative 1.0 -10.0 10.0 g1 1.0\n",
           "Insufficient entries on line 16 of file case.vrn."},
          {p1, "p1 nonx relativ 1.0 -10.0 10.0 g1 1.0 0.0\n", illegal},
          {p1, "p1 none relativ 1.0 -10.0 10.0 g1 1.0 0.0\n", illegal},
          {p1, "p1 none absolute(3 1.0 -10.0 10.0 g1 1.0 0.0\n", illegal},
          {p1, "p1 none absolute3) 1.0 -10.0 10.0 g1 1.0 0.0\n", illegal},
          {p1, "p1 none absolute(x) 1.0 -10.0 10.0 g1 1.0 0.0\n",
           "Cannot read absolute change index at line 16 of file case.vrn."},
          {p1, "p1 none absolute(11) 1.0 -10.0 10.0 g1 1.0 0.0\n",
           "Absolute change index out of range at line 16 of file case.vrn."},
          {p1, "p1 none absolute() 1.0 -10.0 10.0 g1 1.0 0.0\n",
           "Absolute change index out of range at line 16 of file case.vrn."},
          {p1, "p1 none absolute(10) 1.0 -10.0 10.0 g1 1.0 0.0\n",
           "Absolute change index (10) not assigned a value, yet referenced at line 16 of file "
           "case.vrn."},
          {p2, "P2 LOG ABSOLUTE(3) 1.0 1.0E-5 1.0E5 G2 1.0 0.0 2\n",
           "Absolute change limit must not be assigned to log-transformed parameter at line 18 of "
           "file case.vrn."},
          {p1, "p1 none relative x -10.0 10.0 g1 1.0 0.0\n", illegal},
          {p1, "p1 none relative 1.0 x 10.0 g1 1.0 0.0\n", illegal},
          {p1, "p1 none relative 1.0 -10.0 x g1 1.0 0.0\n", illegal},
          // Only adjustable parameters need ordered bounds; the value is not compared.
          {p1, "p1 none relative 1.0 10.0 10.0 g1 1.0 0.0\n", illegal},
          {p1, "p1 none relative 99.0 -10.0 10.0 g1 1.0 0.0\n", ""},
          {"p4 fixed relative 20.0 -10.0 10.0", "p4 fixed relative 20.0 10.0 -10.0", ""},
          {p2, "P2 LOG FACTOR 0.0 1.0E-5 1.0E5 G2 1.0 0.0 2\n", illegal_p2},
          {p2, "P2 LOG FACTOR 1.0 0.0 1.0E5 G2 1.0 0.0 2\n", illegal_p2},
          {p1, "p1 none relative 1.0 -10.0 10.0 none 1.0 0.0\n",
           "Only fixed and tied parameters can be assigned to the parameter group \"none\"; error "
           "at line 16 of file case.vrn."},
          {p1, "p1 none relative 1.0 -10.0 10.0 g9 1.0 0.0\n",
           "Unknown parameter group \"g9\" at line 16 of file case.vrn."},
          {p1, "p1 none relative 1.0 -10.0 10.0 g1 x 0.0\n", illegal},
          {p1, "p1 none relative 1.0 -10.0 10.0 g1 0.0 0.0\n",
           "Parameter assigned a scale of zero at line 16 of file case.vrn."},
          {p1, "p1 none relative 1.0 -10.0 10.0 g1 1.0 x\n", illegal},
          {p2, "P2 LOG FACTOR 1.0 1.0E-5 1.0E5 G2 1.0 0.0 x\n", illegal_p2},
          {p2, "P2 LOG FACTOR 1.0 1.0E-5 1.0E5 G2 1.0 0.0 3\n",
           "Value of DERCOM out of range at line 18 of VORN control file case.vrn."},
          {p2, "P2 LOG FACTOR 1.0 1.0E-5 1.0E5 G2 1.0 0.0 0\n",
           "Value of DERCOM out of range at line 18 of VORN control file case.vrn."},
          {p2, "P2 LOG FACTOR 1.0 1.0E-5 1.0E5 G2 1.0 0.0 2 more words\n", ""},
          // The words are checked in their order, each check before the next word.
          {p1, "p1 none absolute(11) x -10.0 10.0 none 0.0 0.0\n",
           "Absolute change index out of range at line 16 of file case.vrn."},
          {p2, "P2 LOG ABSOLUTE(10) 1.0 1.0E-5 1.0E5 G2 1.0 0.0 2\n",
           "Absolute change index (10) not assigned a value, yet referenced at line 18 of file "
           "case.vrn."},
          {p1, "p1 none relative 1.0 -10.0 10.0 g9 0.0 0.0 x\n",
           "Unknown parameter group \"g9\" at line 16 of file case.vrn."},
          {p1, "p1 none relative 1.0 -10.0 10.0 g1 0.0 x x\n",
           "Parameter assigned a scale of zero at line 16 of file case.vrn."},
      });
}

TEST(ParameterSectionsTest, EquationFileAndTiedLineMessages) {
  TempFolder folder(TempFolder::make_current);
  expect_messages(
      RICH_FILE,
      {
          {"s1 = 2*p1", "= 2*p1", "Improper equation syntax at line 17 of file case.vrn."},
          {"p3 p1\n", "=p3\n", "Improper equation syntax at line 23 of file case.vrn."},
          {"s1 = 2*p1 + sin(p2)", "s1 = 2*p1 + sine(p2)",
           "[Line 17 of VORN control file] Error in equation: illegal function name  \"sine\"."},
          {"s1 = p1 - 1", "s1 = p1 -",
           "[Line 22 of VORN control file] Error in equation: illegal equation syntax."},
          {"s1 = p1 - 1", "s2 = p1 - 1",
           "Number of secondary parameters exceeds NPARSEC in file case.vrn."},
          {"p3 p1\n", "p3 p1\ns1 = 3\n",
           "Number of equations exceeds NEQUATIONS in file case.vrn."},
          {"p3 p1\n", "fp2 file_parameter\n",
           "Number of file-parameters exceeds NPARFILE in file case.vrn."},
          {"p3 p1\n", "p3\n", "Insufficient entries on line 23 of file case.vrn."},
          {"p3 p1\n", "p9 p1\n", "Unrecognised parameter \"p9\" at line 23 of file case.vrn."},
          {"p3 p1\n", "p1 p2\n",
           "Parameter \"p1\" is not a tied parameter at line 23 of file case.vrn."},
          {"p3 p1\n", "p4 p1\n",
           "Parameter \"p4\" is not a tied parameter at line 23 of file case.vrn."},
          // The tied parameter is judged before its parent is looked up.
          {"p3 p1\n", "p1 p9\n",
           "Parameter \"p1\" is not a tied parameter at line 23 of file case.vrn."},
          {"p3 p1\n", "p3 p9\n", "Unrecognised parameter \"p9\" at line 23 of file case.vrn."},
          {"p3 p1\n", "p3 p3\n", "Parameter cannot be tied to itself at line 23 of file case.vrn."},
          {"p3 p1\n", "p3 p4\n",
           "Parameter is tied to fixed or tied parameter at line 23 of file case.vrn."},
          // The last tied line wins.
          {"p3 p1\n", "p3 p1\nP3 P2 extra\n", ""},
          {"p3 p1\n", "",
           "Tied parameter \"p3\" has not been assigned a parent parameter in \"parameter data\" "
           "section of VORN control file."},
          // Of two parameters left untied, the first in the table is named.
          {"p4 fixed relative 20.0 -10.0 10.0 none -2.0 5.0\ns1 = p1 - 1\np3 p1\n",
           "p4 tied relative 20.0 -10.0 10.0 none -2.0 5.0\ns1 = p1 - 1\n",
           "Tied parameter \"p3\" has not been assigned a parent parameter in \"parameter data\" "
           "section of VORN control file."},
          // The store holds 300 characters per equation, the texts back to back
          // (14 are taken by the first equation here).
          {"s1 = p1 - 1", "s1 = " + std::string(586, 'p'), ""},
          {"s1 = p1 - 1", "s1 = " + std::string(587, 'p'),
           "Equations texts are too long in \"parameter data\" section of VORN control file."},
          // The store is checked before the name is counted.
          {"s1 = p1 - 1", "s2 = " + std::string(587, 'p'),
           "Equations texts are too long in \"parameter data\" section of VORN control file."},
          {"s1 = p1 - 1\n", "",
           "Insufficient equations found in \"parameter data\" section of file "
           "case.vrn."},
          {"nparsec=1", "nparsec=2",
           "Insufficient secondary parameters found in \"parameter data\" section of file "
           "case.vrn."},
          {"* parameter groups\n", "* svd assist\nbase.vrn\nbase.jcb\n* parameter groups\n",
           "Secondary parameters cannot be used if VORN_QJ is undertaking SVD-assisted inversion."},
          {"fp1 file_parameter\n", "",
           "Insufficient file-parameters found in \"parameter data\" section of file case.vrn."},
          // Any later line must be one of the three kinds while a tie is pending.
          {"p3 p1\n", "p3 p1 \n# remark\n\n", ""},
          {"* observation groups\n", "", "Insufficient entries on line 24 of file case.vrn."},
      });
}

// After the last ordinary parameter the reader judges further lines only if the file has tied
// parameters, or an equation or file parameter is still to come. Otherwise it skips ahead to the
// next section header, so stray lines do no harm.
TEST(ParameterSectionsTest, LinesAfterTheParameterDataAreReadOnlyWhenSomethingIsMissing) {
  TempFolder folder(TempFolder::make_current);
  // This is the second of two parameters, and MINIMAL_FILE declares no equations or file
  // parameters and has no ties, so nothing is outstanding after it.
  const std::string p2 = "p2 fixed relative 1.0 -10.0 10.0 none 1.0 0.0\n";
  expect_messages(
      MINIMAL_FILE,
      {
          {p2, p2 + "not = read\nnor this\n", ""},
          {"p1 none relative 1.0 -10.0 10.0 g1", "p1 fixed relative 1.0 -10.0 10.0 none",
           "There are no adjustable parameters in file case.vrn."},
          {"* observation groups\n", "",
           "Cannot find \"observation groups\" section header in VORN control file case.vrn."},
      });
  // Without ties, the lines after the last ordinary one are still read while
  // an equation or a file parameter is missing.
  const std::string tail =
      "fp1 file_parameter\n"
      "p3 tied absolute(3) 1.0 -10.0 10.0 none 1.0 0.0\n"
      "p4 fixed relative 20.0 -10.0 10.0 none -2.0 5.0\n"
      "s1 = p1 - 1\n"
      "p3 p1\n";
  // p3 turns from tied to none and moves to g1, because an adjustable parameter may not use the
  // group "none". Left tied, it would keep the reader going by itself and hide what these cases
  // test.
  const std::string p3 = "p3 none absolute(3) 1.0 -10.0 10.0 g1 1.0 0.0\n";
  const std::string p4 = "p4 fixed relative 20.0 -10.0 10.0 none -2.0 5.0\n";
  // The first variant leaves the file parameter until after p4, the second leaves the second
  // equation. If the reader stopped at p4, either would end in an "Insufficient" message.
  expect_messages(RICH_FILE, {
                                 {tail, "s1 = p1 - 1\n" + p3 + p4 + "fp1 file_parameter\n", ""},
                                 {tail, "fp1 file_parameter\n" + p3 + p4 + "s1 = p1 - 1\n", ""},
                             });
}

// Stored names keep 12 characters, so group_name_long becomes group_name_l. The word that is
// looked up is not cut, and so it does not match its own shortened entry.
TEST(ParameterSectionsTest, NamesLongerThanTheirFieldAreCut) {
  TempFolder folder(TempFolder::make_current);
  // The full name given elsewhere then names nothing.
  auto result =
      read_text(replaced(replaced(MINIMAL_FILE, "g1 relative", "group_name_long relative"),
                         "10.0 g1 1.0", "10.0 group_name_long 1.0"));
  EXPECT_EQ(result.message,
            "Unknown parameter group \"group_name_long\" at line 14 of file "
            "case.vrn.");
  EXPECT_EQ(result.case_def.pargrp_name, (std::vector<std::string>{"group_name_l"}));

  result = read_text(replaced(replaced(RICH_FILE, "p1 none", "parameter_long_name none"), "p3 p1\n",
                              "p3 parameter_long_name\n"));
  EXPECT_EQ(result.message,
            "Unrecognised parameter \"parameter_long_name\" at line 23 of file case.vrn.");
  EXPECT_EQ(result.case_def.par_name[0], "parameter_lo");

  result = read_text(replaced(RICH_FILE, "p3 p1\n", "p3 parameter_lo\n"));
  EXPECT_EQ(result.message,
            "Unrecognised parameter \"parameter_lo\" at line 23 of file "
            "case.vrn.");
}

TEST(ParameterSectionsTest, GroupNamesMayRepeatAndTheFirstIsFound) {
  TempFolder folder(TempFolder::make_current);
  // The group line and the group word of P2 must change together; with the first change alone, G2
  // would be unknown.
  const auto result =
      read_text(replaced(replaced(RICH_FILE, "g2 absolute", "g1 absolute"), "G2 1.0", "G1 1.0"));
  ASSERT_EQ(result.message, "");
  // The table holds g1 twice, at 1 and 2, and P2 must get 1. A find_name_in_list search that began
  // at hint 2 would stop at the second entry instead.
  EXPECT_EQ(result.case_def.par_group, (std::vector<int>{1, 1, 0, 0}));
}

// Each number fits in 32 bits, where the largest value is 2147483647, so it reads correctly and
// the failure comes from the size it asks for. That failure has to arrive as a message with status
// 1 and closed units, not as an exception.
TEST(ParameterSectionsTest, CountsTooLargeForMemoryGiveTheAllocationMessage) {
  TempFolder folder(TempFolder::make_current);
  const std::string message = "Cannot allocate sufficient memory to continue execution.";
  // In order these are the parameters, observations, parameter groups, prior information and
  // observation groups.
  const std::string counts = "2 2 1 0 1\n";
  // Some sizes are too large only once combined. 2000000000 observations and as much prior
  // information make 4000000000, and 1000000000 equations at 300 characters each need 300000000000
  // characters.
  expect_messages(MINIMAL_FILE,
                  {
                      {counts, "2 2 2000000000 0 1\n", message},
                      {counts, "2 2000000000 1 0 1\n", message},
                      // Observations and prior information together overflow 32 bits.
                      {counts, "2 2000000000 1 2000000000 1\n", message},
                      {counts, "2 2 1 0 2000000000\n", message},
                      {counts, "2 2 1 0 1 nparsec=1 nequation=1000000000\n", message},
                      {counts,
                       "2 2 1 0 1 nparsec=2000000000 nequation=2000000000 nparfile=2000000000 "
                       "fileparfile=fp.dat\n",
                       message},
                      {"1 1 double point\n", "2000000000 1 double point\n", message},
                      {"1 1 double point\n", "1 1 double point 2000000000 0 0\n", message},
                  });
}

}  // namespace
}  // namespace qj
