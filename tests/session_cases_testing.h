// Small cases that several end-to-end session tests share: a model that
// copies its input, a model whose behaviour the manager picks by a file, a
// case read at fixed columns and the starter files written for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/session_testing.h"

namespace test_support {

// Text of n bytes that shows where every byte went.
inline std::string pattern(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

inline std::string blanks(size_t n) { return std::string(n, ' '); }

// A model that copies its input, so that the instructions read back what
// the agent wrote.
inline const std::string COPY_MODEL = "#!/bin/sh\ncp model.in model.out\n";

// What the model does is chosen by the file "mode", which the manager
// downloads between runs; "ran" shows that it was started.
inline const std::string MODE_MODEL =
    "#!/bin/sh\n"
    "touch ran\n"
    "v=$(sed 's/^p= *//' model.in)\n"
    "case \"$(cat mode 2>/dev/null)\" in\n"
    "  missing) ;;\n"
    "  garbage) printf 'y1 abc\\ny2 %s\\n' \"$v\" > model.out ;;\n"
    "  *) printf 'y1 %s\\ny2 %s\\n' \"$v\" \"$v\" > model.out ;;\n"
    "esac\n";

inline Files mode_case_files(const std::string& instructions) {
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"y1", "y2"};
  c.commands = {"sh model.sh"};
  return {{"case.vrn", control_file(c)},
          {"model.tpl", "vtf $\np=$p        $\n"},
          {"model.ins", instructions},
          {"model.sh", MODE_MODEL}};
}

inline const std::string BOTH_READ = "vif @\nl1 @y1@ !y1!\nl1 @y2@ !y2!\n";

inline const std::string ONE_PARAMETER_TEMPLATE = "vtf $\np=$p        $\n";

// Two observations at fixed columns: a first pass reads o1 from columns 1-10
// and o2 from 11-20. The model is run by command.
inline Files fixed_column_case(const std::string& command, const std::string& model,
                               const std::string& tpl = ONE_PARAMETER_TEMPLATE) {
  CaseFile c;
  c.parameters = {"p none relative 1.0 -10.0 10.0 g1 1.0 0.0"};
  c.observations = {"o1", "o2"};
  c.commands = {command};
  return {{"case.vrn", control_file(c)},
          {"model.tpl", tpl},
          {"model.ins", "vif @\nl1 [o1]1:10 [o2]11:20\n"},
          {"model.sh", model}};
}

// The same run by "sh model.sh", whose model gives 1.5 and 2.5.
inline Files fixed_column_files(const std::string& tpl = ONE_PARAMETER_TEMPLATE) {
  return fixed_column_case("sh model.sh", "#!/bin/sh\nprintf '%10s%10s\\n' 1.5 2.5 > model.out\n",
                           tpl);
}

// A starter file for the fixed-column case, field by field.
struct Starter {
  std::string name;  // of the case, in a test name
  std::vector<int32_t> counts{1, 2, 1};
  std::vector<double> values{0.0, 0.0, 0.0};            // parameters and observations, unused
  std::vector<int32_t> caches{1, 11, 10, 20, 1, 2, 1};  // first, last, references, advances
  size_t cut = std::string::npos;                       // bytes kept
};

inline std::string starter_bytes(const Starter& st) {
  std::string bytes;
  auto put = [&](const void* data, size_t n) { bytes.append(static_cast<const char*>(data), n); };
  put(st.counts.data(), st.counts.size() * 4);
  put(st.values.data(), st.values.size() * 8);
  put(st.caches.data(), st.caches.size() * 4);
  return bytes.substr(0, st.cut);
}

inline const std::string READING_STARTER = "\n Reading QJ starter file case.qj ...\n";
inline const std::string STARTER_OK = " Starter file read ok.\n";
inline const std::string STARTER_UNREADABLE =
    " Unable to read QJ starter file. Error recovery may lengthen first model run \n"
    " on this agent if observation numbers are large.\n\n";

}  // namespace test_support
