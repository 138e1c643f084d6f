/*
 * Runs edited case files through read_text and compares the message, or the tables left in the
 * case definition. Each test makes a temporary folder first, since data files are written and
 * opened there by bare name. A case is a stored control file in which replaced swaps a piece of
 * text, so the line numbers in the expected messages depend on the lines of that stored file. The
 * data-file tests also check that the units were closed, both on success and after a failure.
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
using test_support::write_file;

const std::string GROUPS = "obsgp\nregul1\n";

TEST(ObservationSectionsTest, GroupTargetsAndCovarianceFiles) {
  TempFolder folder(TempFolder::make_current);
  // A third group line needs the group count in the control data raised from 2 to 3, or the reader
  // would take just the first two lines as groups.
  const auto result = read_text(replaced(
      replaced(RICH_FILE, GROUPS, "obsgp 25.0 'cov matrix.mat'\nregul1 cov.mat\nother 3e1\n"),
      "4 4 3 0 2", "4 4 3 0 3"));
  ASSERT_EQ(result.message, "");
  const CaseDef& c = result.case_def;
  EXPECT_EQ(c.obsgp_name, (std::vector<std::string>{"obsgp", "regul1", "other"}));
  // regul1 has a file name where a target could stand, so its target stays NOT_GIVEN and the ban
  // on targets for regularisation groups does not apply. For the third group 3e1 is read as 30.
  EXPECT_EQ(c.obsgp_target, (std::vector<double>{25.0, NOT_GIVEN, 30.0}));
  // The first group gets -1 from its third word, the second from a word 2 that is not a number.
  // The third has a number alone and gets 0.
  EXPECT_EQ(c.obsgp_covar, (std::vector<int>{-1, -1, 0}));
  EXPECT_EQ(c.obs_name, (std::vector<std::string>{"o1", "o2", "o3", "o4"}));
  EXPECT_EQ(c.obs_value, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
  // Squared when reading ends.
  EXPECT_EQ(c.obs_weight, (std::vector<double>{1.0, 4.0, 0.25, 1.0}));
  EXPECT_EQ(c.obs_group, (std::vector<int>{1, 1, 2, 2}));
  EXPECT_TRUE(c.obs_stddev.empty());
}

TEST(ObservationSectionsTest, GroupAndObservationMessages) {
  TempFolder folder(TempFolder::make_current);
  // Expected for both orders of the groups, with the target on the first or on the second.
  const std::string all_or_none =
      "A group-specific target measurement objective function must be supplied for all "
      "non-regularisation observation groups or for none of them.";
  expect_messages(
      RICH_FILE,
      {
          {GROUPS, "obsgp 25.0\nregul1\n",
           "Individual target measurement objective functions can only be supplied if there is "
           "more than one non-regularisation observation group."},
          {GROUPS, "obsgp 25.0\nother\n", all_or_none},
          {GROUPS, "obsgp\nother 25.0\n", all_or_none},
          {GROUPS, "obsgp 25.0\nregul1 5.0\n",
           "A group-specific target measurement objective function must not be supplied to a "
           "regularisation group."},
          // A regularisation group is refused before its target's sign is looked at.
          {GROUPS, "obsgp\nregul1 -5.0\n",
           "A group-specific target measurement objective function must not be supplied to a "
           "regularisation group."},
          {GROUPS, "OBSGP -1\nregul1\n",
           "Target measurement objective function for group \"obsgp\" has been supplied as zero or "
           "negative."},
          {GROUPS, ",,\nregul1\n", "Insufficient entries on line 25 of file case.vrn."},
          {"o1 1.0 1.0 obsgp", "o1 1.0 1.0", "Insufficient entries on line 28 of file case.vrn."},
          {"o1 1.0 1.0 obsgp", "o1 x 1.0 obsgp",
           "Illegal entry on line 28 of file case.vrn. Check with TALVIK."},
          {"o1 1.0 1.0 obsgp", "o1 1.0 x obsgp",
           "Illegal entry on line 28 of file case.vrn. Check with TALVIK."},
          {"o1 1.0 1.0 obsgp", "o1 1.0 x nogroup",
           "Illegal entry on line 28 of file case.vrn. Check with TALVIK."},
          {"o1 1.0 1.0 obsgp", "o1 1.0 1.0 nogroup",
           "Unknown observation group \"nogroup\" at line 28 of file case.vrn."},
          {"* observation data", "* observations",
           "Unknown section in VORN control file: \"* observations\""},
          {"* observation data\n", "* model data\n",
           "Cannot find \"observation data\" section in file case.vrn."},
      });
}

TEST(ObservationSectionsTest, TargetNeedsRegularisationMode) {
  TempFolder folder(TempFolder::make_current);
  // In the stored regularisation mode the same group lines would get past this check and fail
  // later, because there is just one target.
  const auto result =
      read_text(replaced(replaced(RICH_FILE, "norestart regularisation", "norestart estimation"),
                         GROUPS, "obsgp 25.0\nregul1\n"));
  EXPECT_EQ(result.message,
            "A group-specific target measurement objective function cannot be supplied to "
            "observation group \"obsgp\" unless VORN is run in \"regularisation\" mode.");
}

TEST(ObservationSectionsTest, NamesLongerThanTheirFieldAreCut) {
  TempFolder folder(TempFolder::make_current);
  // The name is changed in both places. The group table keeps 12 characters, "observation_", while
  // the observation line keeps up to 20, so the 17-character name is not found.
  auto result =
      read_text(replaced(replaced(MINIMAL_FILE, "groups\nobsgp\n", "groups\nobservation_group\n"),
                         "o1 1.0 1.0 obsgp", "o1 1.0 1.0 observation_group"));
  EXPECT_EQ(result.message,
            "Unknown observation group \"observation_group\" at line 19 of file case.vrn.");
  // The case definition holds what was read before the failure, so the cut name can still be
  // checked.
  EXPECT_EQ(result.case_def.obsgp_name, (std::vector<std::string>{"observation_"}));

  // The name has 25 characters, of which 20 are kept; "of_25" is lost without a message.
  result = read_text(replaced(MINIMAL_FILE, "o1 1.0", "an_observation_name_of_25 1.0"));
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(result.case_def.obs_name[0], "an_observation_name_");
}

// The blanking and increment files are looked for once the parameter data
// have been read, before the observation groups.
TEST(ObservationSectionsTest, SimultaneousIncrementFilesAreCheckedAfterTheParameterData) {
  TempFolder folder(TempFolder::make_current);
  const std::string with_section =
      replaced(RICH_FILE, "* parameter groups\n",
               "* simultaneous increments\n1 1\nblanking_file=blank.jcz\nsi_file=incs.sif\n0\n"
               "0.5 0.5 3 1 -3 1\n* parameter groups\n");
  // One case with several errors at once. The steps below remove them one at a time in the order
  // in which the reader meets them, so each new message shows that the earlier checks now pass.
  const std::string bad_group = replaced(with_section, "obsgp\nregul1\n", ",\nregul1\n");
  EXPECT_EQ(read_text(replaced(bad_group, "p3 p1\n", "p3 p3\n")).message,
            "Parameter cannot be tied to itself at line 29 of file case.vrn.");
  EXPECT_EQ(read_text(bad_group).message, "Cannot find blanking file blank.jcz.");
  write_file("blank.jcz", "");
  EXPECT_EQ(read_text(bad_group).message, "Cannot find simultaneous increment file incs.sif.");
  write_file("incs.sif", "");
  EXPECT_EQ(read_text(bad_group).message, "Insufficient entries on line 31 of file case.vrn.");
}

// The inline observations of the minimal file, as a data-file section.
std::string with_data_file(const std::string& header, const std::string& name_line) {
  return replaced(MINIMAL_FILE, "* observation data\no1 1.0 1.0 obsgp\no2 2.0 1.0 obsgp\n",
                  header + "\n" + name_line + "\n");
}

TEST(ObservationSectionsTest, ReadsObservationDataFiles) {
  TempFolder folder(TempFolder::make_current);
  // Capitals in the header and in a group name are accepted, and the remark is skipped. The last
  // line lies beyond the two observations of the case, so it is left unread. The weight -3.0 comes
  // out as 9 because weights are squared.
  write_file("obs.dat", "VOF\n# first\no1 1.0 -3.0 obsgp\no2 2.0 1.0 OBSGP\nnot read\n");
  // Words after the fifth are ignored in the header and in the observations, and a deviation of 0
  // is allowed.
  write_file("my obs.dat",
             "obsnme obsval weight obgnme standard_deviation extra\n"
             "o1 1.0 1.0 obsgp 0.5 extra\n"
             "o2 2.0 1.0 obsgp 0\n");
  auto result = read_text(with_data_file("* observation data file", "obs.dat"));
  ASSERT_EQ(result.message, "");
  EXPECT_EQ(result.case_def.obs_weight, (std::vector<double>{9.0, 1.0}));
  EXPECT_EQ(result.case_def.obs_group, (std::vector<int>{1, 1}));
  EXPECT_TRUE(result.case_def.obs_stddev.empty());
  EXPECT_TRUE(result.units_closed);

  for (const char* line : {"'my obs.dat'", "\"my obs.dat\"  # remark", "my obs.dat"}) {
    result = read_text(with_data_file("* observation data external", line));
    ASSERT_EQ(result.message, "") << line;
    EXPECT_EQ(result.case_def.obs_stddev, (std::vector<double>{0.5, 0.0})) << line;
    EXPECT_TRUE(result.units_closed);
  }
}

TEST(ObservationSectionsTest, DataFileMessagesNameTheDataFile) {
  TempFolder folder(TempFolder::make_current);
  write_file("vof.dat", "vof\n\no1 1.0 x obsgp\no2 2.0 1.0 obsgp\n");
  // Holds one observation where the case has two, so the file ends during reading.
  write_file("short.dat", "# only a remark\nvof\no1 1.0 1.0 obsgp\n");
  write_file("empty.dat", "# only a remark\n");
  write_file("novof.dat", "obs\no1 1.0 1.0 obsgp\no2 2.0 1.0 obsgp\n");
  write_file("order.dat", "obsnme obsval weight standard_deviation obgnme\n");
  write_file("four.dat", "obsnme obsval weight obgnme\n");
  write_file("nodev.dat", "obsnme obsval weight obgnme standard_deviation\no1 1 1 obsgp\n");
  write_file("baddev.dat", "obsnme obsval weight obgnme standard_deviation\no1 1 1 obsgp x\n");
  write_file("negdev.dat", "obsnme obsval weight obgnme standard_deviation\no1 1 1 obsgp -1\n");
  write_file("group.dat", "vof\no1 1.0 1.0 obsgp\no2 2.0 1.0 other\n");
  write_file("good.dat", "vof\no1 1.0 1.0 obsgp\no2 2.0 1.0 obsgp\n");
  const std::string header_message =
      " must contain OBSNME OBSVAL WEIGHT OGBNME STANDARD_DEVIATION headers in that order.";
  struct DataFileCase {
    std::string header;
    std::string name_line;
    std::string message;
  };
  const std::vector<DataFileCase> cases = {
      {"* observation data file", "vof.dat",
       "Illegal entry on line 3 of file vof.dat. Check with TALVIK."},
      {"* observation data file", "short.dat", "Unexpected end encountered to file short.dat."},
      {"* observation data file", "empty.dat", "Unexpected end encountered to file empty.dat."},
      {"* observation data file", "novof.dat",
       "First line of VORN observation data file must be \"vof\"."},
      {"* observation file", "missing.dat", "Cannot open observation data file missing.dat"},
      {"* observation data file", "'my missing.dat'",
       "Cannot open observation data file my missing.dat"},
      {"* observation data file", "\"\"", "Error reading line 19 of VORN control file case.vrn."},
      {"* observation data external", "order.dat", "First line of file order.dat" + header_message},
      {"* observation data external", "four.dat", "First line of file four.dat" + header_message},
      {"* observation data external", "nodev.dat",
       "Cannot read observation standard deviation from line 2 of file nodev.dat."},
      {"* observation data external", "baddev.dat",
       "Cannot read observation standard deviation from line 2 of file baddev.dat."},
      {"* observation data external", "negdev.dat",
       "Negative observation standard deviation supplied at line 2 of file negdev.dat."},
      {"* observation data file", "group.dat",
       "Unknown observation group \"other\" at line 3 of file group.dat."},
  };
  for (const DataFileCase& c : cases) {
    const auto result = read_text(with_data_file(c.header, c.name_line));
    EXPECT_EQ(result.message, c.message) << c.name_line;
    EXPECT_TRUE(result.units_closed) << c.name_line;
  }

  // After the data file, messages name the control file with its own lines.
  const auto result = read_text(
      replaced(with_data_file("* observation data file", "good.dat"), "model.sh", "* model"));
  // The name line is 19 and the changed model line is 21: the count goes on from the control file
  // and not from the three lines of good.dat.
  EXPECT_EQ(result.message, "Illegal entry on line 21 of file case.vrn. Check with TALVIK.");
}

}  // namespace
}  // namespace qj
