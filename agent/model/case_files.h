// The files a model run writes or deletes, held apart from the files the
// case is read from.
#pragma once

#include "agent/case/case_def.h"
#include "agent/case/errors.h"

namespace qj {

/// Which kind of model file would destroy a file of the case.
enum class ModelFileClash { none, model_input, model_output };

/// Looks for a model input file (written before each run) or a model output
/// file (deleted before each run) that is a template, an instruction file or
/// the control file: the same file by device and inode, whatever the
/// spelling or link. The first model input file found gives message 38, else
/// the first model output file message 125, each naming it. Nothing is
/// written or deleted.
ModelFileClash find_model_file_clash(const CaseDef& case_def, ErrorBuffer& err);

}  // namespace qj
