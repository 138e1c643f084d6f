/*
 * Computes random field values at target points as weighted sums of source deviates, and asks the
 * console questions that choose the weighting. The questions come first: ask_domain may turn means
 * and conditioning values into logarithms, and ask_threshold derives the cut from the function
 * that ask_averaging_function stored. For each target, generate_target_plain then builds a Kernel,
 * sums the sources that pass, has conditioned_moments adjust mean and variance, and scales the sum
 * to them.
 */
#include "tools/lib/moving_average.h"

#include <cstdio>
#include <string>

#include "common/edit_format.h"

namespace tools {
namespace {

namespace msg {
constexpr std::string_view domain_prompt =
    " Express stochasticity in natural or log domain? [n/l]: ";
constexpr std::string_view mean_not_positive =
    " The mean value supplied for at least one target point is zero or negative.";
constexpr std::string_view value_not_positive =
    " The value supplied for at least one conditioning point is zero or negative.";
constexpr std::string_view function_prompt =
    " Is moving ave spherical, exponential, gaussian or power? [s/x/g/p(..)]: ";
constexpr std::string_view power_not_positive = " Power must be positive. Try again.";
constexpr std::string_view negative_threshold = " Must not be negative. Try again.";
constexpr std::string_view block_heading =
    "(/,' - undertaking spatial averaging for array block ',A,'...')";
constexpr std::string_view too_far =
    "(' Target point ',A,' is too far from all source points for ',"
    "'spatial integration to take place. Increase source point density ',"
    "'or range of local averaging function.')";
}  // namespace msg

constexpr int FUNCTION_ANSWER_LENGTH = 20;
constexpr int THRESHOLD_ANSWER_LENGTH = 30;

}  // namespace

// Solves w >= T for the squared distance, so kernel_weight can drop a point before taking a root
// or an exponential. exp(-d) gives d*d <= ln(T)^2 and exp(-d*d) gives d*d <= -ln(T): 132.5 and
// 11.51 for T = 1e-5. For the spherical and power functions kernel_weight tests against one axis
// length and does not read the cut.
double cut_for(char ma_type, double threshold) {
  if (threshold == 0.0) return CUT_UNLIMITED;
  switch (ma_type) {
    case 'x': {
      const double l = std::log(threshold);
      return l * l;
    }
    case 'g':
      return -std::log(threshold);
    default:
      return 1.0;
  }
}

// Does the trigonometry and the divisions once per target, so kernel_components needs only
// products and sums per source. The axis lengths must not be zero.
Kernel make_kernel(const TargetPoints& tgt, std::size_t t, const Averaging& avg) {
  const double b = tgt.bearing[t] * DEG_TO_RAD;
  const double dp = tgt.dip[t] * DEG_TO_RAD;
  const double r = tgt.rake[t] * DEG_TO_RAD;
  Kernel k;
  k.cb = std::cos(b);
  k.sb = std::sin(b);
  k.cd = std::cos(dp);
  k.sd = std::sin(dp);
  k.cr = std::cos(r);
  k.sr = std::sin(r);
  k.ihx = 1.0 / tgt.a_hmax[t];
  k.ihn = 1.0 / tgt.a_hmin[t];
  k.iv = 1.0 / tgt.a_vert[t];
  k.ma_type = avg.ma_type;
  k.power = avg.power;
  k.cut = avg.cut;
  return k;
}

// Weights each conditioning value by w / (1 - w), so w = 0.75 counts 3 and w = 0.5 counts 1, and
// shifts the mean by the weighted average deviation. The variance shrinks by the largest w alone.
void conditioned_moments(const Kernel& k, const TargetPoints& tgt, std::size_t t,
                         const ConditioningPoints& cond, std::vector<double>& ratio, double& m,
                         double& v) {
  m = tgt.mean[t];
  v = tgt.var[t];
  const std::size_t ncond = cond.size();
  if (ncond == 0) return;
  // Points outside keep this ratio and so a weight of 1e-30, negligible beside an ordinary one.
  ratio.assign(ncond, CUT_UNLIMITED);
  double wmax = -1.0e300;
  std::size_t inside = 0;
  for (std::size_t c = 0; c < ncond; ++c) {
    double w;
    if (!kernel_weight(k, cond.x[c] - tgt.x[t], cond.y[c] - tgt.y[t], cond.z[c] - tgt.z[t], w))
      continue;
    ++inside;
    // Taken before the floor below, which keeps the division finite at w = 0.
    if (w > wmax) wmax = w;
    if (w <= 1.0e-30) w = 1.0e-30;
    ratio[c] = (1.0 - w) / w;
  }
  // Otherwise the equal tiny weights of the outside points would pull the mean to their plain
  // average.
  if (inside == 0) return;
  double sq = 0.0, sqd = 0.0;
  for (std::size_t c = 0; c < ncond; ++c) {
    // At w = 1 the ratio is 0, and 1e30 stands in for an infinite weight.
    const double q = ratio[c] <= 0.0 ? 1.0e30 : 1.0 / ratio[c];
    sq = sq + q;
    sqd = sqd + q * (cond.value[c] - tgt.mean[t]);
  }
  m = tgt.mean[t] + sqd / sq;
  v = tgt.var[t] * (1.0 - wmax);
  if (v < 0.0) v = 0.0;
}

bool generate_target_plain(const FieldInputs& in, std::size_t t, const double* deviates, int nb,
                           int r0, std::vector<double>& field, std::vector<double>& blocksum,
                           std::vector<double>& ratio) {
  const SourcePoints& src = *in.src;
  const TargetPoints& tgt = *in.tgt;
  if (tgt.var[t] < 0.0) return true;
  const Kernel k = make_kernel(tgt, t, in.avg);
  const std::size_t ns = src.size(), nt = tgt.size();
  blocksum.assign(nb, 0.0);
  double sumsq = 0.0;
  for (std::size_t j = 0; j < ns; ++j) {
    double w;
    if (!kernel_weight(k, src.x[j] - tgt.x[t], src.y[j] - tgt.y[t], src.z[j] - tgt.z[t], w))
      continue;
    const double f = w * src.volume[j];
    for (int b = 0; b < nb; ++b) blocksum[b] = blocksum[b] + f * deviates[b * ns + j];
    sumsq = sumsq + f * f;
  }
  // Also zero when sources passed but each product was 0, such as a spherical weight at distance
  // 1; the division below needs a nonzero sum.
  if (sumsq == 0.0) return false;
  double m, v;
  conditioned_moments(k, tgt, t, *in.cond, ratio, m, v);
  // Independent deviates of unit variance give a sum of variance sumsq, which this factor brings
  // to v.
  const double scale = std::sqrt(v / sumsq);
  for (int b = 0; b < nb; ++b)
    field[static_cast<std::size_t>(r0 + b) * nt + t] =
        field_value(in.avg.domain, m, scale, blocksum[b]);
  return true;
}

Answer ask_domain(Console& con, TargetPoints& tgt, ConditioningPoints& cond, Averaging& avg,
                  LogUndo& undo) {
  const char letter = ask_letter(con, msg::domain_prompt, "enl");
  if (letter == 'e') return Answer::escape;
  avg.domain = letter;
  if (letter == 'n') return Answer::ok;
  // Both copies are taken before either loop, so undo_domain can restore everything after a fatal
  // stop partway.
  undo.mean = tgt.mean;
  undo.value = cond.value;
  for (double& m : tgt.mean) {
    if (m <= 0.0) {
      set_message(con, std::string("('") + std::string(msg::mean_not_positive) + "')");
      return Answer::fatal;
    }
    m = std::log10(m);
  }
  for (double& v : cond.value) {
    if (v <= 0.0) {
      set_message(con, std::string("('") + std::string(msg::value_not_positive) + "')");
      return Answer::fatal;
    }
    v = std::log10(v);
  }
  return Answer::ok;
}

// In the natural domain ask_domain leaves undo unfilled, and moving it back would empty the
// points. The move uses the copies up, so call this once per transform.
void undo_domain(TargetPoints& tgt, ConditioningPoints& cond, const Averaging& avg, LogUndo& undo) {
  if (avg.domain != 'l') return;
  tgt.mean = std::move(undo.mean);
  cond.value = std::move(undo.value);
  undo = LogUndo{};
}

Answer ask_averaging_function(Console& con, Averaging& avg) {
  while (true) {
    put_prompt(con, msg::function_prompt);
    std::string answer;
    read_answer(con, answer, FUNCTION_ANSWER_LENGTH);
    if (is_blank(answer)) continue;
    casetrans(answer, Case::lo);
    if (trimmed(answer) == "e") return Answer::escape;
    std::string rest = left_adjusted(answer);
    const std::string_view whole = trimmed(rest);
    if (whole == "s" || whole == "x" || whole == "g") {
      avg.ma_type = whole[0];
      return Answer::ok;
    }
    if (rest[0] != 'p') continue;
    rest = left_adjusted(std::string_view(rest).substr(1));
    if (rest.empty() || rest[0] != '(') continue;
    rest = left_adjusted(std::string_view(rest).substr(1));
    // The last nonblank character must close the bracket, so p(1)2 is refused. An answer of p
    // (0.5) has become 0.5) by now and loses its final character below.
    const std::size_t close = trimmed(rest).size();
    if (close == 0 || rest[close - 1] != ')') continue;
    rest.resize(close - 1);
    if (is_blank(rest)) continue;
    double power;
    if (!a2d(rest, power)) continue;
    if (power <= 0.0) {
      put_line(con, msg::power_not_positive);
      continue;
    }
    avg.ma_type = 'p';
    avg.power = power;
    return Answer::ok;
  }
}

// Run it after ask_averaging_function, since the cut depends on avg.ma_type. An escape leaves avg
// unchanged.
Answer ask_threshold(Console& con, std::string_view prompt, Averaging& avg) {
  double threshold;
  while (true) {
    put_prompt(con, prompt);
    std::string answer;
    read_answer(con, answer, THRESHOLD_ANSWER_LENGTH);
    if (is_blank(answer)) {
      threshold = DEFAULT_THRESHOLD;
      break;
    }
    if (is_step_back(answer)) return Answer::escape;
    if (!a2d(answer, threshold)) continue;
    if (threshold < 0.0) {
      put_line(con, msg::negative_threshold);
      continue;
    }
    break;
  }
  avg.threshold = threshold;
  avg.cut = cut_for(avg.ma_type, threshold);
  return Answer::ok;
}

void put_block_heading(Console& con, int block) {
  const std::string number = i2a(block);
  const edit::Item items[] = {std::string_view(number)};
  put_format(con, msg::block_heading, items);
}

void start_progress(Console& con, Progress& progress) {
  put_prompt(con, "   node :");
  flush_console(con);
  progress.appended = 0;
}

void show_progress(Console& con, Progress& progress, std::size_t t, std::size_t ntarget) {
  if (t % 5000 != 0) return;
  std::string number;
  edit::put_int(number, static_cast<int64_t>(t), 8);
  put_prompt(con, number);
  // Eight numbers of width 8 fill a line; the nine blanks that follow match the width of the
  // opening label, so the columns line up.
  if (++progress.appended == 8) {
    put_empty_line(con);
    put_prompt(con, "         ");
    progress.appended = 0;
  }
  if (t == ntarget) put_empty_line(con);
  flush_console(con);
}

void set_too_far_message(Console& con, std::size_t t) {
  const std::string number = i2a(static_cast<int64_t>(t));
  const edit::Item items[] = {std::string_view(number)};
  set_message(con, msg::too_far, items);
}

}  // namespace tools
