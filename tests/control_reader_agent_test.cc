// The built agent_qj reading control files with errors: the whole console
// output, framed message included, is compared.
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
const std::string HEAD =
    "\n AGENT_QJ Version 17.6. Quillon.\n\n Performing numerical speed test...\n\n" + STARS +
    " Error condition prevents continued VORN_QJ execution:-\n\n";

const std::string CONTROL_DATA =
    "vcf\n* control data\nrestart estimation\n1 1 1 0 1\n1 1 single point\n"
    "10.0 -3.0 0.3 0.03 10\n10.0 10.0 0.001\n0.1\n30 0.005 4 4 0.005 4\n";

TEST(ControlReaderAgent, PrintsTheFirstErrorFramed) {
  struct Case {
    std::string control_file;
    std::string message_lines;
  };
  const Case cases[] = {
      {CONTROL_DATA + "1 1 1 rrfsave\n* svd assist\nb.vrn\nb.jcb\n* parameter groups\n",
       " VORN_QJ cannot write a run results file recording base parameters if it is \n"
       " estimating super parameters using SVD assist. Remove the \"rrfsave\" setting in \n"
       " the \"control data\" section of the VORN control file.\n"},
      {"vcf\n# remark\n* control data\nrestart bogus\n",
       " Illegal entry on line 4 of file \"my case.vrn\". Check with TALVIK.\n"},
  };
  char pattern[] = "/tmp/qj_reader_agent_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  for (const Case& c : cases) {
    std::ofstream(dir / "my case.vrn", std::ios::binary) << c.control_file;
    const std::string command = "cd '" + dir.string() + "' && timeout 60 '" + QJ_AGENT_QJ_PATH +
                                "' 'My Case' /h localhost:4000 >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    std::ifstream in(dir / "out.txt", std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    EXPECT_EQ(out.str(), HEAD + c.message_lines + STARS);
  }
  fs::remove_all(dir);
}

}  // namespace
