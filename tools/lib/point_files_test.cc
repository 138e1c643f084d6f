/*
 * Checks the readers of point files and IID files against small files written on the spot,
 * comparing the values, the exact message text and the console output. The fixture moves into a
 * temporary folder, where open writes a file and opens it. A StringConsole takes the place of the
 * user, fed with answers and gathering what is printed. The fault tables use a new console for
 * each case and end with close_files, because a failed read leaves its unit open. For IID files,
 * start reads the header before any realization is taken.
 */
#include "tools/lib/point_files.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/lib/tool_fixture_testing.h"

namespace tools {
namespace {

using test_support::binary_iid;
using test_support::StringConsole;
using test_support::TempDir;

// The readers run in a temporary folder, so messages name the files as given.
class PointFiles : public ::testing::Test {
 protected:
  TempDir dir;
  // Taken while the fixture is built, before SetUp changes the folder, so that TearDown can go
  // back.
  std::filesystem::path previous = std::filesystem::current_path();
  void SetUp() override { std::filesystem::current_path(dir.work()); }
  // TearDown runs before the members are destroyed, so the temporary folder is no longer the
  // current one when dir goes.
  void TearDown() override { std::filesystem::current_path(previous); }

  // The expectation records a failed open but does not stop the test, so unit 0 can still reach
  // the caller.
  int open(StringConsole& sc, const std::string& name, const std::string& content) {
    dir.write(name, content);
    const int unit = open_unit(sc.con, name, OpenMode::read);
    EXPECT_NE(unit, 0);
    return unit;
  }
};

const std::string SOURCE_HEADER = "x y z volume\n";
const std::string TARGET_HEADER = "x y z mean var a_hmax a_hmin a_vert bearing dip rake\n";

TEST_F(PointFiles, SourceFileReadAndReported) {
  StringConsole sc("");
  // The header keys sit inside longer words, parted by comma, tab and blank. The blank lines must
  // add no point, the words after the fourth value must be ignored, and 1.0E-20 must pass as a
  // volume above zero.
  const int unit = open(sc, "src.dat",
                        "easting_x,northing_y\televation_z cellvolume\n"
                        "1 2 3 4\n\n  \n5,6,7,1.0E-20 extra words\n");
  SourcePoints p;
  ASSERT_TRUE(read_source_points(sc.con, unit, "src.dat", p));
  EXPECT_EQ(p.x, (std::vector<double>{1, 5}));
  EXPECT_EQ(p.y, (std::vector<double>{2, 6}));
  EXPECT_EQ(p.z, (std::vector<double>{3, 7}));
  EXPECT_EQ(p.volume, (std::vector<double>{4, 1.0e-20}));
  EXPECT_EQ(sc.output(), " - data for 2 points read from file src.dat.\n\n");
  // A successful read closes the unit, after which it has no file.
  EXPECT_EQ(unit_file(sc.con, unit), nullptr);
}

TEST_F(PointFiles, SourceFileFaults) {
  struct Case {
    const char* content;
    const char* message;
  } cases[] = {
      {"", " Error encountered in reading line 1 of file src.dat."},
      {"\n1 2 3 4\n", " Header on first line of file src.dat expected to be \"x, y, z, volume\"."},
      {"x y z\n1 2 3 4\n",
       " Header on first line of file src.dat expected to be \"x, y, z, volume\"."},
      {"x y z mass\n1 2 3 4\n",
       " Header on first line of file src.dat expected to be \"x, y, z, volume\"."},
      {"X Y Z Volume\n\n   \n", " File src.dat appears to be empty."},
      {"X Y Z Volume\n1 2 3 4\n\n\n1 2 3\n", " Insufficient items on line 5 of file src.dat."},
      {"x y z vol\n1 2 3 4\n1 2 q 4\n", " Error encountered in reading line 3 of file src.dat."},
      {"x y z vol\n1 2 3 nan\n", " Error encountered in reading line 2 of file src.dat."},
      {"x y z vol\n1 2 3 4\n\n1 2 3 0\n",
       " Zero or negative volume supplied at line 4 of file src.dat."},
      {"x y z vol\n1 2 3 -1 x\n", " Zero or negative volume supplied at line 2 of file src.dat."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // A new console for each case keeps a message left by one case from satisfying the next.
    StringConsole sc("");
    SourcePoints p;
    EXPECT_FALSE(read_source_points(sc.con, open(sc, "src.dat", c.content), "src.dat", p));
    EXPECT_EQ(sc.con.defn.message_text, c.message);
    // The reader only stores its message; nothing may be printed yet.
    EXPECT_EQ(sc.output(), "");
    close_files(sc.con);
  }
}

TEST_F(PointFiles, TargetFileChecksAndBearings) {
  StringConsole sc("");
  // The angles sit on the ends of their ranges, which must be accepted. The header has "m" in the
  // column without a key and "sill", which matches through "si".
  const int unit = open(sc, "tgt.dat",
                        "x y z m sill hmax hmin vert bear dip rake\n"
                        "0 0 0 1 1 1 1 1 30 180 -90\n"
                        "0 0 0 1 1 1 1 1 -90 -180 90\n"
                        "0 0 0 1 1 1 1 1 360 0 0\n"
                        "0 0 0 1 1 1 1 1 -360 0 0\n");
  TargetPoints p;
  ASSERT_TRUE(read_target_points(sc.con, unit, "tgt.dat", p));
  // Each bearing is 90 minus the one read: 30 gives 60, -90 gives 180, 360 gives -270 and -360
  // gives 450.
  EXPECT_EQ(p.bearing, (std::vector<double>{60, 180, -270, 450}));
  EXPECT_EQ(p.dip, (std::vector<double>{180, -180, 0, 0}));
  EXPECT_EQ(sc.output(), " - data for 4 points read from file tgt.dat.\n\n");

  const std::string header_message =
      " Header on first line of file tgt.dat expected to be \"x, y, z, mean, var, a_hmax, "
      "a_hmin, a_vert, bearing, dip, rake\".";
  // An empty message marks a case that must be read without fault. "std" holds neither "si" nor
  // "va", so that header fails. Where a line has several bad values the leftmost is reported:
  // a_hmax 0 before bearing 400, and dip 180.01 before rake -91. The variance of -5 draws no
  // message, as that column has no check.
  struct Case {
    std::string content;
    std::string message;
  } cases[] = {
      {"x y z anything variance a_hmax a_hmin a_vert bearing dip rake\n1 2 3 4 5 6 7 8 9 10 11\n",
       ""},
      {"x y z mean std a_hmax a_hmin a_vert bearing dip rake\n1 2 3 4 5 6 7 8 9 10 11\n",
       header_message},
      {"x y z mean var a_hmax a_hmin a_vert bearing dip\n1 2 3 4 5 6 7 8 9 10 11\n",
       header_message},
      {TARGET_HEADER + "1 2 3 4 5 6 7 8 9 10\n", " Insufficient items on line 2 of file tgt.dat."},
      {TARGET_HEADER + "1 2 3 4 -5 0 7 8 400 10 11\n",
       " A_hmax must be greater than zero at line 2 of file tgt.dat."},
      {TARGET_HEADER + "1 2 3 4 5 6 -7 8 9 10 11\n",
       " A_hmin must be greater than zero at line 2 of file tgt.dat."},
      {TARGET_HEADER + "\n1 2 3 4 5 6 7 0 9 10 11\n",
       " A_vert must be greater than zero at line 3 of file tgt.dat."},
      {TARGET_HEADER + "1 2 3 4 5 6 7 8 360.5 190 11\n",
       " Bearing must not be less than -360 degrees or greater than 360 degrees at line 2 of "
       "file tgt.dat."},
      {TARGET_HEADER + "1 2 3 4 5 6 7 8 9 180.01 -91\n",
       " Dip must not be less than -180 degrees nor greater than 180 degrees at line 2 of file "
       "tgt.dat."},
      {TARGET_HEADER + "1 2 3 4 5 6 7 8 9 10 -90.01\n",
       " Rake must not be less than -90 degrees nor greater than 90 degrees at line 2 of file "
       "tgt.dat."},
      {TARGET_HEADER + "1 2 3 4 5 6 7 8 9 10 x\n",
       " Error encountered in reading line 2 of file tgt.dat."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    StringConsole one("");
    TargetPoints q;
    const bool ok = read_target_points(one.con, open(one, "tgt.dat", c.content), "tgt.dat", q);
    EXPECT_EQ(ok, c.message.empty());
    if (!ok) {
      EXPECT_EQ(one.con.defn.message_text, c.message);
    }
    close_files(one.con);
  }
}

TEST_F(PointFiles, ConditioningFile) {
  StringConsole sc("");
  ConditioningPoints p;
  // Conditioning values have no range check, so -4 is kept.
  ASSERT_TRUE(
      read_conditioning_points(sc.con, open(sc, "c.dat", "X,Y,Z,Value\n1 2 3 -4\n"), "c.dat", p));
  EXPECT_EQ(p.value, (std::vector<double>{-4}));
  StringConsole bad("");
  // "v" alone does not contain the key "val", so the header is refused.
  EXPECT_FALSE(
      read_conditioning_points(bad.con, open(bad, "c.dat", "x y z v\n1 2 3 4\n"), "c.dat", p));
  EXPECT_EQ(bad.con.defn.message_text,
            " Header on first line of file c.dat expected to be \"x, y, z, value\".");
  close_files(bad.con);
}

TEST_F(PointFiles, InputFileQuestion) {
  // The content does not matter here, since the question only opens the file.
  dir.write("my file.dat", "x");
  // Each "? " in a transcript is one time of asking. The last case asks four times: the empty
  // quotes and the unclosed quote are asked again silently, the missing file with a message, and
  // the closed quote opens.
  struct Case {
    const char* answers;
    bool blank_means_none;
    FileAnswer result;
    const char* name;
    const char* transcript;
  } cases[] = {
      {"\n  'my file.dat'\n", false, FileAnswer::opened, "my file.dat", "? ? "},
      {"\n", true, FileAnswer::none, "", "? "},
      {"E\n", false, FileAnswer::escape, "", "? "},
      {"  e more\n", false, FileAnswer::escape, "", "? "},
      {"~e\n", false, FileAnswer::escape, "", "? "},
      {"''\nmissing.dat\n\"my file.dat\n\"my file.dat\"\n", false, FileAnswer::opened,
       "my file.dat", "? ?  Cannot open file missing.dat. Try again.\n? ? "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    StringConsole sc(c.answers);
    std::string name;
    int unit = 0;
    EXPECT_EQ(ask_input_file(sc.con, "? ", c.blank_means_none, name, unit), c.result);
    // The name stays empty unless a file was opened.
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(sc.output(), c.transcript);
    close_files(sc.con);
  }
}

// Covers a name that is nothing but the ending, an ending followed by another one, and names that
// fall short of it, such as "bin" with its three characters.
TEST(NamesBinaryForm, LastFourCharactersInAnyCase) {
  EXPECT_TRUE(names_binary_form("a.bin"));
  EXPECT_TRUE(names_binary_form("DEV.BIN"));
  EXPECT_TRUE(names_binary_form(".bin"));
  EXPECT_FALSE(names_binary_form("a.bin.txt"));
  EXPECT_FALSE(names_binary_form("bin"));
  EXPECT_FALSE(names_binary_form("a.bi"));
}

class IidFiles : public PointFiles {
 protected:
  // Opens content as name and reads its header for ns source points.
  bool start(StringConsole& sc, IidFile& iid, const std::string& name, const std::string& content,
             std::size_t ns) {
    // The unit, the name and the form must all be set before the header is read, because
    // read_iid_header chooses its branch by binary and names the file in its messages.
    iid.unit = open(sc, name, content);
    iid.name = name;
    iid.binary = names_binary_form(name);
    return read_iid_header(sc.con, iid, ns);
  }
};

TEST_F(IidFiles, RealizationsTakeTheFirstValuesOfTheirOwn) {
  // Two realizations of four points; the run has three source points.
  const std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8};
  // The same numbers as text, with one value to a line, two to a line and a comma between two.
  // Both forms must give the same result, with 4 and 8 left out as the values of the fourth point.
  const std::string text = "  2  4\n1\n2\n3\n4\n5 6\n7, 8\n";
  for (const auto& [name, content] :
       {std::pair<std::string, std::string>{"d.bin", binary_iid(2, 4, values)}, {"d.txt", text}}) {
    SCOPED_TRACE(name);
    StringConsole sc("");
    IidFile iid;
    ASSERT_TRUE(start(sc, iid, name, content, 3));
    EXPECT_EQ(iid.nreal, 2);
    EXPECT_EQ(iid.npoints, 4);
    double got[6];  // two columns interleaved, as the engine lays them out
    ASSERT_TRUE(read_iid_realization(sc.con, iid, 3, got, 2));
    // Starting one place further on with stride 2 fills places 1, 3 and 5, between the values of
    // the first realization. This call must first pass over the 4 left pending, or it would begin
    // with that value instead of 5.
    ASSERT_TRUE(read_iid_realization(sc.con, iid, 3, got + 1, 2));
    EXPECT_EQ(std::vector<double>(got, got + 6), (std::vector<double>{1, 5, 2, 6, 3, 7}));
    close_iid(sc.con, iid);
    EXPECT_EQ(sc.output(), " - file " + name + " read ok.\n");
  }
}

TEST_F(IidFiles, TextRealizationBeginsOnANewLine) {
  StringConsole sc("");
  IidFile iid;
  // The rest of a line is dropped when a realization begins, so neither "ignored" after the counts
  // nor the 99 after the third value is taken for a deviate. Nothing is pending here, as all three
  // points are used.
  ASSERT_TRUE(start(sc, iid, "d.txt", "2 3 ignored\n1 2\n3 99\n4 5 6\n", 3));
  double got[3];
  ASSERT_TRUE(read_iid_realization(sc.con, iid, 3, got, 1));
  ASSERT_TRUE(read_iid_realization(sc.con, iid, 3, got, 1));
  EXPECT_EQ(std::vector<double>(got, got + 3), (std::vector<double>{4, 5, 6}));
  close_files(sc.con);
}

TEST_F(IidFiles, Faults) {
  const std::string header = " Error reading header to file ";
  const std::string points = " The number of source points for which IIDs are provided in file ";
  const std::string points_tail =
      " is less than the number of source points provided to this program.";
  // The first binary content is seven bytes, one short of a header. Files of two points fail
  // against the three asked for. The cases with a good header break only in their second
  // realization: a value missing, a value that is not a number, or a word where a number belongs.
  struct Case {
    std::string name, content;
    bool header_ok;
    std::string message;
  } cases[] = {
      {"d.bin", "1234567", false, header + "d.bin."},
      {"d.txt", "3\n", false, header + "d.txt."},
      {"d.txt", "3 x\n", false, header + "d.txt."},
      {"d.bin", binary_iid(1, 2, {1, 2}), false, points + "d.bin" + points_tail},
      {"d.txt", "1 2\n1 2\n", false, points + "d.txt" + points_tail},
      {"d.bin", binary_iid(2, 3, {1, 2, 3, 4, 5}), true,
       " Error encountered in reading file d.bin."},
      {"d.bin", binary_iid(2, 3, {1, 2, 3, 4, std::nan(""), 6}), true,
       " Error encountered in reading file d.bin."},
      {"d.txt", "2 3\n1 2 3\n4 5\n", true, " Error encountered in reading file d.txt."},
      {"d.txt", "2 3\n1 2 3\n4 five 6\n", true, " Error encountered in reading file d.txt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.message);
    StringConsole sc("");
    IidFile iid;
    ASSERT_EQ(start(sc, iid, c.name, c.content, 3), c.header_ok);
    if (c.header_ok) {
      double got[3];
      // The first realization is whole in each of these cases, so it must succeed and the fault
      // must show up only in the second call.
      ASSERT_TRUE(read_iid_realization(sc.con, iid, 3, got, 1));
      EXPECT_FALSE(read_iid_realization(sc.con, iid, 3, got, 1));
    }
    EXPECT_EQ(sc.con.defn.message_text, c.message);
    close_files(sc.con);
  }
}

}  // namespace
}  // namespace tools
