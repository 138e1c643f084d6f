// The SVD-assist tests' fixture: a two-parameter case in a temporary
// current folder, and a base control file in the layout its users write.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "agent/svda/base_problem.h"
#include "agent/svda/svda_data.h"
#include "common/temp_folder_testing.h"

namespace test_support {

class SvdaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    case_def_.npar = 2;
    case_def_.par_name = {"p1", "kx"};
    case_def_.svda_base_control_file = "base.vrn";
  }

  static void write(const std::string& name, const std::string& text) {
    write_file(name, text);
  }
  static std::string read(const std::string& name) { return read_file(name); }

  int read_base(const std::string& text) {
    write("base.vrn", text);
    return qj::read_base_problem(svda_, case_def_, err_, units_, 1);
  }

  qj::CaseDef case_def_;
  qj::SvdaData svda_;
  qj::ErrorBuffer err_;
  qj::FileUnits units_;
  TempFolder folder_{TempFolder::make_current};
};

// A base control file in the layout the base model's users write: comments
// are data here, so none stand among the lines that are read.
inline const char* const BASE_FILE =
    "vcf\n"
    "* control data  # anything at all\n"
    "restart estimation\n"
    "3 10 1 0 1\n"
    "2 1 single point\n"
    "\n"
    "5.0 2.0 0.3 0.03 10\n"
    "3.0 3.0 0.001\n"
    "0.1 noboundscale\n"
    "* parameter groups\n"
    "g relative 0.01 0.0 switch 2.0 parabolic\n"
    "* Parameter Data\n"
    "B1 LOG factor 1.0 1.0 100.0 g 1.0 0.0 1\n"
    "b2 fixed factor 0.25 0.0 1.0 g 1.0\n"
    "0.0\n"
    "b3 Tied relative 3e-7 1e-10 1e20 g -1.0 5.0\n"
    "b3 b1\n"
    "* observation groups\n"
    "* MODEL INPUT/output\n"
    "base.tpl base.in\n"
    "\"my base.tpl\" sub/base2.in extra words\n";

}  // namespace test_support
