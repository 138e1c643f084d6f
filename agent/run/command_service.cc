#include "agent/run/command_service.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#include "agent/case/allocation.h"
#include "agent/case/text.h"
#include "agent/link/tcp_link.h"
#include "agent/svda/mundlev_template.h"
#include "common/platform.h"

namespace qj {
namespace {

std::string recording_error(std::string_view name) {
  return "Error recording distributed file " + std::string(name) + " on local disk.";
}

/// The names of an upload. Every name must have arrived before the first
/// file goes out, so the names are kept, without their padding, up to the
/// first that cannot be opened: the list ends there, and the names after
/// it are read and dropped.
struct UploadNames {
  std::string text;
  std::vector<size_t> ends;

  size_t size() const { return ends.size(); }
  std::string_view operator[](size_t i) const {
    const size_t start = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(start, ends[i] - start);
  }
};

UploadNames receive_upload_names(ManagerLink& link, FileUnits& units, int64_t n) {
  UploadNames names;
  std::string field(NAME_FIELD, ' ');
  bool served = true;
  for (int64_t i = 0; i < n; ++i) {
    receive_bytes(link, field);
    if (!served) continue;
    const std::string_view name = trim_right(field);
    served = open_in_working_folder(units, UNIT_TRANSFER, name);
    close_unit(units, UNIT_TRANSFER);
    names.text += name;
    names.ends.push_back(names.text.size());
  }
  return names;
}

/// Sends the named files; an unreadable name ends the list with -1.
void serve_upload(ManagerLink& link, FileUnits& units, int64_t n) {
  const UploadNames names = receive_upload_names(link, units, n);
  std::vector<char> block(TRANSFER_BLOCK);
  for (size_t i = 0; i < names.size(); ++i) {
    const int32_t refused = -1;
    if (!open_in_working_folder(units, UNIT_TRANSFER, names[i])) {
      send_ints(link, std::span(&refused, 1));
      return;
    }
    std::FILE* file = unit_file(units, UNIT_TRANSFER);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::rewind(file);
    const int64_t blocks = (size < 0 ? 0 : size) / TRANSFER_BLOCK + 1;
    if (blocks > std::numeric_limits<int32_t>::max()) {
      close_unit(units, UNIT_TRANSFER);
      send_ints(link, std::span(&refused, 1));
      return;
    }
    const int32_t count = static_cast<int32_t>(blocks);
    send_ints(link, std::span(&count, 1));
    // Exactly the announced number of blocks, even if the file changes
    // meanwhile: a short block is padded with blanks.
    for (int32_t b = 0; b < count; ++b) {
      std::fill(block.begin(), block.end(), ' ');
      std::fread(block.data(), 1, block.size(), file);
      send_bytes(link, block);
    }
    close_unit(units, UNIT_TRANSFER);
  }
}

/// Receives the named files, each under a temporary name that replaces the
/// old file only once the whole file is on disk. 0 served; 1 with the
/// message in err.
int serve_download(ManagerLink& link, ErrorBuffer& err, int n) {
  std::vector<std::string> fields;
  receive_names(link, n, fields);
  if (n < 1) return 0;

  std::vector<char> block(TRANSFER_BLOCK);
  for (const std::string& field : fields) {
    const std::string name(trim_right(field));
    platform::Replacement file;
    auto fail = [&](std::string text) {
      platform::abandon_replacement(file);
      err.text = std::move(text);
      err.context.clear();
      return 1;
    };
    if (!platform::begin_replacement(".", name, file)) return fail(recording_error(name));
    int32_t count = 0;
    receive_ints(link, std::span(&count, 1));
    if (count < 1) return fail("Error receiving file size from master.");
    for (int32_t b = 1; b <= count; ++b) {
      receive_bytes(link, block);
      size_t length = block.size();
      if (b == count) length = trimmed_length(std::string_view(block.data(), block.size()));
      if (std::fwrite(block.data(), 1, length, file.file) != length) {
        return fail(recording_error(name));
      }
    }
    if (!platform::commit_replacement(file)) return fail(recording_error(name));
  }
  return 0;
}

/// Receives a new super-parameter definition and rewrites "mundlev.tpl".
int serve_svda_update(ManagerLink& link, const CaseDef& case_def, SvdaData& svda, ErrorBuffer& err,
                      std::FILE* out) {
  if (case_def.svda_active != 1) tcp_fail(link, "Agent not started with SVDA");
  const int npar = link.manager_npar;
  int32_t nadj = 0;
  receive_ints(link, std::span(&nadj, 1));
  svda.svda_nadj = nadj;

  try {
    if (npar > 0) {
      svda.super_par_value.resize(static_cast<size_t>(npar));
      receive_doubles(link, std::span(svda.super_par_value.data(), static_cast<size_t>(npar)));
    }
    if (svda.svda_nbase > 0) {
      const size_t nbase = static_cast<size_t>(svda.svda_nbase);
      static_assert(std::is_same_v<int, int32_t>);
      receive_doubles(link, std::span(svda.base_par_value.data(), nbase));
      receive_ints(link, std::span(svda.base_par_transform.data(), nbase));
    }
  } catch (const std::bad_alloc&) {
    tcp_fail(link, "Failed to allocate TBX.");
  }

  // A matrix the machine could never hold is refused at once. Otherwise the
  // matrix grows column by column as the columns arrive, so that a count
  // that the manager announces but never sends takes no memory.
  const int columns = std::max(nadj, 0);
  const size_t rows = static_cast<size_t>(std::max(npar, 0));
  // Both counts are below 2^31, so the cell count cannot overflow.
  const unsigned long long cells =
      static_cast<unsigned long long>(rows) * static_cast<unsigned long long>(columns);
  const unsigned long long bytes =
      cells > std::numeric_limits<unsigned long long>::max() / sizeof(double)
          ? std::numeric_limits<unsigned long long>::max()
          : cells * sizeof(double);
  if (!fits_in_memory(bytes)) tcp_fail(link, "Failed to allocate TBX.");
  // The rows are the manager's parameter count, the same for every update.
  const bool allocated = svda.tbx_rows > 0 || !svda.tbx.empty();
  if (!allocated || svda.tbx_rows != npar) {
    svda.tbx = {};
    svda.tbx_rows = npar;
    svda.tbx_cols = 0;
  }
  for (int j = 0; j < columns && rows > 0; ++j) {
    const size_t column_end = (static_cast<size_t>(j) + 1) * rows;
    if (column_end > svda.tbx.capacity()) {
      // Doubling keeps the copying while the matrix grows to about one matrix.
      const size_t doubled = std::max(column_end, 2 * svda.tbx.capacity());
      const size_t room = std::min(doubled, static_cast<size_t>(cells));
      if (!allocate_within_memory(room * sizeof(double), [&] { svda.tbx.reserve(room); })) {
        tcp_fail(link, "Failed to allocate TBX.");
      }
    }
    if (column_end > svda.tbx.size()) svda.tbx.resize(column_end, 0.0);
    svda.tbx_cols = std::max(svda.tbx_cols, j + 1);
    receive_doubles(link, std::span(svda.tbx.data() + static_cast<size_t>(j) * rows, rows));
  }
  if (svda.svda_scaling != 0 && svda.svda_nbase > 0) {
    receive_doubles(link, std::span(svda.svda_scale_factor.data(),
                                    static_cast<size_t>(svda.svda_nbase)));
  }

  std::fputs("\n VORN_QJ agent writing new mundlev.tpl....\n", out);
  if (write_mundlev_template(svda, case_def, err, svda.svda_scaling) != 0) return 1;
  std::fputs(" - file mundlev.tpl written ok.\n\n", out);
  std::fflush(out);
  return 0;
}

}  // namespace

bool receive_command(ManagerLink& link, const CaseDef& case_def, SvdaData& svda, ErrorBuffer& err,
                     FileUnits& units, std::vector<double>& parameters, CommandStatus& status,
                     RunInfo& run_info, std::FILE* out) {
  status = CommandStatus::ready;
  const int32_t word = receive_command_word(link);
  switch (command_kind(word)) {
    case CommandKind::upload_files:
      serve_upload(link, units, upload_file_count(word));
      status = CommandStatus::transfer_done;
      return true;
    case CommandKind::download_files:
      status = serve_download(link, err, static_cast<int>(download_file_count(word))) == 0
                   ? CommandStatus::transfer_done
                   : CommandStatus::failed;
      return true;
    case CommandKind::stop:
      return false;
    case CommandKind::run:
    case CommandKind::run_svda_update:
      break;
  }

  const int npar = link.manager_npar;
  if (npar > 0) {
    parameters.resize(static_cast<size_t>(npar));
    receive_doubles(link, std::span(parameters.data(), static_cast<size_t>(npar)));
  }
  receive_run_info(link, run_info);
  if (command_kind(word) == CommandKind::run_svda_update &&
      serve_svda_update(link, case_def, svda, err, out) != 0) {
    status = CommandStatus::failed;
  }
  return true;
}

}  // namespace qj
