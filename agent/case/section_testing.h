// Small control files in a temporary folder, read through read_control_file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/case/case_def.h"
#include "agent/case/control_reader.h"
#include "agent/case/errors.h"
#include "agent/case/files.h"
#include "common/temp_folder_testing.h"

namespace test_support {

// Holds all that one read leaves behind, so a test can look at the tables even when the read
// failed.
struct ReadResult {
  int status = 0;
  // Stays empty when the read succeeds, which is why tests compare it with "" for success.
  std::string message;
  qj::CaseDef case_def;
  bool units_closed = true;  // no unit left open by the read
};

/// Writes text as "case.vrn" in the current folder and reads it.
inline ReadResult read_text(const std::string& text) {
  // The file name is part of many expected messages, so changing it here breaks them.
  write_file("case.vrn", text);
  ReadResult result;
  // The buffer and the units are new for each call, so no message or open file carries over from
  // one variant to the next.
  qj::ErrorBuffer err;
  qj::FileUnits units;
  // The reader fills case_def in place. After an error it keeps what was stored up to that point,
  // and some tests rely on this.
  result.status = qj::read_control_file(result.case_def, err, units, "case.vrn");
  result.message = err.text;
  // A slot that is not null after the read is a file the reader left open. It is recorded for the
  // caller to check, then closed here so that a long list of variants does not pile up open files.
  for (std::FILE* f : units.unit) {
    if (f != nullptr) {
      result.units_closed = false;
      std::fclose(f);
    }
  }
  return result;
}

/// text with its one occurrence of from replaced by to.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // An ASSERT macro returns from a void function only and cannot be used here, so the failure is
  // recorded and the function carries on.
  EXPECT_NE(at, std::string::npos) << "fragment not in the base file: " << from;
  // Without this return, replace would be called with npos and throw std::out_of_range, ending the
  // test instead of naming the fragment.
  if (at == std::string::npos) return text;
  // The search restarts one character after the first match, so overlapping matches are found too.
  // A second match fails the test, but the first is still replaced.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << "fragment not unique: " << from;
  return text.replace(at, from.size(), to);
}

/// A change to a base file and the message it gives ("" for none).
struct FragmentCase {
  // Must occur exactly once in the base file. Including the line feed helps: "p3 p1\n" matches
  // only the whole tied line.
  std::string from;
  // May be empty, which removes the fragment, or hold several lines.
  std::string to;
  std::string message;
};

/// Reads each variant of base and compares the whole message.
inline void expect_messages(const std::string& base, const std::vector<FragmentCase>& cases) {
  // The checks inside are EXPECT macros, so one wrong variant does not hide the results of those
  // after it.
  for (const FragmentCase& c : cases) {
    const ReadResult result = read_text(replaced(base, c.from, c.to));
    EXPECT_EQ(result.message, c.message) << c.from << " -> " << c.to;
    // The expected status follows from the message: 0 when it is empty, otherwise 1. A case
    // therefore cannot describe a failure without a text.
    EXPECT_EQ(result.status, c.message.empty() ? 0 : 1) << c.from << " -> " << c.to;
    // Checked for failing variants as well, because a read that stops early must also close its
    // files.
    EXPECT_TRUE(result.units_closed) << c.from << " -> " << c.to;
  }
}

/// The control data of the section tests: 4 parameters (1 file, 1 secondary
/// in 2 equations), 3 groups, 4 observations in 2 groups, 2 commands, in
/// regularisation mode with ABSPARMAX(3) given. Line numbers in the comments
/// of the tests refer to this file.
inline const std::string CONTROL_DATA =
    "vcf\n"                                                            // 1
    "* control data\n"                                                 // 2
    "norestart regularisation\n"                                       // 3
    "4 4 3 0 2 nparsec=1 nequation=2 nparfile=1 fileparfile=fp.dat\n"  // 4
    "1 1 single point 2 0 0\n"                                         // 5
    "5.0 2.0 0.3 0.03 10\n"                                            // 6
    "10.0 10.0 0.001 absparmax(3)=0.5\n"                               // 7
    "0.1\n"                                                            // 8
    "30 0.005 4 4 0.005 4\n"                                           // 9
    "1 1 1\n";                                                         // 10

inline const std::string RICH_FILE =
    CONTROL_DATA +
    "* parameter groups\n"                                          // 11
    "g1 relative 0.01 0.0 switch 2.0 parabolic\n"                   // 12
    "g2 absolute 0.01 5.0 always_3 2.0 best_fit 0.5 0.1 smaller\n"  // 13
    "g3 rel_to_max 0.02 0.001 switch_5 1.5 minvar 0 5 zeros\n"      // 14
    "* parameter data\n"                                            // 15
    "p1 none relative 1.0 -10.0 10.0 g1 1.0 0.0\n"                  // 16
    "s1 = 2*p1 + sin(p2)\n"                                         // 17
    "P2 LOG FACTOR 1.0 1.0E-5 1.0E5 G2 1.0 0.0 2\n"                 // 18
    "fp1 file_parameter\n"                                          // 19
    "p3 tied absolute(3) 1.0 -10.0 10.0 none 1.0 0.0\n"             // 20
    "p4 fixed relative 20.0 -10.0 10.0 none -2.0 5.0\n"             // 21
    "s1 = p1 - 1\n"                                                 // 22
    "p3 p1\n"                                                       // 23
    "* observation groups\n"                                        // 24
    "obsgp\n"                                                       // 25
    "regul1\n"                                                      // 26
    "* observation data\n"                                          // 27
    "o1 1.0 1.0 obsgp\n"                                            // 28
    "o2 2.0 -2.0 obsgp\n"                                           // 29
    "o3 3.0 0.5 regul1\n"                                           // 30
    "o4 4.0 1.0 regul1\n"                                           // 31
    "* model command line\n"                                        // 32
    "model1.sh\n"                                                   // 33
    "model2.sh\n"                                                   // 34
    "* model input/output\n"                                        // 35
    "model.tpl model.in\n"                                          // 36
    "model.ins model.out\n";                                        // 37

/// The smallest complete control file: 2 parameters, 2 observations.
inline const std::string MINIMAL_FILE =
    "vcf\n"                                            // 1
    "* control data\n"                                 // 2
    "norestart estimation\n"                           // 3
    "2 2 1 0 1\n"                                      // 4
    "1 1 double point\n"                               // 5
    "5.0 2.0 0.3 0.03 10\n"                            // 6
    "10.0 10.0 0.001\n"                                // 7
    "0.1\n"                                            // 8
    "30 0.005 4 4 0.005 4\n"                           // 9
    "1 1 1\n"                                          // 10
    "* parameter groups\n"                             // 11
    "g1 relative 0.01 0.0 switch 2.0 parabolic\n"      // 12
    "* parameter data\n"                               // 13
    "p1 none relative 1.0 -10.0 10.0 g1 1.0 0.0\n"     // 14
    "p2 fixed relative 1.0 -10.0 10.0 none 1.0 0.0\n"  // 15
    "* observation groups\n"                           // 16
    "obsgp\n"                                          // 17
    "* observation data\n"                             // 18
    "o1 1.0 1.0 obsgp\n"                               // 19
    "o2 2.0 1.0 obsgp\n"                               // 20
    "* model command line\n"                           // 21
    "model.sh\n"                                       // 22
    "* model input/output\n"                           // 23
    "model.tpl model.in\n"                             // 24
    "model.ins model.out\n";                           // 25

}  // namespace test_support
