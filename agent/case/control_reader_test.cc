/*
 * Checks the reader's line frame, first piece by piece and then through whole files. The plain
 * tests call is_comment_line and read_keyword_value on hand-built data with no file open. The
 * fixture tests mostly write a variant of a valid control file, read it and compare the complete
 * message, where "" stands for success. Each fixture read starts from fresh results, so case_def
 * and status describe the last read only.
 */
#include "agent/case/control_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/case/control_file_testing.h"

namespace qj {
namespace {

using test_support::control_file;
using test_support::ControlFileTest;

TEST(IsCommentLine, LeftAdjustsAndBlanksTrailingRemarks) {
  struct Case {
    std::string line;
    bool comment;
    std::string after;
  };
  // The last field is the line as the call leaves it. Whole comments are only left-adjusted, blank
  // lines become empty, and a cut remark leaves the blank or tab before it in place.
  const Case cases[] = {
      {"", true, ""},
      {"   \t ", true, ""},
      {"# remark", true, "# remark"},
      {"   # remark", true, "# remark"},
      {"++ remark", true, "++ remark"},
      {"  1 2 # remark", false, "1 2 "},
      {"1 2\t# remark", false, "1 2\t"},
      {"1 2#3", false, "1 2#3"},
      {"'my #file' 2 # remark", false, "'my #file' 2 "},
      {"\"my #file\" 2", false, "\"my #file\" 2"},
      {"don't # stop", false, "don't # stop"},
      {"+ x", false, "+ x"},
  };
  for (const Case& c : cases) {
    // A copy, since the call edits its argument and the table row is const.
    std::string line = c.line;
    EXPECT_EQ(is_comment_line(line), c.comment) << c.line;
    EXPECT_EQ(line, c.after) << c.line;
  }
}

TEST(ReadKeywordValue, ReadsAndRemovesTheEntry) {
  struct Case {
    std::string line;
    int status;
    double value;
    std::string after;
  };
  // A value of -7.0 means that the call left the caller's number alone. In the last row the first
  // entry is read and removed before the second is noticed, hence status 1 together with 3.0 and
  // only the second entry left. Failing rows come back lowered but otherwise whole.
  const Case cases[] = {
      {"1 2 run_slow_fac=3 4", 0, 3.0, "1 2  4"},
      {"1 RUN_SLOW_FAC = 2.5e0 X", 0, 2.5, "1  x"},
      {"run_slow_fac= 3", 0, 3.0, ""},
      {"no keyword HERE", 0, -7.0, "no keyword here"},
      {"run_slow_fac 3", 1, -7.0, "run_slow_fac 3"},
      {"run_slow_fac=", 1, -7.0, "run_slow_fac="},
      {"run_slow_fac=x3", 1, -7.0, "run_slow_fac=x3"},
      {"run_slow_fac=3 run_slow_fac=4", 1, 3.0, " run_slow_fac=4"},
  };
  for (const Case& c : cases) {
    CaseDef case_def;
    ErrorBuffer err;
    FileUnits units;
    // The text and number after the file name are the current line and the line counter; the empty
    // braces are the word columns and the settings.
    ControlReader r{case_def, err, units, "f.vrn", c.line, 7, {}, {}, {}};
    double value = -7.0;
    std::string unused;
    EXPECT_EQ(read_keyword_value(r, "run_slow_fac", "RUN_SLOW_FAC", 1, value, unused), c.status)
        << c.line;
    EXPECT_EQ(value, c.value) << c.line;
    EXPECT_EQ(r.current_line, c.after) << c.line;
  }
}

TEST(ReadKeywordValue, FileNamesKeepTheirCase) {
  struct Case {
    std::string line;
    int status;
    std::string name;
    std::string after;
  };
  // The keyword matches in any case while the name keeps its own. Quotes are removed with the
  // entry, a double-quoted name may hold an apostrophe, and an unclosed or empty quoted name is an
  // error that leaves the entry on the line.
  const Case cases[] = {
      {"fileparfile=My.Par 1", 0, "My.Par", " 1"},
      {"FileParFile = 'My File.par' 1", 0, "My File.par", " 1"},
      {"fileparfile=\"a'b\"", 0, "a'b", ""},
      {"fileparfile='open", 1, "", "fileparfile='open"},
      {"fileparfile=''", 1, "", "fileparfile=''"},
  };
  for (const Case& c : cases) {
    CaseDef case_def;
    ErrorBuffer err;
    FileUnits units;
    ControlReader r{case_def, err, units, "f.vrn", c.line, 4, {}, {}, {}};
    double unused = 0.0;
    // Starts non-empty to show that a failed read clears the name as well.
    std::string name = "old";
    EXPECT_EQ(read_keyword_value(r, "fileparfile", "FILEPARFILE", 2, unused, name), c.status)
        << c.line;
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(r.current_line, c.after) << c.line;
    if (c.status != 0) {
      EXPECT_EQ(err.text, "Cannot read FILEPARFILE filename on line 4 of file f.vrn.");
    }
  }
}

TEST_F(ControlFileTest, ValidFileReadsWithoutMessage) {
  EXPECT_EQ(read(control_file()), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(case_def.control_file_name, "case.vrn");
  EXPECT_EQ(case_def.npar, 1);
  EXPECT_EQ(case_def.nobsgp, 1);
  EXPECT_EQ(case_def.svda_active, 0);
}

TEST_F(ControlFileTest, FrameMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "Unexpected end encountered to file case.vrn."},
      {"# only comments\n\n", "Unexpected end encountered to file case.vrn."},
      {"vc\n* control data\n", "VORN control file case.vrn should begin with \"vcf\"."},
      {"VCF\n", "Cannot find \"control data\" section header in VORN control file case.vrn."},
      {"vcf\n* parameter groups\n",
       "Cannot find \"control data\" section header in VORN control file case.vrn."},
      // Comment and blank lines count in line numbers.
      {"# c\n\n  ++ x\n  VCF extra\n# c\n* control data\n\nrestart bogus\n",
       "Illegal entry on line 8 of file case.vrn. Check with TALVIK."},
      // Anything before the header is skipped; the header may carry more
      // text and capitals.
      {"vcf\nstray line\nxx * CONTROL DATA and more\nrestart bogus\n",
       "Illegal entry on line 4 of file case.vrn. Check with TALVIK."},
      {"vcf\n* control dat\nrestart bogus\n",
       "Cannot find \"control data\" section header in VORN control file case.vrn."},
      {"vcf\n* control data\nrestart estimation\n", "Unexpected end encountered to file case.vrn."},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.message) << c.text;
}

TEST_F(ControlFileTest, SectionSearchComparesFifteenCharacters) {
  write("search.txt",
        "* parameter gr\n# * parameter groups\nxx * PARAMETER GROUPING\n* regularization\n");
  CaseDef case_def;
  ErrorBuffer err;
  FileUnits units;
  // Opened directly on the unit, since find_section_header is called without read_control_file;
  // the test therefore closes it itself at the end.
  units.unit[UNIT_CONTROL] = std::fopen("search.txt", "r");
  ControlReader r{case_def, err, units, "search.txt", "", 0, {}, {}, {}};
  ASSERT_EQ(find_section_header(r, "* parameter groups"), 0);
  EXPECT_EQ(r.current_line, "xx * parameter grouping");
  EXPECT_EQ(r.line_counter, 3);
  ASSERT_EQ(find_section_header(r, "* regularisation"), 0);
  EXPECT_EQ(r.current_line, "* regularisation");
  // Nothing is left to read, so the search fails; the message shows the name without its leading
  // "* ".
  EXPECT_EQ(find_section_header(r, "* model command line"), 1);
  EXPECT_EQ(err.text,
            "Cannot find \"model command line\" section header in VORN control file search.txt.");
  close_unit(units, UNIT_CONTROL);
}

TEST_F(ControlFileTest, TrailingRemarksAndHashesInWords) {
  EXPECT_EQ(read(control_file({{4, "1 1 1 0 1 # remark"}, {7, "10.0 10.0 0.001\t#x"}})), "");
  // With no blank before it the # stays in the fifth word, "1#remark", which is not a number.
  EXPECT_EQ(read(control_file({{4, "1 1 1 0 1#remark"}})),
            "Illegal entry on line 4 of file case.vrn. Check with TALVIK.");
}

TEST_F(ControlFileTest, FileNameWithBlankIsQuoted) {
  // Must come first: the file does not exist until the read below writes it, and the open would
  // then succeed.
  EXPECT_EQ(read_file("my case.vrn"), "Cannot open VORN control file \"my case.vrn\".");
  EXPECT_EQ(read(control_file({{3, "restart bogus"}}), "my case.vrn"),
            "Illegal entry on line 3 of file \"my case.vrn\". Check with TALVIK.");
}

TEST_F(ControlFileTest, OpenAndReadFailures) {
  EXPECT_EQ(read_file("absent.vrn"), "Cannot open VORN control file absent.vrn.");
  std::filesystem::create_directory("folder.vrn");
  EXPECT_EQ(read_file("folder.vrn"), "Error reading line 1 of VORN control file folder.vrn.");
}

TEST_F(ControlFileTest, WindowsLineEndsAndLongLines) {
  std::string text = control_file();
  std::string crlf;
  // Blank, tab and comma are the word separators, so a carriage return left on a line would become
  // part of its last word and spoil numbers such as "0.1".
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(read(crlf), "");
  // A line is cut at 2000 characters: what lies beyond is never seen.
  EXPECT_EQ(read(control_file({{10, "1 1 1" + std::string(1995, ' ') + "bogus"}})), "");
}

}  // namespace
}  // namespace qj
