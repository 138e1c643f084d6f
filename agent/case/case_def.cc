/*
 * Sizes and frees the tables of a CaseDef. Each creating function takes counts already stored in
 * the struct, widens them to 64 bits, estimates the bytes and hands create_tables a lambda that
 * assigns the vectors, so nothing is touched when the estimate is refused. The counts must
 * therefore be filled in before the call. The releasing functions give the storage back but leave
 * the counts as they were, so after a release a count no longer tells how long its table is.
 */
#include "agent/case/case_def.h"

#include <cstdint>
#include <limits>

#include "agent/case/allocation.h"

namespace qj {

namespace {

// Room reserved for each equation's text. It enters both the byte estimate and the reserve call,
// so the two must stay in step.
constexpr int64_t EQUATION_LENGTH = 300;
constexpr int64_t FILE_NAME_LENGTH = 200;

// Bytes one element of a table takes once filled, counted generously so
// that a count too large for the machine is refused before anything is
// touched.
constexpr int64_t NAME_BYTES = sizeof(std::string) + 32;
constexpr int64_t LONG_TEXT_BYTES = sizeof(std::string) + FILE_NAME_LENGTH + 8;

// A negative count becomes 0, and the result is 64-bit, so adding two counts of INT_MAX gives
// 4294967294 instead of overflowing.
int64_t count_of(int n) { return n > 0 ? n : 0; }

template <typename T>
void release(std::vector<T>& table) {
  // Swapping with a fresh vector hands the storage back at once; clear() would empty the table but
  // keep its capacity.
  std::vector<T>().swap(table);
}

void release(std::string& text) { std::string().swap(text); }

// Returns 1 so that a caller can set the message and leave in one statement.
int fail_allocation(ErrorBuffer& err) {
  err.text = ALLOCATION_MESSAGE;
  return 1;
}

// Runs create, turning a refused or failed allocation into the allocation
// message.
template <typename F>
int create_tables(ErrorBuffer& err, int64_t bytes, F create) {
  // The cast cannot meet a negative number, because the estimates are built from counts that
  // count_of has clamped at 0.
  if (!allocate_within_memory(static_cast<unsigned long long>(bytes), create)) {
    return fail_allocation(err);
  }
  return 0;
}

// Only the upper end needs a test, since the sums are made of clamped counts.
bool sum_fits_int32(int64_t sum) { return sum <= std::numeric_limits<int32_t>::max(); }

}  // namespace

int create_parameter_tables(CaseDef& c, ErrorBuffer& err) {
  const int64_t ngroup = count_of(c.npargrp);
  const int64_t npar = count_of(c.npar);
  const int64_t total = npar + count_of(c.nparfile) + count_of(c.nparsec);
  const int64_t nequation = count_of(c.nequation);
  // Tested before the total is narrowed to the int npar_total: 3 + 1073741824 + 1073741824 is
  // 2147483651, just past the limit of 2147483647.
  if (!sum_fits_int32(total)) return fail_allocation(err);
  // An equation is counted as its text plus two ints, and the closing 4 bytes are for the extra
  // element of equation_end.
  const int64_t bytes = ngroup * (NAME_BYTES + 4 * 4 + 6 * 8) + npar * (4 * 4 + 4 * 8) +
                        total * (NAME_BYTES + 8) + nequation * (EQUATION_LENGTH + 8) + 4;
  return create_tables(err, bytes, [&] {
    const size_t g = static_cast<size_t>(ngroup);
    c.pargrp_name.assign(g, std::string());
    c.pargrp_increment_type.assign(g, 0);
    c.pargrp_increment.assign(g, 0.0);
    c.pargrp_increment_lower.assign(g, 0.0);
    c.pargrp_forcen.assign(g, 0);
    c.pargrp_increment_multiplier.assign(g, 0.0);
    c.pargrp_dermthd.assign(g, 0);
    c.pargrp_splitthresh.assign(g, 0.0);
    c.pargrp_split_difference.assign(g, 0.0);
    c.pargrp_split_action.assign(g, 0);

    const size_t p = static_cast<size_t>(npar);
    c.par_transform.assign(p, 0);
    c.par_change_limit.assign(p, 0);
    c.par_lower.assign(p, 0.0);
    c.par_upper.assign(p, 0.0);
    c.par_group.assign(p, 0);
    c.par_scale.assign(p, 0.0);
    c.par_offset.assign(p, 0.0);
    c.par_dercom.assign(p, 0);

    // Set inside the lambda, so a refused size leaves the former total in place.
    c.npar_total = static_cast<int>(total);
    c.par_name.assign(static_cast<size_t>(total), std::string());
    c.par_value.assign(static_cast<size_t>(total), 0.0);

    if (c.nequation != 0) {
      c.equation_text.clear();
      // This only reserves: the text stays empty, with a size of 0, until something is appended.
      c.equation_text.reserve(static_cast<size_t>(EQUATION_LENGTH * nequation));
      // One element more than there are equations, for the leading 0: 2 equations give 3 elements.
      c.equation_end.assign(static_cast<size_t>(nequation) + 1, 0);
      c.equation_parameter.assign(static_cast<size_t>(nequation), 0);
    }
  });
}

int create_observation_tables(CaseDef& c, ErrorBuffer& err) {
  const int64_t total = count_of(c.nobs) + count_of(c.npriorinf);
  if (!sum_fits_int32(total)) return fail_allocation(err);
  const int64_t ntemplate = count_of(c.ntemplate);
  const int64_t ninstruct = count_of(c.ninstruct);
  const int64_t ngroup = count_of(c.nobsgp);
  const int64_t ncommand = count_of(c.nmodcmd);
  const int64_t bytes = (ntemplate + ninstruct) * 2 * LONG_TEXT_BYTES +
                        ngroup * (NAME_BYTES + 4 + 8) + total * (NAME_BYTES + 3 * 8) +
                        ncommand * LONG_TEXT_BYTES;
  return create_tables(err, bytes, [&] {
    c.nobs_total = static_cast<int>(total);
    c.template_file.assign(static_cast<size_t>(ntemplate), std::string());
    c.model_input_file.assign(static_cast<size_t>(ntemplate), std::string());
    c.instruction_file.assign(static_cast<size_t>(ninstruct), std::string());
    c.model_output_file.assign(static_cast<size_t>(ninstruct), std::string());
    c.obsgp_name.assign(static_cast<size_t>(ngroup), std::string());
    c.obsgp_covar.assign(static_cast<size_t>(ngroup), 0);
    // Zero could be a real target, so an unset one starts at NOT_GIVEN.
    c.obsgp_target.assign(static_cast<size_t>(ngroup), NOT_GIVEN);
    c.obs_name.assign(static_cast<size_t>(total), std::string());
    c.obs_value.assign(static_cast<size_t>(total), 0.0);
    c.obs_weight.assign(static_cast<size_t>(total), 0.0);
    c.obs_group.assign(static_cast<size_t>(total), 0);
    c.model_command.assign(static_cast<size_t>(ncommand), std::string());
  });
}

int create_obs_stddev_table(CaseDef& c, ErrorBuffer& err) {
  const int64_t nobs = count_of(c.nobs);
  // Sized by nobs, not nobs_total, so the prior-information slots at the end of the other
  // observation tables have no partner here.
  return create_tables(err, nobs * 8, [&] { c.obs_stddev.assign(static_cast<size_t>(nobs), 0.0); });
}

int release_control_data(CaseDef& c) {
  release(c.model_command);
  release(c.template_file);
  release(c.model_input_file);
  release(c.instruction_file);
  release(c.model_output_file);
  release(c.pargrp_name);
  release(c.pargrp_increment_type);
  release(c.pargrp_increment);
  release(c.pargrp_increment_lower);
  release(c.pargrp_increment_multiplier);
  release(c.pargrp_forcen);
  release(c.pargrp_dermthd);
  release(c.pargrp_splitthresh);
  release(c.pargrp_split_difference);
  release(c.pargrp_split_action);
  release(c.par_name);
  release(c.par_transform);
  release(c.par_change_limit);
  release(c.par_value);
  release(c.par_lower);
  release(c.par_upper);
  release(c.par_group);
  release(c.par_scale);
  release(c.par_offset);
  release(c.par_dercom);
  release(c.obsgp_name);
  release(c.obsgp_covar);
  release(c.obsgp_target);
  release(c.obs_name);
  release(c.obs_value);
  release(c.obs_weight);
  release(c.obs_group);
  release(c.equation_text);
  release(c.equation_end);
  release(c.equation_parameter);
  release(c.obs_stddev);
  return 0;
}

// Emptied tables can be swapped again without harm, so release_control_data may still follow.
void release_manager_tables(CaseDef& c) {
  release(c.par_change_limit);
  release(c.par_lower);
  release(c.par_upper);
  release(c.par_group);
  release(c.obs_weight);
  release(c.obs_group);
}

}  // namespace qj
