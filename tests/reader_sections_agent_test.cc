// The built agent_qj on the fixture with an external data file, spoilt in
// one place: the whole console output is compared.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string STARS = " " + std::string(78, '*') + "\n";
// The expected text goes from the speed test notice straight to the error frame with no speed
// figure between, so the output can be compared exactly, without masking.
const std::string HEAD =
    "\n AGENT_QJ Version 17.6. Quillon.\n\n Performing numerical speed test...\n\n" + STARS +
    " Error condition prevents continued VORN_QJ execution:-\n\n";

// Binary mode keeps every byte as it stands, so blanks at line ends and line breaks count in the
// comparison.
std::string read_file(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the first occurrence only. A missing text is recorded as a failure and the input comes
// back unchanged, since a fatal assertion cannot be used in a function that returns a value.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(ReaderSectionsAgent, PrintsTheFirstErrorOfTheLaterSections) {
  const fs::path fixtures = fs::path(QJ_SOURCE_DIR) / "tests" / "fixtures";
  const std::string control = read_file(fixtures / "tied_external.vrn");
  const std::string data = read_file(fixtures / "obs data.txt");
  struct Case {
    std::string control_file;
    std::string data_file;
    std::string message_lines;
  };
  const Case cases[] = {
      // The equation message is wrapped after the last blank within 78 columns.
      {with(control, "max(k2", "maximum(k2"), data,
       " [Line 22 of VORN control file] Error in equation: illegal function name  \n"
       " \"maximum\".\n"},
      // The data file's own name and line number.
      {control, with(data, "0.01 flows", "0.01 flow"),
       " Unknown observation group \"flow\" at line 5 of file obs data.txt.\n"},
  };
  // mkdtemp writes the folder's name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/qj_sections_agent_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  for (const Case& c : cases) {
    // Both files are rewritten for each case, so the first case's spoilt equation does not reach
    // the second. Each temporary stream closes at the end of its statement, before the agent
    // starts.
    std::ofstream(dir / "case.vrn", std::ios::binary) << c.control_file;
    std::ofstream(dir / "obs data.txt", std::ios::binary) << c.data_file;
    // The agent runs inside the folder because "case" is a relative name; timeout ends a run that
    // hangs.
    const std::string command = "cd '" + dir.string() + "' && timeout 60 '" + QJ_AGENT_QJ_PATH +
                                "' case /h localhost:4000 >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(read_file(dir / "out.txt"), HEAD + c.message_lines + STARS);
  }
  fs::remove_all(dir);
}

}  // namespace
