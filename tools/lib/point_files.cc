/*
 * Asks for, reads and checks the text tables of points that the field generators start from, and
 * reads and writes files of deviates. Each ask_ function opens a file through ask_input_file and
 * hands its unit to a read_ function, which runs read_points with the layout for that kind of file
 * and moves the columns into the caller's struct. A reader that fails sets a message on the
 * console and returns false. Lines and word positions pass through con.defn, so a line must be
 * used up before the next is read. For deviates, read_iid_header comes first, then
 * read_iid_realization once per realization, then close_iid, with the position between calls kept
 * in IidFile.
 */
#include "tools/lib/point_files.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/line_reader.h"
#include "common/number_read.h"
#include "common/words.h"

namespace tools {
namespace {

namespace msg {
using shared_msg::cannot_open;
using shared_msg::insufficient_items;
using shared_msg::no_memory;
using shared_msg::reading_line;
constexpr std::string_view source_prompt = " Enter name of 3D source point file: ";
constexpr std::string_view target_prompt = " Enter name of 3D target point file: ";
constexpr std::string_view conditioning_prompt =
    " Enter name of 3D conditioning point file (<Enter> if none): ";
constexpr std::string_view source_header =
    "(' Header on first line of file ',A,' expected to be ','\"x, y, z, volume\".')";
constexpr std::string_view target_header =
    "(' Header on first line of file ',A,' expected to be ',"
    "'\"x, y, z, mean, var, a_hmax, a_hmin, a_vert, bearing, dip, rake\".')";
constexpr std::string_view conditioning_header =
    "(' Header on first line of file ',A,' expected to be ','\"x, y, z, value\".')";
constexpr std::string_view empty = "(' File ',A,' appears to be empty.')";
constexpr std::string_view points_read = "(' - data for ',A,' points read from file ',A,'.')";
constexpr std::string_view volume =
    "(' Zero or negative volume supplied at line ',A,' of file ',A,'.')";
constexpr std::string_view not_positive =
    "(' ',A,' must be greater than zero at line ',A,' of file ',A,'.')";
constexpr std::string_view bearing =
    "(' Bearing must not be less than -360 degrees or greater than ',"
    "'360 degrees at line ',A,' of file ',A,'.')";
constexpr std::string_view dip =
    "(' Dip must not be less than -180 degrees nor greater than 180 degrees ',"
    "'at line ',A,' of file ',A,'.')";
constexpr std::string_view rake =
    "(' Rake must not be less than -90 degrees nor greater than 90 degrees ',"
    "'at line ',A,' of file ',A,'.')";
constexpr std::string_view iid_header = "(' Error reading header to file ',A,'.')";
constexpr std::string_view iid_points =
    "(' The number of source points for which IIDs are provided in file ',A,"
    "' is less than the number of source points provided to this program.')";
constexpr std::string_view iid_reading = "(' Error encountered in reading file ',A,'.')";
}  // namespace msg

enum class Kind { source, target, conditioning };

// Returns false every time, so that a caller can set the message and leave in one return
// statement.
bool fail(Console& con, std::string_view fmt, std::span<const edit::Item> items = {}) {
  set_message(con, fmt, items);
  return false;
}

bool fail_name(Console& con, std::string_view fmt, const std::string& name) {
  set_name_message(con, fmt, name);
  return false;
}

bool fail_line(Console& con, std::string_view fmt, int line_no, const std::string& name) {
  set_line_message(con, fmt, line_no, name);
  return false;
}

// One field's check: the message when the value read is out of range.
enum class Check { none, volume, a_hmax, a_hmin, a_vert, bearing, dip, rake };

// keys and checks hold one entry per column, in file order. header_ok and read_points index them
// up to fields, so the three must be changed together.
struct Layout {
  int fields;
  std::vector<std::vector<std::string_view>> keys;  // per header word; any of them will do
  std::vector<Check> checks;
  std::string_view header_message;
};

// The layouts are static, so the reference returned stays valid for the rest of the run.
const Layout& layout_of(Kind kind) {
  static const Layout source{4,
                             {{"x"}, {"y"}, {"z"}, {"vol"}},
                             {Check::none, Check::none, Check::none, Check::volume},
                             msg::source_header};
  // The fourth column has no keys, so its header word may be anything. The fifth takes either of
  // two keys: "sill" and "variance" pass, "std" does not. Keys are written in lower case because
  // header_ok lowers the line before it compares.
  static const Layout target{
      11,
      {{"x"}, {"y"}, {"z"}, {}, {"si", "va"}, {"max"}, {"min"}, {"ve"}, {"be"}, {"di"}, {"ra"}},
      {Check::none, Check::none, Check::none, Check::none, Check::none, Check::a_hmax,
       Check::a_hmin, Check::a_vert, Check::bearing, Check::dip, Check::rake},
      msg::target_header};
  static const Layout conditioning{4,
                                   {{"x"}, {"y"}, {"z"}, {"val"}},
                                   {Check::none, Check::none, Check::none, Check::none},
                                   msg::conditioning_header};
  switch (kind) {
    case Kind::source:
      return source;
    case Kind::target:
      return target;
    default:
      return conditioning;
  }
}

// Gives word n of the current line, counted from 1, and needs linesplit to have run on that line.
// The stored positions are 1-based and inclusive: a word from column 3 to column 5 becomes
// substr(2, 3). The view points into line_text and must not be kept past the next line.
std::string_view word(const Console& con, int n) {
  const Defn& d = con.defn;
  return std::string_view(d.line_text)
      .substr(d.word_start[n - 1] - 1, d.word_end[n - 1] - d.word_start[n - 1] + 1);
}

// Accepts a header when each word contains one of its column's keys anywhere inside it, so
// "easting_x" serves for x. The order of the columns is fixed, and too few words fail before any
// key is looked at.
bool header_ok(Console& con, const Layout& layout) {
  if (is_blank(con.defn.line_text)) return false;
  if (linesplit(con, layout.fields) != 0) return false;
  // word() still uses the positions that linesplit found, so the change of case must leave every
  // character in its place.
  casetrans(con.defn.line_text, Case::lo);
  for (int i = 0; i < layout.fields; ++i) {
    const std::vector<std::string_view>& keys = layout.keys[i];
    if (keys.empty()) continue;
    // A key counts only if it lies wholly within the first 30 characters of the word.
    const std::string_view w = word(con, i + 1).substr(0, 30);
    bool found = false;
    for (std::string_view key : keys) found = found || w.find(key) != std::string_view::npos;
    if (!found) return false;
  }
  return true;
}

// The value's check; false with the message set.
bool check_value(Console& con, Check check, double v, int line_no, const std::string& name) {
  auto labelled = [&](std::string_view label) {
    // The item is only a view of this text, so the string has to live until fail returns.
    const std::string number = i2a(line_no);
    const edit::Item items[] = {label, std::string_view(number), trimmed(name)};
    return fail(con, msg::not_positive, items);
  };
  switch (check) {
    case Check::none:
      return true;
    case Check::volume:
      // The message is set only when the comparison fails, as || stops at a true left side. Zero
      // is refused along with the negative values.
      return v > 0.0 || fail_line(con, msg::volume, line_no, name);
    case Check::a_hmax:
      return v > 0.0 || labelled("A_hmax");
    case Check::a_hmin:
      return v > 0.0 || labelled("A_hmin");
    case Check::a_vert:
      return v > 0.0 || labelled("A_vert");
    case Check::bearing:
      // Both ends of the range are accepted: -360 and 360 pass, 360.5 does not. Dip and rake
      // follow the same pattern.
      return !(v < -360.0 || v > 360.0) || fail_line(con, msg::bearing, line_no, name);
    case Check::dip:
      return !(v < -180.0 || v > 180.0) || fail_line(con, msg::dip, line_no, name);
    case Check::rake:
      return !(v < -90.0 || v > 90.0) || fail_line(con, msg::rake, line_no, name);
  }
  return true;
}

// Reads a point file into one column per field; closes the unit on success.
bool read_points(Console& con, int unit, const std::string& name, Kind kind,
                 std::vector<std::vector<double>>& columns) {
  // Works in two passes over the file: the first counts the lines that are not blank, the second
  // parses them into columns of exactly that length.
  const Layout& layout = layout_of(kind);
  std::FILE* file = unit_file(con, unit);
  int line_no = 1;
  if (read_data_line(con, file) != 0) return fail_line(con, msg::reading_line, 1, name);
  if (!header_ok(con, layout)) return fail_name(con, layout.header_message, name);
  std::size_t count = 0;
  while (true) {
    const int status = read_data_line(con, file);
    // The end of the file is tested before line_no moves on, while a read error (status 1) is
    // reported with the number of the line that failed.
    if (status == -1) break;
    ++line_no;
    if (status == 1) return fail_line(con, msg::reading_line, line_no, name);
    if (!is_blank(con.defn.line_text)) ++count;
  }
  if (count == 0) return fail_name(con, msg::empty, name);
  try {
    // Every column gets its full length here, so the second pass can store by index.
    columns.assign(layout.fields, std::vector<double>(count));
  } catch (const std::bad_alloc&) {
    return fail(con, msg::no_memory);
  } catch (const std::length_error&) {
    // A count beyond what a vector can ever hold throws length_error instead of bad_alloc; both
    // are reported as a lack of memory.
    return fail(con, msg::no_memory);
  }
  // Counting ran to the end of the file, so that state is cleared and the position set back before
  // the second pass.
  std::clearerr(file);
  std::rewind(file);
  // The header was checked in the first pass and is read again only to step over it.
  if (read_data_line(con, file) != 0) return fail_line(con, msg::reading_line, 1, name);
  line_no = 1;
  // The loop header does not advance point, because a blank line uses up a line number but no slot
  // in the columns.
  for (std::size_t point = 0; point < count;) {
    ++line_no;
    // Here even the end of the file is an error, since the first pass found count lines that are
    // not blank.
    if (read_data_line(con, file) != 0) return fail_line(con, msg::reading_line, line_no, name);
    if (is_blank(con.defn.line_text)) continue;
    // Only too few words are refused; words after the last field are ignored.
    if (linesplit(con, layout.fields) != 0)
      return fail_line(con, msg::insufficient_items, line_no, name);
    for (int f = 0; f < layout.fields; ++f) {
      double v;
      if (!char2double(con, f + 1, v)) return fail_line(con, msg::reading_line, line_no, name);
      // Each value is checked before the next is converted, so the leftmost bad field decides the
      // message. With a_hmax 0 and bearing 400 on one line, a_hmax is reported.
      if (!check_value(con, layout.checks[f], v, line_no, name)) return false;
      columns[f][point] = v;
    }
    ++point;
  }
  close_unit(con, unit);
  const std::string number = i2a(static_cast<int64_t>(count));
  const edit::Item items[] = {std::string_view(number), trimmed(name)};
  put_format(con, msg::points_read, items);
  put_empty_line(con);
  return true;
}

// ---- IID files ----------------------------------------------------------------

int32_t le32(const unsigned char* b) {
  return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                              uint32_t{b[3]} << 24);
}

// The next free-form item of a text IID file, across lines; false at the end.
bool next_item(IidFile& iid, std::FILE* file, std::string_view& item) {
  while (true) {
    // While in_line is false the stored line is not looked at, so clearing the flag drops whatever
    // is left of it. The item returned is a view into iid.line and lasts only until the next line
    // is read.
    if (iid.in_line) {
      std::size_t start = 0, end = 0;
      if (edit::next_word(iid.line, iid.column, start, end)) {
        item = std::string_view(iid.line).substr(start, end - start);
        return true;
      }
    }
    if (!edit::read_line(file, iid.line)) return false;
    iid.column = 0;
    iid.in_line = true;
  }
}

bool next_text_value(IidFile& iid, std::FILE* file, double& value) {
  std::string_view item;
  // The end of the file and an item that is no number both give false; the callers report them
  // alike.
  return next_item(iid, file, item) && edit::read_list_real(item, value);
}

}  // namespace

FileAnswer ask_input_file(Console& con, std::string_view prompt, bool blank_means_none,
                          std::string& name, int& unit) {
  while (true) {
    put_prompt(con, prompt);
    std::string answer;
    read_answer(con, answer, FILE_ANSWER_LENGTH);
    if (is_blank(answer)) {
      if (blank_means_none) return FileAnswer::none;
      continue;
    }
    // The answer is not blank here, so after this shift answer[0] exists and is its first real
    // character.
    answer = left_adjusted(answer);
    // A one-letter answer is padded with a blank: "E" and "e more" are looked up as "E " and "e ",
    // "~e" as it stands. The closing zero lets the array be searched for as a C string.
    const char first_two[] = {answer[0], answer.size() > 1 ? answer[1] : ' ', '\0'};
    if (ESCAPE_LETTERS.find(first_two) != std::string_view::npos) return FileAnswer::escape;
    std::string extracted;
    // An answer that yields no name is asked again without a message, unlike a file that does not
    // open.
    if (!extract_name(answer, extracted)) continue;
    const int opened = open_unit(con, extracted, OpenMode::read);
    if (opened == 0) {
      put_name_format(con, msg::cannot_open, extracted);
      continue;
    }
    // The caller's name and unit change only once a file is open; after none or escape they hold
    // what they held before.
    name = extracted;
    unit = opened;
    return FileAnswer::opened;
  }
}

bool read_source_points(Console& con, int unit, const std::string& name, SourcePoints& points) {
  std::vector<std::vector<double>> c;
  if (!read_points(con, unit, name, Kind::source, c)) return false;
  // The columns arrive in layout order, which must match the order of the struct's members. The
  // same holds for the other two readers.
  points = {std::move(c[0]), std::move(c[1]), std::move(c[2]), std::move(c[3])};
  return true;
}

bool read_target_points(Console& con, int unit, const std::string& name, TargetPoints& points) {
  std::vector<std::vector<double>> c;
  if (!read_points(con, unit, name, Kind::target, c)) return false;
  // Column 8 is the bearing. It is turned only after read_points has checked the range of the
  // value as read, so results may lie outside that range: 30 becomes 60 and -360 becomes 450.
  for (double& b : c[8]) b = 90.0 - b;
  points = {std::move(c[0]), std::move(c[1]), std::move(c[2]), std::move(c[3]),
            std::move(c[4]), std::move(c[5]), std::move(c[6]), std::move(c[7]),
            std::move(c[8]), std::move(c[9]), std::move(c[10])};
  return true;
}

bool read_conditioning_points(Console& con, int unit, const std::string& name,
                              ConditioningPoints& points) {
  std::vector<std::vector<double>> c;
  if (!read_points(con, unit, name, Kind::conditioning, c)) return false;
  points = {std::move(c[0]), std::move(c[1]), std::move(c[2]), std::move(c[3])};
  return true;
}

bool ask_source_file(Console& con, SourcePoints& src) {
  std::string name;
  int unit = 0;
  if (ask_input_file(con, msg::source_prompt, false, name, unit) == FileAnswer::escape)
    return false;
  // A file that opens but fails its checks goes to fatal_stop, which keeps false for the step back
  // alone.
  if (!read_source_points(con, unit, name, src)) fatal_stop(con);
  return true;
}

bool ask_target_file(Console& con, SourcePoints& src, TargetPoints& tgt) {
  std::string name;
  int unit = 0;
  if (ask_input_file(con, msg::target_prompt, false, name, unit) == FileAnswer::escape) {
    // Assigning an empty struct gives back the storage of the columns, which clearing each vector
    // would keep.
    src = SourcePoints{};
    put_empty_line(con);
    return false;
  }
  if (!read_target_points(con, unit, name, tgt)) fatal_stop(con);
  return true;
}

bool ask_conditioning_file(Console& con, TargetPoints& tgt, ConditioningPoints& cond) {
  std::string name;
  int unit = 0;
  switch (ask_input_file(con, msg::conditioning_prompt, true, name, unit)) {
    case FileAnswer::none:
      // Points from an earlier answer must not survive, so no file leaves size() at 0.
      cond = ConditioningPoints{};
      put_empty_line(con);
      return true;
    case FileAnswer::escape:
      put_empty_line(con);
      tgt = TargetPoints{};
      return false;
    case FileAnswer::opened:
      break;
  }
  if (!read_conditioning_points(con, unit, name, cond)) fatal_stop(con);
  return true;
}

bool names_binary_form(std::string_view name) {
  const std::string_view t = trimmed(name);
  // A name shorter than four characters is taken whole and padded below, so "bin" is compared as
  // "bin " and does not match.
  const std::size_t from = t.size() >= 4 ? t.size() - 4 : 0;
  std::string tail(t.substr(from, 4));
  tail.resize(4, ' ');
  casetrans(tail, Case::lo);
  return tail == ".bin";
}

bool read_iid_header(Console& con, IidFile& iid, std::size_t nsource) {
  std::FILE* file = unit_file(con, iid.unit);
  if (iid.binary) {
    unsigned char b[8];
    // The binary header is eight bytes, nreal in the first four and npoints in the next four,
    // lowest byte first.
    if (std::fread(b, 1, 8, file) != 8) return fail_name(con, msg::iid_header, iid.name);
    iid.nreal = le32(b);
    iid.npoints = le32(b + 4);
  } else {
    std::string_view item;
    // The two counts are free-form items, so they may stand on one line or on two.
    if (!next_item(iid, file, item) || !edit::read_list_int(item, iid.nreal))
      return fail_name(con, msg::iid_header, iid.name);
    if (!next_item(iid, file, item) || !edit::read_list_int(item, iid.npoints))
      return fail_name(con, msg::iid_header, iid.name);
  }
  // The sign is tested first, because a negative count converted to size_t would become huge and
  // pass the comparison. This check also keeps npoints - nsource in read_iid_realization from
  // wrapping round, provided the same nsource is passed there.
  if (iid.npoints < 0 || static_cast<std::size_t>(iid.npoints) < nsource)
    return fail_name(con, msg::iid_points, iid.name);
  iid.pending = 0;
  return true;
}

bool read_iid_realization(Console& con, IidFile& iid, std::size_t nsource, double* values,
                          std::size_t stride) {
  std::FILE* file = unit_file(con, iid.unit);
  if (iid.binary) {
    if (iid.pending > 0) {
      // Pass over the previous realization's values beyond the points used.
      static_assert(sizeof(long) >= 8);
      // With npoints 4 and nsource 3 one value is pending, so the position moves on by 8 bytes.
      // Because the skip waits for the next call, unused values after the last realization taken
      // are never needed.
      if (std::fseek(file, static_cast<long>(iid.pending * 8), SEEK_CUR) != 0)
        return fail_name(con, msg::iid_reading, iid.name);
      iid.pending = 0;
    }
    std::vector<unsigned char> bytes(nsource * 8);
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
      return fail_name(con, msg::iid_reading, iid.name);
    for (std::size_t j = 0; j < nsource; ++j) {
      uint64_t u = 0;
      // Starts from the highest byte, so that byte 0 of the file ends up lowest in u whatever the
      // byte order of the host.
      for (int b = 7; b >= 0; --b) u = u << 8 | bytes[8 * j + b];
      const double v = std::bit_cast<double>(u);
      // Like a text that is no number, a value that is none is refused.
      if (!std::isfinite(v)) return fail_name(con, msg::iid_reading, iid.name);
      // The stride lets a caller interleave realizations: with stride 2, values 0, 1 and 2 go to
      // places 0, 2 and 4.
      values[j * stride] = v;
    }
  } else {
    double ignored;
    // Text has no fixed width, so the leftover values must be read one by one, and each still has
    // to be a number.
    for (; iid.pending > 0; --iid.pending)
      if (!next_text_value(iid, file, ignored)) return fail_name(con, msg::iid_reading, iid.name);
    // Each realization begins on a new line.
    iid.in_line = false;
    // The values may run over several lines. A failure part way leaves the earlier ones already
    // stored.
    for (std::size_t j = 0; j < nsource; ++j)
      if (!next_text_value(iid, file, values[j * stride]))
        return fail_name(con, msg::iid_reading, iid.name);
  }
  iid.pending = static_cast<std::size_t>(iid.npoints) - nsource;
  return true;
}

void close_iid(Console& con, IidFile& iid) {
  close_unit(con, iid.unit);
  iid.unit = 0;
  put_name_format(con, shared_msg::read_ok, iid.name);
}

namespace {

// The reverse of le32: 260 is stored as 4, 1, 0, 0. The shifts work on the unsigned form, so a
// negative value is written as its two's complement bits.
void put_le32(unsigned char* out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(u >> (8 * i));
}

// A little-endian host already holds doubles in the file's byte order and writes the array as it
// is; any other host first lays the bytes out lowest first in a buffer.
bool write_doubles(std::FILE* file, const double* values, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    return write_bytes(file, values, n * sizeof(double));
  } else {
    std::vector<unsigned char> bytes(n * 8);
    for (std::size_t i = 0; i < n; ++i) {
      const uint64_t u = std::bit_cast<uint64_t>(values[i]);
      for (int b = 0; b < 8; ++b) bytes[8 * i + b] = static_cast<unsigned char>(u >> (8 * b));
    }
    return write_bytes(file, bytes.data(), bytes.size());
  }
}

}  // namespace

bool write_binary_realizations(std::FILE* file, int32_t nreal, int32_t npoints,
                               const double* values) {
  unsigned char header[8];
  put_le32(header, nreal);
  put_le32(header + 4, npoints);
  if (!write_bytes(file, header, sizeof header)) return false;
  // npoints must not be negative, as this conversion would turn it into a huge length.
  const std::size_t n = static_cast<std::size_t>(npoints);
  // Realization k starts at k * n, multiplied as size_t so that the product is not held to 32
  // bits. With nreal 0 only the header is written, and a failed write stops the loop with the file
  // partly written.
  for (int32_t k = 0; k < nreal; ++k)
    if (!write_doubles(file, values + static_cast<std::size_t>(k) * n, n)) return false;
  return true;
}

}  // namespace tools
