// Test fixture of the control-file reader's tests: a fresh working folder
// per test, a control file written into it, and the reader run on it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "agent/case/control_reader.h"
#include "common/temp_folder_testing.h"

namespace test_support {

// Lines 3 to 10 of a valid control-data section.
inline const std::map<int, std::string> CONTROL_DATA_LINES = {
    {3, "restart estimation"},    {4, "1 1 1 0 1"},       {5, "1 1 single point"},
    {6, "10.0 -3.0 0.3 0.03 10"}, {7, "10.0 10.0 0.001"}, {8, "0.1"},
    {9, "30 0.005 4 4 0.005 4"},  {10, "1 1 1"},
};

/// Everything from the parameter-groups header on, valid for the counts of
/// CONTROL_DATA_LINES with nmodcmd model commands and nobsgp groups.
inline std::string control_tail(int nmodcmd = 1, int nobsgp = 1) {
  std::string text =
      "* parameter groups\n"
      "g1 relative 0.01 0.0 switch 2.0 parabolic\n"
      "* parameter data\n"
      "p1 none relative 1.0 0.0 10.0 g1 1.0 0.0\n"
      "* observation groups\n";
  for (int g = 1; g <= nobsgp; ++g) text += "og" + std::to_string(g) + "\n";
  text += "* observation data\no1 1.0 1.0 og1\n* model command line\n";
  for (int k = 1; k <= nmodcmd; ++k) text += "model" + std::to_string(k) + ".sh\n";
  return text + "* model input/output\np.tpl p.in\no.ins o.out\n";
}
inline const std::string CONTROL_FILE_TAIL = control_tail();

/// A control file: "vcf", the control data with some lines replaced, the
/// optional sections given and the valid tail. Line k of the control data
/// is physical line k.
inline std::string control_file(const std::map<int, std::string>& replaced = {},
                                const std::string& optional = "",
                                const std::string& tail = CONTROL_FILE_TAIL) {
  std::string text = "vcf\n* control data\n";
  for (const auto& [k, line] : CONTROL_DATA_LINES) {
    auto it = replaced.find(k);
    text += (it == replaced.end() ? line : it->second) + "\n";
  }
  return text + optional + tail;
}

class ControlFileTest : public ::testing::Test {
 protected:
  static void write(const std::string& name, const std::string& text) {
    write_file(name, text);
  }

  /// Writes text as the control file name, reads it; the message, "" on
  /// success.
  std::string read(const std::string& text, const std::string& name = "case.vrn") {
    write(name, text);
    return read_file(name);
  }

  std::string read_file(const std::string& name) {
    case_def = qj::CaseDef{};
    settings = qj::ReaderSettings{};
    qj::ErrorBuffer err;
    qj::FileUnits units;
    status = qj::read_control_file(case_def, err, units, name, settings);
    EXPECT_EQ(qj::unit_file(units, qj::UNIT_CONTROL), nullptr) << "control file left open";
    EXPECT_EQ(status == 0, err.text.empty()) << err.text;
    return err.text;
  }

  qj::CaseDef case_def;
  qj::ReaderSettings settings;
  int status = -1;

 private:
  TempFolder folder_{TempFolder::make_current};
};

}  // namespace test_support
