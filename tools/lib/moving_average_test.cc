/*
 * Checks the moving-average code from the bottom up: cut-off, kernel weight and rotation, then
 * generated values, then the console dialogue. The numeric tests place one target with one_target
 * and reach the code through kernel_of or Line::run, which fill Averaging directly instead of
 * asking questions. The dialogue tests feed scripted answers to a StringConsole, and several
 * compare the whole transcript, so a missing or repeated prompt fails too.
 */
#include "tools/lib/moving_average.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tools/lib/tool_fixture_testing.h"

namespace tools {
namespace {

// The exact comparisons repeat the formulas of cut_for, while the last two use literal numbers and
// would catch an error shared by both. T = 0 overrides the function, so even 's' gets 1e30; T = 2
// gives 'g' a negative cut.
TEST(CutFor, FollowsTheFunctionAndThreshold) {
  const double l = std::log(1.0e-5);
  struct Case {
    char ma_type;
    double threshold;
    double cut;
  } cases[] = {
      {'x', 1.0e-5, l * l}, {'g', 1.0e-5, -l},  {'s', 1.0e-5, 1.0},
      {'p', 0.3, 1.0},      {'x', 0.0, 1.0e30}, {'g', 0.0, 1.0e30},
      {'s', 0.0, 1.0e30},   {'x', 1.0, 0.0},    {'g', 2.0, -std::log(2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.ma_type) + " " + std::to_string(c.threshold));
    EXPECT_EQ(cut_for(c.ma_type, c.threshold), c.cut);
  }
  EXPECT_NEAR(cut_for('x', DEFAULT_THRESHOLD), 132.5475, 1e-4);
  EXPECT_NEAR(cut_for('g', DEFAULT_THRESHOLD), 11.5129, 1e-4);
}

// One target at the origin with the given axes; bearing as stored (90 - read).
TargetPoints one_target(double a1, double a2, double a3, double bearing = 0.0, double dip = 0.0,
                        double rake = 0.0) {
  TargetPoints t;
  t.x = {0.0};
  t.y = {0.0};
  t.z = {0.0};
  t.mean = {0.0};
  t.var = {1.0};
  t.a_hmax = {a1};
  t.a_hmin = {a2};
  t.a_vert = {a3};
  t.bearing = {bearing};
  t.dip = {dip};
  t.rake = {rake};
  return t;
}

// Derives the cut as ask_threshold does. avg.threshold keeps its default, which has no effect
// because make_kernel does not read it.
Kernel kernel_of(const TargetPoints& t, char ma_type, double threshold = DEFAULT_THRESHOLD,
                 double power = 1.0) {
  Averaging avg;
  avg.ma_type = ma_type;
  avg.power = power;
  avg.cut = cut_for(ma_type, threshold);
  return make_kernel(t, 0, avg);
}

TEST(KernelWeight, ValuesAndExclusions) {
  // Stored bearing 0: the major axis (10) along x, the minor (5) along y.
  const TargetPoints tgt = one_target(10.0, 5.0, 2.0);
  // Offsets become axis lengths by dividing by 10, 5 and 2. For 'x', (90, 45, 0) is 9 lengths on
  // two axes: 81 each is under the cut of 132.5, but the sum 162 is over. The corner (10, 5, 2)
  // passes each axis test at d = sqrt(3) and is then refused, for 's' by distance and for 'p' by
  // its negative weight. For 'p' with power 0.5, 2.5 along x gives 1 - sqrt(0.25) = 0.5.
  struct Case {
    char ma_type;
    double threshold, power;
    double dx, dy, dz;
    bool inside;
    double w;  // checked to 1e-12
  } cases[] = {
      {'x', 1.0e-5, 1, 0, 0, 0, true, 1.0},
      {'g', 1.0e-5, 1, 0, 0, 0, true, 1.0},
      {'s', 1.0e-5, 1, 0, 0, 0, true, 1.0},
      {'p', 1.0e-5, 2, 0, 0, 0, true, 1.0},
      {'x', 1.0e-5, 1, 10, 0, 0, true, std::exp(-1.0)},  // one length along each axis
      {'x', 1.0e-5, 1, 0, -5, 0, true, std::exp(-1.0)},
      {'g', 1.0e-5, 1, 0, 0, 2, true, std::exp(-1.0)},
      {'x', 1.0e-5, 1, 116, 0, 0, false, 0},  // beyond sqrt(CUT) = 11.51 lengths
      {'x', 1.0e-5, 1, 115, 0, 0, true, std::exp(-11.5)},
      {'x', 1.0e-5, 1, 90, 45, 0, false, 0},  // each axis inside, D2 beyond
      {'x', 1.0, 1, 1.0e-3, 0, 0, false, 0},  // T = 1: only the target position itself
      {'x', 1.0, 1, 0, 0, 0, true, 1.0},
      {'g', 2.0, 1, 0, 0, 0, false, 0},  // T > 1: nothing passes
      {'x', 0.0, 1, 1.0e4, 0, 0, true, 0.0},
      {'s', 1.0e-5, 1, 5, 0, 0, true, 1.0 - 0.75 + 0.0625},
      {'s', 1.0e-5, 1, 10, 0, 0, true, 0.0},  // distance exactly 1 adds zero
      {'s', 1.0e-5, 1, 10, 5, 2, false, 0},   // the corner of the box
      {'s', 1.0e-5, 1, 10.001, 0, 0, false, 0},
      {'p', 1.0e-5, 2, 5, 0, 0, true, 0.75},
      {'p', 1.0e-5, 0.5, 2.5, 0, 0, true, 0.5},
      {'p', 1.0e-5, 2, 10, 5, 2, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.ma_type) + " T " + std::to_string(c.threshold) + " at " +
                 std::to_string(c.dx) + "," + std::to_string(c.dy) + "," + std::to_string(c.dz));
    double w = -99;
    const bool inside =
        kernel_weight(kernel_of(tgt, c.ma_type, c.threshold, c.power), c.dx, c.dy, c.dz, w);
    EXPECT_EQ(inside, c.inside);
    // An excluded point may leave w unset, so its value is not compared. Being inside does not
    // require a positive weight: with T = 0, a point 1000 lengths away passes although exp(-1000)
    // underflows to 0.
    if (c.inside) {
      EXPECT_NEAR(w, c.w, 1e-12);
    }
  }
}

// Each offset is 10 units along the axis of length 10, so a correct rotation gives d = 1. The
// other axes have length 1, so a wrong one makes the offset count up to ten times as much. For
// bearing 60, u = 0.5 * 5 + 0.866 * 8.66 = 10 and v = 0.
TEST(KernelWeight, RotatesByBearingDipAndRake) {
  struct Case {
    double bearing, dip, rake;  // bearing as stored
    double dx, dy, dz;          // one length along the axis named
    double a1, a2, a3;
  } cases[] = {
      {0.0, 0.0, 0.0, 10.0, 0.0, 0.0, 10, 1, 1},  // major axis along x
      {60.0, 0.0, 0.0, 5.0, 8.660254037844386, 0.0, 10, 1, 1},
      {0.0, 90.0, 0.0, 0.0, 0.0, 10.0, 10, 1, 1},  // dipped to the vertical
      {0.0, 0.0, 90.0, 0.0, 0.0, 10.0, 1, 10, 1},  // raked minor axis to the vertical
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bearing) + " " + std::to_string(c.dip) + " " +
                 std::to_string(c.rake));
    double w = 0;
    ASSERT_TRUE(
        kernel_weight(kernel_of(one_target(c.a1, c.a2, c.a3, c.bearing, c.dip, c.rake), 'x'), c.dx,
                      c.dy, c.dz, w));
    // DEG_TO_RAD comes from a single-precision pi, so 90 degrees is not exactly a right angle
    // here.
    EXPECT_NEAR(w, std::exp(-1.0), 1e-6);
  }
}

// Sources on a line along y, one realization of deviates 1, 2, 3, ...
struct Line {
  SourcePoints src;
  TargetPoints tgt;
  ConditioningPoints cond;
  std::vector<double> deviates;
  // Source j gets volume 1 and deviate j + 1, and the target's three axes are 3 long, so the
  // source at y = 3 is one length away. cond stays empty until a test fills it.
  explicit Line(std::size_t ns) {
    for (std::size_t j = 0; j < ns; ++j) {
      src.x.push_back(0.0);
      src.y.push_back(static_cast<double>(j));
      src.z.push_back(0.0);
      src.volume.push_back(1.0);
      deviates.push_back(static_cast<double>(j + 1));
    }
    tgt = one_target(3.0, 3.0, 3.0);
  }
  // Reads the members at the time of the call, so tests change them first. The field is filled
  // with FIELD_FILL beforehand, which shows whether the generation wrote a value.
  bool run(char domain, char ma_type, double threshold, std::vector<double>& field) {
    FieldInputs in;
    in.src = &src;
    in.tgt = &tgt;
    in.cond = &cond;
    in.avg.domain = domain;
    in.avg.ma_type = ma_type;
    in.avg.cut = cut_for(ma_type, threshold);
    field.assign(tgt.size(), FIELD_FILL);
    std::vector<double> blocksum, ratio;
    return generate_target_plain(in, 0, deviates.data(), 1, 0, field, blocksum, ratio);
  }
};

// With variance 0 the scale is 0, so the deviates drop out and the mean alone remains; a log mean
// of 150 is capped to 100 before the power is taken. Sources are still needed, since without a
// contribution the call returns false. A negative variance returns true before anything is
// written.
TEST(GenerateTargetPlain, MomentsOfSkippedAndConstantPoints) {
  struct Case {
    const char* name;
    char domain;
    double mean, var;
    double expected;
  } cases[] = {
      {"negative var is skipped", 'n', 5.0, -1.0, FIELD_FILL},
      {"negative var is skipped in the log domain", 'l', 0.5, -1.0e-9, FIELD_FILL},
      {"zero var gives the mean", 'n', 5.0, 0.0, 5.0},
      {"zero var gives 10 to the log mean", 'l', 0.5, 0.0, std::pow(10.0, 0.5)},
      {"the log domain caps the exponent at 100", 'l', 150.0, 0.0, 1.0e100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line(5);
    line.tgt.mean = {c.mean};
    line.tgt.var = {c.var};
    std::vector<double> field;
    ASSERT_TRUE(line.run(c.domain, 'x', DEFAULT_THRESHOLD, field));
    EXPECT_EQ(field[0], c.expected);
  }
}

TEST(GenerateTargetPlain, WeightedSumHasTheTargetVariance) {
  // Sources at 0 and 3 with the exponential function of length 3: weights 1
  // and e^-1, deviates 1 and 2; the far ones add nothing.
  Line line(4);
  // 100 and 200 are more than 33 lengths away, past the limit of 11.51.
  line.src.y = {0.0, 3.0, 100.0, 200.0};
  line.tgt.mean = {10.0};
  line.tgt.var = {4.0};
  std::vector<double> field;
  ASSERT_TRUE(line.run('n', 'x', DEFAULT_THRESHOLD, field));
  const double w2 = std::exp(-1.0);
  // sumsq is 1 + w2 * w2, and the weighted deviates add up to 1 * 1 + w2 * 2.
  const double expected = std::sqrt(4.0 / (1.0 + w2 * w2)) * (1.0 + w2 * 2.0) + 10.0;
  EXPECT_NEAR(field[0], expected, 1e-12);
}

// The first point has w = 1, hence weight 1e30 and variance factor 1 - w = 0, so the deviates
// cannot show: 1 + 6.25 = 7.25. The second is 16.7 lengths away and enters with 1e-30, too little
// to change the sum.
TEST(GenerateTargetPlain, ConditioningPointOnTheTargetGivesItsValue) {
  Line line(9);
  line.cond.x = {0.0, 50.0};
  line.cond.y = {0.0, 0.0};
  line.cond.z = {0.0, 0.0};
  line.cond.value = {7.25, -3.0};
  line.tgt.mean = {1.0};
  std::vector<double> field;
  ASSERT_TRUE(line.run('n', 'x', DEFAULT_THRESHOLD, field));
  EXPECT_NEAR(field[0], 7.25, 1e-12);
}

TEST(GenerateTargetPlain, ConditioningPointAtUnitDistanceCountsAsInside) {
  // Spherical: a point at distance exactly 1 is inside with its weight
  // floored to 1e-30, so that it alone sets the mean.
  Line line(9);
  line.cond.x = {0.0};
  line.cond.y = {3.0};
  line.cond.z = {0.0};
  line.cond.value = {1.0e30};
  line.tgt.mean = {0.0};
  // With mean and variance 0, an excluded conditioning point would leave the field at 0.
  line.tgt.var = {0.0};
  std::vector<double> field;
  ASSERT_TRUE(line.run('n', 's', DEFAULT_THRESHOLD, field));
  // Follows the order of operations in conditioned_moments, because the comparison has no
  // tolerance.
  const double q = 1.0 / ((1.0 - 1.0e-30) / 1.0e-30);
  EXPECT_EQ(field[0], q * 1.0e30 / q);
}

// Covers two ways to have no contribution: distance, and for 'g' with T = 1.5 a cut of -0.405,
// below any squared distance, so that even the source on the target is refused.
TEST(GenerateTargetPlain, TooFarWhenNoSourcePasses) {
  Line line(3);
  line.tgt.y = {1000.0};
  std::vector<double> field;
  EXPECT_FALSE(line.run('n', 'x', DEFAULT_THRESHOLD, field));
  Line gauss(3);
  EXPECT_FALSE(gauss.run('n', 'g', 1.5, field));
}

using test_support::StringConsole;

const std::string DOMAIN_PROMPT = " Express stochasticity in natural or log domain? [n/l]: ";
const std::string FUNCTION_PROMPT =
    " Is moving ave spherical, exponential, gaussian or power? [s/x/g/p(..)]: ";

// A blank line and an unknown letter bring the prompt again, which the prompt count shows. The '?'
// set beforehand survives an escape, and the data must then be untouched; otherwise 100 becomes 2
// and 0.001 becomes -3.
TEST(DomainQuestion, AnswersAndTheLogTransform) {
  struct Case {
    const char* answers;
    Answer result;
    char domain;
    int prompts;
  } cases[] = {
      {"n\n", Answer::ok, 'n', 1},
      {"\n x\nL\n", Answer::ok, 'l', 3},
      {"log\n", Answer::ok, 'l', 1},
      {"E\n", Answer::escape, '?', 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    StringConsole sc(c.answers);
    TargetPoints tgt = one_target(1, 1, 1);
    tgt.mean = {100.0};
    ConditioningPoints cond;
    cond.value = {0.001};
    Averaging avg;
    avg.domain = '?';
    LogUndo undo;
    EXPECT_EQ(ask_domain(sc.con, tgt, cond, avg, undo), c.result);
    EXPECT_EQ(avg.domain, c.domain);
    std::string prompts;
    for (int i = 0; i < c.prompts; ++i) prompts += DOMAIN_PROMPT;
    EXPECT_EQ(sc.output(), prompts);
    EXPECT_EQ(tgt.mean[0], c.domain == 'l' ? 2.0 : 100.0);
    EXPECT_EQ(cond.value[0], c.domain == 'l' ? -3.0 : 0.001);
  }
}

TEST(DomainQuestion, UndoRestoresTheValuesAsRead) {
  // 10 to the power of the logarithm would not give these back exactly.
  const double mean = 0.3, value = 3.3;
  // If the round trip were exact for these numbers, an undo that recomputed them would pass as
  // well.
  ASSERT_NE(std::pow(10.0, std::log10(mean)), mean);
  ASSERT_NE(std::pow(10.0, std::log10(value)), value);
  StringConsole sc("l\n");
  TargetPoints tgt = one_target(1, 1, 1);
  tgt.mean = {mean};
  ConditioningPoints cond;
  cond.value = {value};
  Averaging avg;
  LogUndo undo;
  ASSERT_EQ(ask_domain(sc.con, tgt, cond, avg, undo), Answer::ok);
  undo_domain(tgt, cond, avg, undo);
  EXPECT_EQ(tgt.mean[0], mean);
  EXPECT_EQ(cond.value[0], value);
}

// Zero is refused like a negative number, as neither has a real logarithm. The second case needs a
// valid mean, because the means are checked before the conditioning values.
TEST(DomainQuestion, LogDomainNeedsPositiveMeansAndValues) {
  struct Case {
    double mean, value;
    const char* message;
  } cases[] = {
      {0.0, 1.0, " The mean value supplied for at least one target point is zero or negative."},
      {1.0, -2.0, " The value supplied for at least one conditioning point is zero or negative."},
  };
  for (const Case& c : cases) {
    StringConsole sc("l\n");
    TargetPoints tgt = one_target(1, 1, 1);
    tgt.mean = {c.mean};
    ConditioningPoints cond;
    cond.value = {c.value};
    Averaging avg;
    LogUndo undo;
    EXPECT_EQ(ask_domain(sc.con, tgt, cond, avg, undo), Answer::fatal);
    EXPECT_EQ(sc.con.defn.message_text, c.message);
  }
}

// The starting values '-' and 0 show what an answer leaves alone: escape changes neither, and 's',
// 'x' and 'g' do not touch the power. Malformed answers such as p2, p() and p(1)2 bring back the
// bare prompt, while p(0) and p(-1) parse as numbers and also print the reason.
TEST(AveragingFunctionQuestion, Answers) {
  struct Case {
    const char* answers;
    Answer result;
    char ma_type;
    double power;
    std::string transcript;
  } cases[] = {
      {"s\n", Answer::ok, 's', 0, FUNCTION_PROMPT},
      {"  X \n", Answer::ok, 'x', 0, FUNCTION_PROMPT},
      {"g\n", Answer::ok, 'g', 0, FUNCTION_PROMPT},
      {"p(2)\n", Answer::ok, 'p', 2, FUNCTION_PROMPT},
      {"P(2)\n", Answer::ok, 'p', 2, FUNCTION_PROMPT},
      {"p (0.5)\n", Answer::ok, 'p', 0.5, FUNCTION_PROMPT},
      {"p( 1.5 )\n", Answer::ok, 'p', 1.5, FUNCTION_PROMPT},
      {"E\n", Answer::escape, '-', 0, FUNCTION_PROMPT},
      {"\nspherical\np2\np()\np(x)\np(1)2\ns\n", Answer::ok, 's', 0,
       FUNCTION_PROMPT + FUNCTION_PROMPT + FUNCTION_PROMPT + FUNCTION_PROMPT + FUNCTION_PROMPT +
           FUNCTION_PROMPT + FUNCTION_PROMPT},
      {"p(0)\np(-1)\ne\n", Answer::escape, '-', 0,
       FUNCTION_PROMPT + " Power must be positive. Try again.\n" + FUNCTION_PROMPT +
           " Power must be positive. Try again.\n" + FUNCTION_PROMPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    StringConsole sc(c.answers);
    Averaging avg;
    avg.ma_type = '-';
    avg.power = 0;
    EXPECT_EQ(ask_averaging_function(sc.con, avg), c.result);
    EXPECT_EQ(avg.ma_type, c.ma_type);
    EXPECT_EQ(avg.power, c.power);
    EXPECT_EQ(sc.output(), c.transcript);
  }
}

// The -9 set beforehand must survive an escape. E 5 steps back, whereas ex is merely unreadable as
// a number and asks again. A blank answer takes the default, and the cut follows ma_type.
TEST(ThresholdQuestion, AnswersAndCut) {
  const std::string prompt = "T? ";
  struct Case {
    const char* answers;
    char ma_type;
    Answer result;
    double threshold, cut;
    std::string transcript;
  } cases[] = {
      {"\n", 'g', Answer::ok, 1.0e-5, -std::log(1.0e-5), prompt},
      {"0\n", 'x', Answer::ok, 0.0, 1.0e30, prompt},
      {" 1 \n", 'x', Answer::ok, 1.0, 0.0, prompt},
      {"1e-3\n", 's', Answer::ok, 1.0e-3, 1.0, prompt},
      {"e\n", 'x', Answer::escape, -9, -9, prompt},
      {"E 5\n", 'x', Answer::escape, -9, -9, prompt},
      {"ex\n-1\n0.5\n", 'p', Answer::ok, 0.5, 1.0,
       prompt + prompt + " Must not be negative. Try again.\n" + prompt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    StringConsole sc(c.answers);
    Averaging avg;
    avg.ma_type = c.ma_type;
    avg.threshold = avg.cut = -9;
    EXPECT_EQ(ask_threshold(sc.con, prompt, avg), c.result);
    EXPECT_EQ(avg.threshold, c.threshold);
    EXPECT_EQ(avg.cut, c.cut);
    EXPECT_EQ(sc.output(), c.transcript);
  }
}

// At 40000 the eighth number ends the line and indents the next by nine blanks; as it is also the
// last target, a second line break follows. At 45000 the ninth number stands on that indented
// line. 12000 is no multiple of 5000, so its line stays open.
TEST(ProgressDisplay, NumbersEvery5000AndEightToALine) {
  struct Case {
    std::size_t ntarget;
    std::string shown;
  } cases[] = {
      {4999, "   node :"},
      {12000, "   node :    5000   10000"},
      {40000,
       "   node :    5000   10000   15000   20000   25000   30000   35000   40000\n"
       "         \n"},
      {45000,
       "   node :    5000   10000   15000   20000   25000   30000   35000   40000\n"
       "            45000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ntarget);
    StringConsole sc("");
    Progress progress;
    start_progress(sc.con, progress);
    for (std::size_t t = 1; t <= c.ntarget; ++t) show_progress(sc.con, progress, t, c.ntarget);
    EXPECT_EQ(sc.output(), c.shown);
  }
}

}  // namespace
}  // namespace tools
