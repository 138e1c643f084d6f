// The complete control files shipped as fixtures read without a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/case/case_def.h"
#include "agent/case/control_reader.h"
#include "agent/case/errors.h"
#include "agent/case/files.h"

namespace qj {
namespace {

// Reads a fixture from its own folder, where the files it names are.
class FixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(QJ_SOURCE_DIR) / "tests" / "fixtures");
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  std::string read(const std::string& name) {
    ErrorBuffer err;
    FileUnits units;
    status = read_control_file(case_def, err, units, name);
    for (std::FILE* f : units.unit) EXPECT_EQ(f, nullptr) << "a unit was left open";
    return err.text;
  }

  CaseDef case_def;
  int status = -1;

 private:
  std::filesystem::path previous_;
};

TEST_F(FixtureTest, Minimal) {
  EXPECT_EQ(read("minimal.vrn"), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(case_def.par_name, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(case_def.obs_name, (std::vector<std::string>{"o1", "o2"}));
  EXPECT_EQ(case_def.model_command, (std::vector<std::string>{"model.sh"}));
}

TEST_F(FixtureTest, FileAndSecondaryParametersTiesAndAnExternalDataFile) {
  EXPECT_EQ(read("tied_external.vrn"), "");
  EXPECT_EQ(status, 0);
  const CaseDef& c = case_def;
  EXPECT_EQ(c.par_name,
            (std::vector<std::string>{"k1", "k2", "h1", "k3", "fpar1", "fpar2", "sum", "ratio"}));
  EXPECT_EQ(c.par_transform, (std::vector<int>{1, -1, 0, -3}));
  EXPECT_EQ(c.npar_adj, 2);
  EXPECT_EQ(c.equation_parameter, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(c.obs_name, (std::vector<std::string>{"h_well1", "h_well2", "q_river"}));
  EXPECT_EQ(c.obs_weight, (std::vector<double>{1.0, 4.0, 0.0001}));
  EXPECT_EQ(c.obs_stddev, (std::vector<double>{0.1, 0.2, 5.0}));
  EXPECT_EQ(c.obsgp_covar, (std::vector<int>{0, -1}));
  EXPECT_EQ(c.model_command,
            (std::vector<std::string>{"./run model.sh", "./run model.sh --derivatives"}));
  EXPECT_EQ(c.template_file, (std::vector<std::string>{"model in.tpl", "pars.tpl"}));
  EXPECT_EQ(c.model_input_file, (std::vector<std::string>{"model in.dat", "pars 2.dat"}));
  EXPECT_EQ(c.instruction_file, (std::vector<std::string>{"model out.ins", "flows.ins"}));
  EXPECT_EQ(c.model_output_file, (std::vector<std::string>{"model out.dat", "flows.dat"}));
}

TEST_F(FixtureTest, EveryOptionalSection) {
  EXPECT_EQ(read("all_sections.vrn"), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(case_def.svda_active, 1);
  EXPECT_EQ(case_def.svda_base_control_file, "base.vrn");
  EXPECT_EQ(case_def.par_change_limit, (std::vector<int>{-1, 0, 0}));
  EXPECT_EQ(case_def.model_input_file, (std::vector<std::string>{"model.in", "pars.in"}));
  EXPECT_EQ(case_def.model_output_file, (std::vector<std::string>{"model.out", "flows.out"}));
}

}  // namespace
}  // namespace qj
