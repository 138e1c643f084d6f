/*
 * Builds the whole template as one string in memory and only then touches the disk. The sizes,
 * names and file pairs come from what read_base_problem stored, while the values, the matrix and
 * the scale factors are those of the latest update, so both must be in place before the call. The
 * order of sections and the counts at the top have to agree with the lines written below them.
 */
#include "agent/svda/mundlev_template.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "agent/case/text.h"
#include "common/edit_format.h"
#include "common/platform.h"

namespace qj {
namespace {

constexpr char MUNDLEV_FILE[] = "mundlev.tpl";

/// Up to five values a line, as "(5(1X,1P,G23.16))" writes them.
void put_five_per_line(std::string& out, const double* values, int n) {
  for (int i = 0; i < n; ++i) {
    edit::put_blanks(out, 1);
    edit::put_general(out, values[i], 23, 16, 0, 1);
    // Seven values end their lines after the fifth and the seventh; with exactly five both
    // conditions hold at once and still give one line end.
    if (i % 5 == 4 || i == n - 1) out += '\n';
  }
  if (n <= 0) out += '\n';  // a write with no items still ends its record
}

}  // namespace

// Takes svda as non-const because it clears part of tbx. The name and super-parameter lists need
// npar entries, and tbx needs svda_nadj columns of at least npar rows.
int write_mundlev_template(SvdaData& svda, const CaseDef& case_def, ErrorBuffer& err, int scaling) {
  const int npar = case_def.npar;
  const int nbase = std::max(svda.svda_nbase, 0);
  const int nmodin = std::max(svda.svda_nmodin, 0);
  std::string out;

  out += "vtf $\n* control data\n";
  edit::put_list_int(out, svda.svda_nbase);
  edit::put_list_int(out, npar);
  edit::put_list_int(out, svda.svda_nadj);
  edit::put_list_int(out, scaling);
  out += '\n';
  // The extra one accounts for the toshem line added to the model input files below; both must
  // depend on the same flag.
  edit::put_list_int(out, svda.svda_nmodin + (svda.svda_toshem_pair == 1 ? 1 : 0));
  out += '\n';

  out += "* VORN parameter data\n";
  for (int i = 0; i < npar; ++i) {
    // The dollar sign is the marker announced in the "vtf $" line, and the name between the two
    // fills 23 characters.
    out += '$';
    edit::put_text(out, case_def.par_name[i], 23);
    out += "$  ";
    edit::put_general(out, svda.super_par_value[i], 23, 16, 0, 1);
    out += '\n';
  }

  out += "* base parameter data\n";
  for (int j = 0; j < nbase; ++j) {
    out += ' ';
    out += svda.base_par_name[j];
    // T15: the transform code starts in column 15, over anything before it.
    const size_t column_15 = out.rfind('\n') + 1 + 14;
    // The name " b1" takes three characters and is padded to 14. Width 8 then just holds the
    // longest code, -1000000.
    if (out.size() < column_15) out.resize(column_15, ' ');
    edit::put_int(out, svda.base_par_transform[j], 8);
    const double fields[5] = {svda.base_par_value[j], svda.base_par_lower[j],
                              svda.base_par_upper[j], svda.base_par_scale[j],
                              svda.base_par_offset[j]};
    for (double v : fields) {
      edit::put_blanks(out, 2);
      edit::put_general(out, v, 23, 16, 0, 1);
    }
    out += '\n';
  }

  out += "* model input files\n";
  for (int k = 0; k < nmodin; ++k) {
    out += ' ';
    out += quote_if_blanks(svda.base_template_file[k]);
    out += "  ";
    out += quote_if_blanks(svda.base_model_input_file[k]);
    out += '\n';
  }
  if (svda.svda_toshem_pair == 1) out += " toshem.tpl  toshem.in\n";

  out += "* eigenvector matrix\n";
  const int nadj = svda.svda_nadj;
  if (nadj >= 1 && nadj < npar) {
    for (int j = 0; j < nadj; ++j) {
      // Clears the rows from nadj on in each column, in the matrix itself: with npar 2 and nadj 1,
      // {0.6, 0.8} becomes {0.6, 0.0}.
      for (int i = nadj; i < npar; ++i) svda.tbx[static_cast<size_t>(j) * svda.tbx_rows + i] = 0.0;
    }
  }
  for (int j = 0; j < nadj; ++j) {
    // Columns lie tbx_rows apart, which may be more than the npar values printed from each.
    put_five_per_line(out, svda.tbx.data() + static_cast<size_t>(j) * svda.tbx_rows, npar);
  }
  if (scaling != 0) {
    out += "* scale factor matrix\n";
    put_five_per_line(out, svda.svda_scale_factor.data(), nbase);
  }

  // Written beside the old file and renamed over it once complete, so that
  // a failed write leaves the previous definition whole.
  platform::Replacement file;
  // The steps run in this order and stop at the first failure, so a short write is never
  // committed.
  if (!platform::begin_replacement(".", MUNDLEV_FILE, file) ||
      std::fwrite(out.data(), 1, out.size(), file.file) != out.size() ||
      !platform::commit_replacement(file)) {
    platform::abandon_replacement(file);
    err.text = "Cannot write to MUNDLEV template file mundlev.tpl to update this file.";
    err.context.clear();
    return 1;
  }
  return 0;
}

}  // namespace qj
