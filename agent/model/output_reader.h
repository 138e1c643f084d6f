// Reading the model's output files through the stored instruction lines:
// cursor moves, marker searches and observation reads, with a first pass
// that records its name lookups, column ranges and line counts in caches
// that every later pass follows.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "agent/case/case_def.h"
#include "agent/case/errors.h"
#include "agent/case/files.h"
#include "agent/model/instructions.h"

namespace qj {

/// The value of an observation that no instruction read.
inline constexpr double OBS_NOT_READ = -1.1e300;

/// Results of read_model_output_files.
inline constexpr int READ_OK = 0;
inline constexpr int READ_OUTPUT_MISMATCH = 1;    // output missing, short or unreadable
inline constexpr int READ_INSTRUCTION_ERROR = 2;  // a bad instruction or name, or bad caches
inline constexpr int READ_UNREFERENCED = 3;       // first pass: an observation not read

/// The reader's caches, filled slot by slot on a first pass (or from a
/// starter file) and followed by later passes; slot j belongs to the j-th
/// observation reference (fixed, semi-fixed or free item other than "dum")
/// and slot k of line_advance to the k-th line-advance item, over all
/// files in store order. A first pass lengthens a cache that its
/// instructions outgrow. The reader also keeps its file buffer here
/// between calls.
struct ReaderCaches {
  std::vector<int> obsref_index;      // observation number, 1-based; 0 unset
  std::vector<int> obsref_first_col;  // fixed and semi-fixed items only
  std::vector<int> obsref_last_col;
  std::vector<int> line_advance;
  std::string file_buffer;  // work space, reused
};

/// Sizes the caches as the run loop allocates them: nobs reference slots
/// (indices cleared), max(line_advance_count, 1) line-advance slots.
void size_reader_caches(ReaderCaches& caches, int nobs, int line_advance_count);

/// True when a later pass can follow caches (a starter file's) over the
/// stored instructions as it would follow a first pass's: a slot for each
/// of their observation references and line advances, the references
/// naming each of the case's observations once, and in every slot that the
/// text fixes what a first pass writes there: each reference the number
/// that its name gives in the first pass's lookup, each line advance's
/// count and each fixed and semi-fixed item's n1:n2 (false when a first
/// pass refuses one of them). The columns of free items' slots may hold
/// anything.
bool caches_fit_instructions(const InstructionStore& store, const ReaderCaches& caches,
                             const CaseDef& case_def);

/// Carries out every stored instruction line against the model output
/// files and fills run_outputs (case.nobs values; OBS_NOT_READ where
/// nothing was read). A first pass looks names up and fills the caches;
/// a later pass follows them.
/// missing_output_ok 1 lets a model output file that cannot be opened be
/// passed over with a notice on console (the result is then 1). Returns
/// READ_OK, or another result with the message (and, for instruction
/// faults, the instruction line as context) in err.
int read_model_output_files(const InstructionStore& store, const CaseDef& case_def,
                            ReaderCaches& caches, std::vector<double>& run_outputs,
                            int missing_output_ok, bool first_pass, ErrorBuffer& err,
                            FileUnits& units, std::FILE* console = stdout);

/// read_model_output_files with each instruction line split as its items
/// are met, not ahead into store.items: the reference that tests hold
/// the split ahead to.
namespace reference {
int read_model_output_files(const InstructionStore& store, const CaseDef& case_def,
                            ReaderCaches& caches, std::vector<double>& run_outputs,
                            int missing_output_ok, bool first_pass, ErrorBuffer& err,
                            FileUnits& units, std::FILE* console = stdout);
}  // namespace reference

/// Splits every stored line of store into store.items as a pass meets
/// its items.
void split_instruction_items(InstructionStore& store);

/// Expands the tabs of a model output line to stops every 8 columns.
void expand_tabs(std::string& line);

}  // namespace qj
