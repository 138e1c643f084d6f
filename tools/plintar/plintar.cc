/*
 * Asks for an input file, column positions, labels, an output file and a line factor, then turns
 * each non-blank data line into three line segments in a VTK file. The dialogue is a state
 * machine: plintar calls the ask function of the current step, each answer lands in one shared
 * Run, and the returned Step says where to go next. Once the factor is accepted, read_and_write
 * reads the input twice, first to count points for the VTK headers and then to convert them.
 * Segment ends go out while reading; user data waits in memory for its later sections.
 */
#include "tools/plintar/plintar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "common/edit_format.h"

namespace plintar {
namespace {

using tools::Console;

using tools::FILE_ANSWER_LENGTH;
constexpr int LABEL_LENGTH = 40;
constexpr int MAX_COLUMN = 50;
constexpr int MAX_DATA_COLUMNS = 9;
// Slot 0 of the labels belongs to atype, so user data k sits at k + 1 both in the labels and in
// each rrdat row; nine data columns plus one make ten.
constexpr int RRDAT_COLUMNS = 10;

// The single-precision pi widened to double.
constexpr double PI = static_cast<double>(3.14159265358979f);
// Fails to compile if the f suffix is lost. The value exceeds pi by about 8.7e-8, enough to make
// the cosine of 90 degrees about -4.4e-8 and so decide which segment end prints as -0.0000.
static_assert(PI == 3.1415927410125732);
constexpr double ONE_OVER_180 = 1.0 / 180.0;

namespace msg {
constexpr std::string_view banner =
    "(' Program PLINTAR reads a columnar data file in which values for 3D ',"
    "'anisotropy hyperparameters are provided. It writes a VTK file that allows display of these.')";
constexpr std::string_view input_prompt = " Enter name of anisotropy specification file: ";
constexpr std::string_view coordinate_prompt = " In what column do point coordinates begin? ";
constexpr std::string_view hyper_prompt = " In what column do variogram hyperparameters begin? ";
constexpr std::string_view data_prompt = " Read data from column number (<Enter> if no more): ";
constexpr std::string_view label_prompt = " Provide a label for this data: ";
constexpr std::string_view skip_prompt = " Skip a line at top of file? (y/n): ";
constexpr std::string_view output_prompt = " Enter name for VTK output file: ";
constexpr std::string_view factor_prompt = " Apply what factor to line lengths? (<Enter> if 1.0): ";
constexpr std::string_view column_too_high = "(/,' Column number too high. Try again.',/)";
constexpr std::string_view no_room = "(/,' This leaves no room for point coordinates.',/)";
constexpr std::string_view cannot_open_output = "(/,' Cannot open file for output. Try again.',/)";
using tools::shared_msg::read_ok;
constexpr std::string_view first_line = "(' Error reading first line of file ',A,'.')";
constexpr std::string_view no_data = "(' File ',A,' does not appear to contain data.')";
constexpr std::string_view no_memory = "(' Error in memory allocation. Cannot continue execution.')";
constexpr std::string_view insufficient = "(' Insufficient entries on line ',A,' of file ',A,'.')";
constexpr std::string_view bad_data = "(' Error reading data from line ',A,' of file ',A,'.')";
constexpr std::string_view bad_bearing =
    "(' Bearing must not be less than -360 degrees or greater than ','360 degrees at line ',A,"
    "' of file ',A,'.')";
constexpr std::string_view bad_dip =
    "(' Dip must not be less than -180 degrees nor greater than 180 degrees ','at line ',A,"
    "' of file ',A,'.')";
constexpr std::string_view bad_rake =
    "(' Rake must not be less than -90 degrees nor greater than 90 degrees ','at line ',A,"
    "' of file ',A,'.')";
}  // namespace msg

// Answers collected by the dialogue. A unit of 0 means no file is open. Columns count from 1, and
// labels[k + 1] names data_columns[k], so the two must change together.
struct Run {
  std::string input_name;
  std::string output_name;
  int input_unit = 0;
  int output_unit = 0;
  int32_t coord_column = 0;
  int32_t hyper_column = 0;
  std::vector<int32_t> data_columns;
  std::array<std::string, RRDAT_COLUMNS> labels;
  bool skip_header = false;
  double line_factor = 1.0;
};

enum class Step { input, coord, hyper, data, skip, output, factor, done, quit };

// plintar's fatal messages end without an empty line.
constexpr bool FATAL_ENDSPACE = false;

// Reads a left-adjusted text answer, asking again while it is blank.
std::string ask_text(Console& con, std::string_view prompt, int width) {
  while (true) {
    tools::put_prompt(con, prompt);
    std::string answer;
    tools::read_answer(con, answer, width);
    // Left adjustment lets the callers' step-back test recognise an answer with leading spaces.
    if (!tools::is_blank(answer)) return tools::left_adjusted(answer);
  }
}

// Reads a column number: 0 escape, -1 blank, else the accepted column.
int32_t ask_column(Console& con, std::string_view prompt) {
  while (true) {
    tools::put_prompt(con, prompt);
    int32_t value = 0;
    const int result = tools::int_key_read(con, value);
    if (con.defn.escape_flag == 1) {
      con.defn.escape_flag = 0;
      return 0;
    }
    if (result == -1) return -1;
    // Unreadable, zero and negative answers are asked again without a message, which also keeps 0
    // and -1 free as return codes.
    if (result != 0 || value <= 0) continue;
    if (value > MAX_COLUMN) {
      tools::put_format(con, msg::column_too_high);
      continue;
    }
    return value;
  }
}

Step ask_input(Console& con, Run& run) {
  while (true) {
    const std::string answer = ask_text(con, msg::input_prompt, FILE_ANSWER_LENGTH);
    if (tools::is_step_back(answer)) return Step::quit;
    std::string name;
    if (!tools::extract_name(answer, name, FILE_ANSWER_LENGTH)) continue;
    const int unit = tools::open_unit(con, name, tools::OpenMode::read);
    if (unit == 0) continue;
    run.input_unit = unit;
    run.input_name = name;
    tools::put_empty_line(con);
    return Step::coord;
  }
}

Step ask_coord(Console& con, Run& run) {
  while (true) {
    const int32_t column = ask_column(con, msg::coordinate_prompt);
    if (column == 0) {
      tools::close_unit(con, run.input_unit);
      run.input_unit = 0;
      tools::put_empty_line(con);
      return Step::input;
    }
    if (column < 0) continue;
    run.coord_column = column;
    return Step::hyper;
  }
}

Step ask_hyper(Console& con, Run& run) {
  while (true) {
    const int32_t column = ask_column(con, msg::hyper_prompt);
    if (column == 0) {
      tools::put_empty_line(con);
      return Step::coord;
    }
    if (column < 0) continue;
    // Coordinates take three columns from coord_column. With 2 they fill 2, 3 and 4, so 4 is
    // refused and 5 is the first start accepted.
    if (column < run.coord_column + 3) {
      tools::put_format(con, msg::no_room);
      continue;
    }
    run.hyper_column = column;
    run.labels[0] = "atype";
    run.data_columns.clear();
    return Step::data;
  }
}

// The label of the column just given; false when the user steps back.
bool ask_label(Console& con, std::string& label) {
  while (true) {
    const std::string answer = ask_text(con, msg::label_prompt, LABEL_LENGTH);
    if (tools::is_step_back(answer)) return false;
    if (tools::extract_name(answer, label, LABEL_LENGTH)) return true;
  }
}

Step ask_data_columns(Console& con, Run& run) {
  // A ninth column ends the list without a further prompt; before that, a blank answer ends it,
  // even with no column given.
  while (run.data_columns.size() < MAX_DATA_COLUMNS) {
    tools::put_empty_line(con);
    const int32_t column = ask_column(con, msg::data_prompt);
    if (column == 0) {
      tools::put_empty_line(con);
      return Step::hyper;
    }
    if (column < 0) break;
    std::string label;
    if (!ask_label(con, label)) {
      tools::put_empty_line(con);
      continue;
    }
    run.data_columns.push_back(column);
    // push_back has already raised the size, so the first column writes labels[1] and leaves atype
    // in labels[0].
    run.labels[run.data_columns.size()] = label;
  }
  tools::put_empty_line(con);
  return Step::skip;
}

Step ask_skip(Console& con, Run& run) {
  const char letter = tools::ask_letter(con, msg::skip_prompt, "eyn");
  tools::put_empty_line(con);
  if (letter == 'e') {
    // ask_data_columns appends to the list. If nine entries were left in it, its loop would not
    // run and this question would come straight back.
    run.data_columns.clear();
    return Step::data;
  }
  run.skip_header = letter == 'y';
  return Step::output;
}

Step ask_output(Console& con, Run& run) {
  while (true) {
    const std::string answer = ask_text(con, msg::output_prompt, FILE_ANSWER_LENGTH);
    if (tools::is_step_back(answer)) {
      tools::put_empty_line(con);
      return Step::skip;
    }
    std::string name;
    if (!tools::extract_name(answer, name, FILE_ANSWER_LENGTH)) continue;
    // Opening at this point creates the file before the factor is asked, so stepping back later
    // leaves an empty file behind.
    const int unit = tools::open_unit(con, name, tools::OpenMode::write_text);
    if (unit == 0) {
      tools::put_format(con, msg::cannot_open_output);
      continue;
    }
    run.output_unit = unit;
    run.output_name = name;
    return Step::factor;
  }
}

Step ask_factor(Console& con, Run& run) {
  while (true) {
    tools::put_prompt(con, msg::factor_prompt);
    double value = 1.0;
    const int result = tools::double_key_read(con, value);
    if (con.defn.escape_flag == 1) {
      con.defn.escape_flag = 0;
      tools::put_empty_line(con);
      tools::close_unit(con, run.output_unit);
      run.output_unit = 0;
      return Step::output;
    }
    // Enter alone gives 1.0. Writing the test as !(value > 0) rejects NaN along with zero and
    // negative factors.
    if (result == -1) value = 1.0;
    else if (result != 0 || !(value > 0)) continue;
    run.line_factor = value;
    return Step::done;
  }
}

void skip_first_line(Console& con, const Run& run) {
  if (!run.skip_header) return;
  if (tools::read_data_line(con, tools::unit_file(con, run.input_unit)) != 0) {
    tools::fatal_name(con, msg::first_line, run.input_name, FATAL_ENDSPACE);
  }
}

// Counts non-blank lines without parsing them, so a header that was not skipped or a faulty line
// counts as a point too. convert_points must use the same blank test, or the counts in the VTK
// headers would not match the points written.
int64_t count_points(Console& con, const Run& run) {
  std::FILE* file = tools::unit_file(con, run.input_unit);
  int64_t n = 0;
  while (tools::read_data_line(con, file) == 0) {
    if (!tools::is_blank(con.defn.line_text)) ++n;
  }
  return n;
}

// v[k] is axis k as an x, y, z vector of length lengths[k], which is half of the drawn segment
// before the factor.
struct Axes {
  std::array<std::array<double, 3>, 3> v;
};

// Puts each length on its own coordinate axis, then turns the vector by rake about x, by dip in
// the x-z plane and by 90 - bearing in the x-y plane. The order matters, since rotations do not
// commute. A first length of 2 at bearing 0 without dip or rake gives theta = 90 degrees and the
// vector (0, 2, 0), while bearing 90 leaves it on x.
Axes principal_axes(const std::array<double, 3>& lengths, double bearing, double dip, double rake) {
  const double theta = PI * (90.0 - bearing) * ONE_OVER_180;
  const double delta = PI * dip * ONE_OVER_180;
  const double rho = rake * PI * ONE_OVER_180;
  const double cr = std::cos(rho), sr = std::sin(rho);
  const double cd = std::cos(delta), sd = std::sin(delta);
  const double ct = std::cos(theta), st = std::sin(theta);
  Axes axes;
  for (int k = 0; k < 3; ++k) {
    const double x = k == 0 ? lengths[0] : 0.0;
    const double y = k == 1 ? lengths[1] : 0.0;
    const double z = k == 2 ? lengths[2] : 0.0;
    double y1, z1, x1;
    // The argument order selects the plane: the first two components turn and the third passes
    // through. Here y and z turn and x stays.
    rotation(y, z, x, cr, sr, y1, z1, x1);
    double x2, z2, y2;
    rotation(x1, z1, y1, cd, sd, x2, z2, y2);
    double x3, y3, z3;
    rotation(x2, y2, z2, ct, st, x3, y3, z3);
    axes.v[k] = {x3, y3, z3};
  }
  return axes;
}

void put_point(tools::OutputText& vtk, double x, double y, double z) {
  std::string& t = vtk.text;
  edit::put_fixed(t, x, 13, 4);
  edit::put_blanks(t, 3);
  edit::put_fixed(t, y, 13, 4);
  edit::put_blanks(t, 3);
  edit::put_fixed(t, z, 13, 4);
  vtk.end_line();
}

// Reads the data lines, writing the segment end points as it goes, and
// keeps the user data in rrdat.
void convert_points(Console& con, const Run& run, tools::OutputText& vtk,
                    std::vector<double>& rrdat, int64_t n) {
  std::FILE* file = tools::unit_file(con, run.input_unit);
  int64_t line_no = run.skip_header ? 1 : 0;
  // The VTK file keeps the points written before a faulty line.
  auto stop = [&](std::string_view fmt) {
    vtk.flush();
    tools::fatal_line(con, fmt, line_no, run.input_name, FATAL_ENDSPACE);
  };
  // The largest column that the conversions below will read. Hyperparameters from 4 and data in 10
  // give max(9, 10) = 10; coordinates need no check, as ask_hyper made them come before the
  // hyperparameters.
  int32_t required = run.hyper_column + 5;
  for (int32_t c : run.data_columns) required = std::max(required, c);
  int64_t point = 0;
  while (point < n && tools::read_data_line(con, file) == 0) {
    // Header and blank lines count too, so messages give the line's position in the file.
    ++line_no;
    if (tools::is_blank(con.defn.line_text)) continue;
    // The steps below rely on stop not returning: they expect enough entries and, later, converted
    // values.
    if (tools::linesplit(con, required) != 0) stop(msg::insufficient);
    double xyz[3];
    double hyper[6];
    for (int i = 0; i < 3; ++i) {
      if (!tools::char2double(con, run.coord_column + i, xyz[i])) {
        stop(msg::bad_data);
      }
    }
    for (int i = 0; i < 6; ++i) {
      if (!tools::char2double(con, run.hyper_column + i, hyper[i])) {
        stop(msg::bad_data);
      }
    }
    for (size_t k = 0; k < run.data_columns.size(); ++k) {
      double& slot = rrdat[static_cast<size_t>(point) * RRDAT_COLUMNS + k + 1];
      if (!tools::char2double(con, run.data_columns[k], slot)) {
        stop(msg::bad_data);
      }
    }
    const double bearing = hyper[3], dip = hyper[4], rake = hyper[5];
    // The limits themselves pass. All three angle checks precede put_point, so a line with a bad
    // angle adds no points to the file.
    if (bearing < -360.0 || bearing > 360.0) stop(msg::bad_bearing);
    if (dip < -180.0 || dip > 180.0) stop(msg::bad_dip);
    if (rake < -90.0 || rake > 90.0) stop(msg::bad_rake);
    const Axes axes = principal_axes({hyper[0], hyper[1], hyper[2]}, bearing, dip, rake);
    const double f = run.line_factor;
    for (const auto& a : axes.v) {
      put_point(vtk, xyz[0] - f * a[0], xyz[1] - f * a[1], xyz[2] - f * a[2]);
      put_point(vtk, xyz[0] + f * a[0], xyz[1] + f * a[1], xyz[2] + f * a[2]);
    }
    ++point;
  }
}

// Relies on the order in which convert_points wrote the ends. Data point p owns cells 3p to 3p +
// 2, and cell m joins points 2m and 2m + 1. For p = 1 the second axis is cell 4, joining points 8
// and 9.
void write_cells(const Run& run, tools::OutputText& vtk, const std::vector<double>& rrdat,
                 int64_t n) {
  std::string& t = vtk.text;
  vtk.end_line();
  // Each cell lists a count of 2 and two point indices, three integers, hence 9n integers for 3n
  // cells.
  vtk.line("LINES " + tools::i2a(3 * n) + " " + tools::i2a(9 * n));
  for (int64_t m = 0; m < 3 * n; ++m) {
    t += "2   ";
    edit::put_int(t, 2 * m, 10);
    edit::put_blanks(t, 2);
    edit::put_int(t, 2 * m + 1, 10);
    vtk.end_line();
  }
  vtk.line("CELL_DATA " + tools::i2a(3 * n));
  vtk.line("SCALARS " + run.labels[0] + " int  1");
  vtk.line("LOOKUP_TABLE default");
  for (int64_t p = 0; p < n; ++p) {
    for (int axis = 1; axis <= 3; ++axis) {
      edit::put_int(t, axis, 10);
      vtk.end_line();
    }
  }
  for (size_t k = 0; k < run.data_columns.size(); ++k) {
    vtk.line("SCALARS " + std::string(tools::trimmed(run.labels[k + 1])) + " float 1");
    vtk.line("LOOKUP_TABLE default");
    for (int64_t p = 0; p < n; ++p) {
      const double value = rrdat[static_cast<size_t>(p) * RRDAT_COLUMNS + k + 1];
      // CELL_DATA holds one value per segment, so a point's value is repeated for its three axes.
      for (int i = 0; i < 3; ++i) {
        edit::put_general(t, value, 14, 7, 0, 1);
        vtk.end_line();
      }
    }
  }
}

void read_and_write(Console& con, Run& run) {
  std::FILE* input = tools::unit_file(con, run.input_unit);
  skip_first_line(con, run);
  const int64_t n = count_points(con, run);
  if (n == 0) tools::fatal_name(con, msg::no_data, run.input_name, FATAL_ENDSPACE);
  std::rewind(input);
  std::clearerr(input);
  skip_first_line(con, run);
  std::vector<double> rrdat;
  // Counting and allocation come before the first VTK line, so a failure in either leaves the
  // output without text.
  if (!tools::allocate(rrdat, static_cast<size_t>(n), RRDAT_COLUMNS, 0.0))
    tools::fatal_format(con, msg::no_memory, {}, FATAL_ENDSPACE);
  tools::OutputText vtk{con, run.output_unit, run.output_name, FATAL_ENDSPACE};
  vtk.line("# vtk DataFile Version 1.0");
  vtk.line(" File written by PLINTAR");
  vtk.line("ASCII");
  vtk.end_line();
  vtk.line("DATASET POLYDATA");
  vtk.line("POINTS " + tools::i2a(6 * n) + " DOUBLE");
  convert_points(con, run, vtk, rrdat, n);
  tools::close_unit(con, run.input_unit);
  run.input_unit = 0;
  tools::put_name_format(con, msg::read_ok, run.input_name);
  write_cells(run, vtk, rrdat, n);
  vtk.close();
}

}  // namespace

// u, v and w are copies, so the outputs may refer to the variables passed in; v_out still uses the
// original u.
void rotation(double u, double v, double w, double c, double s, double& u_out, double& v_out,
              double& w_out) {
  u_out = c * u - s * v;
  v_out = s * u + c * v;
  w_out = w;
}

void plintar(Console& con) {
  tools::set_message(con, msg::banner);
  tools::write_message(con, {.leadspace = true, .endspace = true});
  Run run;
  Step step = Step::input;
  while (step != Step::done) {
    switch (step) {
      case Step::input: step = ask_input(con, run); break;
      case Step::coord: step = ask_coord(con, run); break;
      case Step::hyper: step = ask_hyper(con, run); break;
      case Step::data: step = ask_data_columns(con, run); break;
      case Step::skip: step = ask_skip(con, run); break;
      case Step::output: step = ask_output(con, run); break;
      case Step::factor: step = ask_factor(con, run); break;
      case Step::done: break;
      // Neither file is open at this point: ask_coord and ask_factor close theirs when the user
      // steps back over them.
      case Step::quit: return;
    }
  }
  read_and_write(con, run);
}

}  // namespace plintar
