// The built agent_qj run in an empty folder with the command lines a user
// may type; its whole console output and exit status are compared.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_folder_testing.h"

namespace {

namespace fs = std::filesystem;

const std::string BANNER = "\n AGENT_QJ Version 17.6. Quillon.\n";
const std::string SPEED = "\n Performing numerical speed test...\n";
const std::string USAGE =
    "\n"
    " AGENT_QJ is run using the command: \n"
    "\n"
    " agent_qj vornfile /h vornhost:port\n"
    "\n"
    " where \n"
    "\n"
    "      vornfile is the name of a VORN control file,\n"
    "      vornhost is the ip address or hostname of a QJ suite program, and\n"
    "      vornport is the TCP/IP port opened by that program.\n";
const std::string STARS = " " + std::string(78, '*') + "\n";

// The frame of a message that stops the agent, around its lines.
std::string framed(const std::string& message_lines) {
  return "\n" + STARS + " Error condition prevents continued VORN_QJ execution:-\n\n" +
         message_lines + STARS;
}
// The frame, for a message of one line.
std::string stop_frame(const std::string& message) { return framed(" " + message + "\n"); }
std::string cannot_open(const std::string& shown_name) {
  return BANNER + SPEED + stop_frame("Cannot open VORN control file " + shown_name + ".");
}

std::string shell_quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct AgentRun {
  std::string out;
  std::string err;
  int status = -1;
};

class AgentMainTest : public ::testing::Test {
 protected:
  // Runs the agent in the folder, bounded in time.
  AgentRun run(const std::vector<std::string>& args) const {
    std::string command = "cd " + shell_quoted(folder_.path().string()) + " && timeout 60 " +
                          shell_quoted(QJ_AGENT_QJ_PATH);
    for (const std::string& a : args) command += " " + shell_quoted(a);
    command += " >stdout.txt 2>stderr.txt";
    AgentRun r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = folder_.read("stdout.txt");
    r.err = folder_.read("stderr.txt");
    return r;
  }

  test_support::TempFolder folder_;
};

struct Case {
  const char* what;
  std::vector<std::string> args;
  std::string out;
};

TEST_F(AgentMainTest, CommandLines) {
  const std::string a140(140, 'a');
  const Case cases[] = {
      {"no arguments", {}, BANNER + USAGE},
      {"blank argument", {"  "}, BANNER + USAGE},
      {"plain name", {"case", "/h", "myhost:4004"}, cannot_open("case.vrn")},
      {"name lowered", {"CASE.VRN", "/h", "myhost:4004"}, cannot_open("case.vrn")},
      {"extension appended", {"Case.Vrn.txt", "/h", "h:1"}, cannot_open("case.vrn.txt.vrn")},
      {"name of the extension only", {".vrn", "/h", "h:1"}, cannot_open(".vrn.vrn")},
      {"name runs up to the switch",
       {"my", "case", "/h", "myhost:4004"},
       cannot_open("\"my case.vrn\"")},
      {"one argument with a blank", {"My Case", "/h", "h:1"}, cannot_open("\"my case.vrn\"")},
      {"quoted name", {"\"Q Name.vrn\" ignored", "/h", "h:1"}, cannot_open("\"q name.vrn\"")},
      {"apostrophes", {"'x y'", "/h", "h:1"}, cannot_open("\"x y.vrn\"")},
      {"unclosed quote", {"'x y", "/h", "h:1"}, BANNER + USAGE},
      {"empty quotes", {"\"\"", "/h", "h:1"}, BANNER + USAGE},
      {"upper-case switch", {"case", "/H", "myhost:4004"}, cannot_open("case.vrn")},
      {"address without a colon", {"case", "/h", "myhost"}, BANNER + USAGE},
      {"no switch", {"case", "myhost:4004"}, BANNER + USAGE},
      {"switch with no address", {"case", "/h"}, BANNER + USAGE},
      {"switch as the first word", {"/h", "h:1"}, BANNER + USAGE},
      {"unknown switch after the address", {"case", "/h", "h:1", "/x"}, BANNER + SPEED + USAGE},
      {"plain word after the address", {"case", "/h", "h:1", "extra"}, cannot_open("case.vrn")},
      {"qjstart before the switch", {"case", "/QjStart", "/h", "h:1"}, cannot_open("case.vrn")},
      {"qjstart first", {"/qjstart", "case", "/h", "h:1"}, cannot_open("case.vrn")},
      {"qjstart after the address", {"case", "/h", "h:1", "/qjstart"}, BANNER + SPEED + USAGE},
      {"port without a host", {"case", "/h", ":4004"}, BANNER + USAGE},
      {"unreadable port",
       {"case", "/h", ":abc"},
       BANNER + "\n Cannot read port number from \"abc\" string.\n\n"},
      {"empty port",
       {"case", "/h", ":"},
       BANNER + "\n Cannot read port number from \"\" string.\n\n"},
      {"port cut to 15 characters",
       {"case", "/h", ":1234567890123456789"},
       BANNER + "\n Cannot read port number from \"123456789012345\" string.\n\n"},
      {"port zero",
       {"case", "/h", ":0"},
       BANNER + "\n Port number following \":\" must be positive.\n\n"},
      {"negative port",
       {"case", "/h", ":-5"},
       BANNER + "\n Port number following \":\" must be positive.\n\n"},
      {"probed switch before", {"case", "/s", "/h", "h:1"}, BANNER + USAGE},
      {"probed switch after", {"case", "/h", "h:1", "/PO"}, BANNER + USAGE},
      {"probed switch in upper case", {"case", "/II", "/h", "h:1"}, BANNER + USAGE},
      {"switch in mixed case is not probed", {"case", "/Ii", "/h", "h:1"}, BANNER + SPEED + USAGE},
      // The argument after /T goes between double quotes; a first word is
      // not probed, so it becomes part of the name.
      {"quoting after /T", {"/T", "my file", "/h", "h:1"}, cannot_open("\"/t \"my file\".vrn\"")},
      // Arguments are cut to 150 characters: here the address loses its port.
      {"argument cut to 150", {std::string(145, 'a') + " /h h:1"}, BANNER + USAGE},
      {"only ten arguments",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "/h", "h:1"},
       BANNER + USAGE},
      // A long name wraps at its last blank within 78 columns.
      {"long name",
       {a140, "/h", "h:1"},
       BANNER + SPEED + "\n" + STARS +
           " Error condition prevents continued VORN_QJ execution:-\n\n"
           " Cannot open VORN control file \n " +
           a140.substr(0, 78) + "\n " + a140.substr(78) + ".vrn.\n" + STARS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AgentRun r = run(c.args);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(1, r.status);
  }
}

TEST_F(AgentMainTest, ControlFileNameKeepsItsCaseOnlyInTheArgument) {
  // An upper-case file on disk is not the lower-cased name the agent asks for.
  folder_.write("UPPER.VRN", "vcf\n");
  const AgentRun r = run({"UPPER", "/h", "h:1"});
  EXPECT_EQ(cannot_open("upper.vrn"), r.out);
  EXPECT_EQ(1, r.status);
}

// ---- Control-file errors --------------------------------------------------

using Files = std::vector<std::pair<std::string, std::string>>;

std::string fixture(const char* name) {
  return test_support::read_file(fs::path(QJ_SOURCE_DIR) / "tests" / "fixtures" / name);
}
// The fixture with an external observation data file.
Files tied_external() {
  return {{"case.vrn", fixture("tied_external.vrn")}, {"obs data.txt", fixture("obs data.txt")}};
}

// One fragment of a file replaced; none when file is empty.
struct Edit {
  std::string file, from, to;
};

// A control file with an error, and the lines of the message it gives.
struct ControlFileError {
  std::string name;
  std::string argument;  // the control file as typed
  Files files;           // written in the folder
  Edit edit;             // then made to one of them
  std::string message_lines;
};

class ControlFileErrors : public AgentMainTest,
                          public ::testing::WithParamInterface<ControlFileError> {};

// The first error is the whole console output, in its frame, and ends the
// agent with status 1 before it looks for the manager.
TEST_P(ControlFileErrors, FirstErrorFramedAndStatusOne) {
  const ControlFileError& c = GetParam();
  for (const auto& [name, text] : c.files) folder_.write(name, text);
  if (const Edit& e = c.edit; !e.file.empty()) {
    std::string text = folder_.read(e.file);
    const size_t at = text.find(e.from);
    ASSERT_NE(at, std::string::npos) << e.from << " not in " << e.file;
    folder_.write(e.file, text.replace(at, e.from.size(), e.to));
  }
  const AgentRun r = run({c.argument, "/h", "127.0.0.1:1"});
  EXPECT_EQ(BANNER + SPEED + framed(c.message_lines), r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(1, r.status);
}

const std::string CONTROL_DATA =
    "vcf\n* control data\nrestart estimation\n1 1 1 0 1\n1 1 single point\n"
    "10.0 -3.0 0.3 0.03 10\n10.0 10.0 0.001\n0.1\n30 0.005 4 4 0.005 4\n";

INSTANTIATE_TEST_SUITE_P(
    Agent, ControlFileErrors,
    ::testing::Values(
        ControlFileError{"NoVcfHeader",
                         "case",
                         {{"case.vrn", "not a control file\n"}},
                         {},
                         " VORN control file case.vrn should begin with \"vcf\".\n"},
        ControlFileError{
            "RrfsaveWithSvdAssist",
            "My Case",
            {{"my case.vrn",
              CONTROL_DATA + "1 1 1 rrfsave\n* svd assist\nb.vrn\nb.jcb\n* parameter groups\n"}},
            {},
            " VORN_QJ cannot write a run results file recording base parameters if it is \n"
            " estimating super parameters using SVD assist. Remove the \"rrfsave\" setting in \n"
            " the \"control data\" section of the VORN control file.\n"},
        ControlFileError{"IllegalRestartKeyword",
                         "My Case",
                         {{"my case.vrn", "vcf\n# remark\n* control data\nrestart bogus\n"}},
                         {},
                         " Illegal entry on line 4 of file \"my case.vrn\". Check with TALVIK.\n"},
        // The equation message is wrapped after the last blank within 78 columns.
        ControlFileError{"UnknownEquationFunction",
                         "case",
                         tied_external(),
                         {"case.vrn", "max(k2", "maximum(k2"},
                         " [Line 22 of VORN control file] Error in equation: illegal function "
                         "name  \n \"maximum\".\n"},
        // The data file's own name and line number.
        ControlFileError{"UnknownGroupInDataFile",
                         "case",
                         tied_external(),
                         {"obs data.txt", "0.01 flows", "0.01 flow"},
                         " Unknown observation group \"flow\" at line 5 of file obs data.txt.\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
