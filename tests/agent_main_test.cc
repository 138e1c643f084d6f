// The built agent_qj run in an empty folder with the command lines a user
// may type; its whole console output and exit status are compared.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The frame of a message that stops the agent, for a message of one line.
std::string stop_frame(const std::string& message) {
  return "\n" + STARS + " Error condition prevents continued VORN_QJ execution:-\n\n " + message +
         "\n" + STARS;
}
std::string cannot_open(const std::string& shown_name) {
  return BANNER + SPEED + stop_frame("Cannot open VORN control file " + shown_name + ".");
}

std::string shell_quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct AgentRun {
  std::string out;
  std::string err;
  int status = -1;
};

class AgentMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qj_agent_main_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the agent in the folder, bounded in time.
  AgentRun run(const std::vector<std::string>& args) const {
    std::string command =
        "cd " + shell_quoted(dir_.string()) + " && timeout 60 " + shell_quoted(QJ_AGENT_QJ_PATH);
    for (const std::string& a : args) command += " " + shell_quoted(a);
    command += " >stdout.txt 2>stderr.txt";
    AgentRun r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(dir_ / "stdout.txt");
    r.err = read_file(dir_ / "stderr.txt");
    return r;
  }

  fs::path dir_;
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
  std::ofstream(dir_ / "UPPER.VRN") << "vcf\n";
  const AgentRun r = run({"UPPER", "/h", "h:1"});
  EXPECT_EQ(cannot_open("upper.vrn"), r.out);
  EXPECT_EQ(1, r.status);
}

TEST_F(AgentMainTest, ControlFileErrorEndsWithStatusOne) {
  std::ofstream(dir_ / "case.vrn") << "not a control file\n";
  const AgentRun r = run({"case", "/h", "127.0.0.1:1"});
  EXPECT_EQ(BANNER + SPEED + stop_frame("VORN control file case.vrn should begin with \"vcf\"."),
            r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(1, r.status);
}

}  // namespace
