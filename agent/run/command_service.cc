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

/// Sends the named files; an unreadable name ends the list with -1.
void serve_upload(ManagerLink& link, FileUnits& units, ErrorBuffer& err, int64_t n) {
  // One name at a time, so that a huge count cannot ask for a huge buffer
  // before the names have even arrived.
  std::vector<std::string> names;
  std::string field(NAME_FIELD, ' ');
  for (int64_t i = 0; i < n; ++i) {
    receive_bytes(link, field);
    names.emplace_back(trim_right(field));
  }

  std::vector<char> block(TRANSFER_BLOCK);
  for (const std::string& name : names) {
    std::FILE* file = nullptr;
    if (stays_in_working_folder(name) && platform::is_regular_file(name) &&
        open_file(units, err, -UNIT_TRANSFER, 'r', name, 0) == 0) {
      file = unit_file(units, UNIT_TRANSFER);
    }
    const int32_t refused = -1;
    if (file == nullptr) {
      err.text.clear();
      err.context.clear();
      send_ints(link, std::span(&refused, 1));
      return;
    }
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

/// Receives the named files. 0 served; 1 with the message in err.
int serve_download(ManagerLink& link, FileUnits& units, ErrorBuffer& err, int n) {
  std::vector<std::string> fields;
  receive_names(link, n, fields);
  if (n < 1) return 0;
  std::vector<std::string> names;
  for (const std::string& f : fields) names.emplace_back(trim_right(f));

  ErrorBuffer ignored;
  for (const std::string& name : names) {
    if (stays_in_working_folder(name)) delete_file(ignored, name);
  }

  std::vector<char> block(TRANSFER_BLOCK);
  for (const std::string& name : names) {
    auto fail = [&](std::string text) {
      close_unit(units, UNIT_TRANSFER);
      err.text = std::move(text);
      err.context.clear();
      return 1;
    };
    if (!stays_in_working_folder(name)) return fail(recording_error(name));
    if (open_file(units, err, -UNIT_TRANSFER, 'w', name, 0) != 0) return fail(recording_error(name));
    std::FILE* file = unit_file(units, UNIT_TRANSFER);
    int32_t count = 0;
    receive_ints(link, std::span(&count, 1));
    if (count < 1) return fail("Error receiving file size from master.");
    for (int32_t b = 1; b <= count; ++b) {
      receive_bytes(link, block);
      size_t length = block.size();
      if (b == count) length = trimmed_length(std::string_view(block.data(), block.size()));
      if (std::fwrite(block.data(), 1, length, file) != length) return fail(recording_error(name));
    }
    if (!close_unit(units, UNIT_TRANSFER)) return fail(recording_error(name));
  }
  return 0;
}

/// Receives a new super-parameter definition and rewrites "mundlev.tpl".
int serve_svda_update(ManagerLink& link, const CaseDef& case_def, SvdaData& svda,
                      ErrorBuffer& err, FileUnits& units, std::FILE* out) {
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

  // An update with more columns than the matrix holds gets a new one, as
  // does one with fewer rows.
  const int columns = std::max(nadj, 0);
  const bool allocated = svda.tbx_rows > 0 || !svda.tbx.empty();
  if (!allocated || svda.tbx_rows > npar || columns > svda.tbx_cols) {
    const size_t rows = static_cast<size_t>(std::max(npar, 0));
    // Both counts are below 2^31, so the cell count cannot overflow.
    const unsigned long long cells =
        static_cast<unsigned long long>(rows) * static_cast<unsigned long long>(columns);
    const unsigned long long bytes =
        cells > std::numeric_limits<unsigned long long>::max() / sizeof(double)
            ? std::numeric_limits<unsigned long long>::max()
            : cells * sizeof(double);
    if (!allocate_within_memory(bytes, [&] {
          svda.tbx = {};
          svda.tbx.assign(static_cast<size_t>(cells), 0.0);
        })) {
      tcp_fail(link, "Failed to allocate TBX.");
    }
    svda.tbx_rows = npar;
    svda.tbx_cols = columns;
  }
  if (npar > 0) {
    for (int j = 0; j < columns; ++j) {
      receive_doubles(link, std::span(svda.tbx.data() + static_cast<size_t>(j) * svda.tbx_rows,
                                      static_cast<size_t>(npar)));
    }
  }
  if (svda.svda_scaling != 0 && svda.svda_nbase > 0) {
    receive_doubles(link, std::span(svda.svda_scale_factor.data(),
                                    static_cast<size_t>(svda.svda_nbase)));
  }

  std::fputs("\n VORN_QJ agent writing new mundlev.tpl....\n", out);
  if (write_mundlev_template(svda, case_def, err, units, svda.svda_scaling) != 0) return 1;
  std::fputs(" - file mundlev.tpl written ok.\n\n", out);
  std::fflush(out);
  return 0;
}

}  // namespace

bool stays_in_working_folder(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  int depth = 0;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

bool receive_command(ManagerLink& link, const CaseDef& case_def, SvdaData& svda, ErrorBuffer& err,
                     FileUnits& units, std::vector<double>& parameters, CommandStatus& status,
                     RunInfo& run_info, std::FILE* out) {
  status = CommandStatus::ready;
  const int32_t word = receive_command_word(link);
  switch (command_kind(word)) {
    case CommandKind::upload_files:
      serve_upload(link, units, err, upload_file_count(word));
      status = CommandStatus::transfer_done;
      return true;
    case CommandKind::download_files:
      status = serve_download(link, units, err, static_cast<int>(download_file_count(word))) == 0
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
      serve_svda_update(link, case_def, svda, err, units, out) != 0) {
    status = CommandStatus::failed;
  }
  return true;
}

}  // namespace qj
