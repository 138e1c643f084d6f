/*
 * Checks the generator against fixed states and deviates, and its jump ahead against plain
 * stepping. The seeds sit on both sides of the two moduli, where set_seed() starts to reduce them.
 * The normal deviate is recomputed from two known uniform draws, and the seed prompt runs on a
 * string console whose screen text is compared.
 */
#include "tools/lib/random_normal.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/lib/tool_fixture_testing.h"

namespace tools {
namespace {

// Values computed once with plain 64-bit modular arithmetic.
TEST(UniformDeviate, FirstStepsForSeedsAroundEachModulus) {
  struct Step {
    int32_t s1, s2;
    double u;
  };
  // start1 and start2 are the states straight after seeding; first and second describe the first
  // and the second draw.
  struct Case {
    int32_t seed;
    int32_t start1, start2;
    Step first, second;
  };
  // The seeds show the two reductions apart: 2147483399 leaves s1 alone and wraps s2 to 1, while
  // 2147483563 wraps both, to 1 and 165.
  const Case cases[] = {
      {324853, 324853, 324853, {113766564, 334017882, 0.8974374832036822},
       {1737621899, 433222073, 0.607408526181114}},
      {1, 1, 1, {40014, 40692, 0.9999996838159714}, {1601120196, 1655838864, 0.9745196331451482}},
      {2147483398, 2147483398, 2147483398, {2140881253, 2147442707, 0.9969445842971492},
       {2103129472, 491644535, 0.7504061799424337}},
      {2147483399, 2147483399, 1, {2140921267, 40692, 0.9969252439861379},
       {1556766105, 1655838864, 0.953865649215214}},
      {2147483562, 2147483562, 164, {2147443549, 6673488, 0.9968737818925955},
       {546363367, 974665422, 0.8005563053522643}},
      {2147483563, 1, 165, {40014, 6714180, 0.9968920986800567},
       {1601120196, 483020887, 0.5206555841750105}},
      {2147483647, 85, 249, {3401190, 10132308, 0.9968655783373722},
       {803752191, 2134547927, 0.380299919436449}},
  };
  for (const Case& c : cases) {
    GeneratorState state;
    seed_generator(state, c.seed);
    EXPECT_EQ(state.s1, c.start1) << c.seed;
    EXPECT_EQ(state.s2, c.start2) << c.seed;
    for (const Step& step : {c.first, c.second}) {
      // The draw comes first because it moves the state compared below; the doubles must match
      // exactly.
      EXPECT_EQ(uniform_deviate(state), step.u) << c.seed;
      EXPECT_EQ(state.s1, step.s1) << c.seed;
      EXPECT_EQ(state.s2, step.s2) << c.seed;
    }
  }
}

TEST(UniformDeviate, UnseededStateAndOpenInterval) {
  GeneratorState state;
  // The default words are the largest valid states, each one less than its modulus, so drawing
  // works without a seed.
  EXPECT_EQ(state.s1, 2147483562);
  EXPECT_EQ(state.s2, 2147483398);
  for (int i = 0; i < 100000; ++i) {
    const double u = uniform_deviate(state);
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

// Jumping ahead lands on the state that stepping one by one reaches.
TEST(UniformDeviate, AdvanceEqualsSteppingOneByOne) {
  for (int32_t seed : {1, 324853, 2147483398, 2147483399, 2147483562, 2147483647}) {
    GeneratorState stepped;
    seed_generator(stepped, seed);
    // taken carries over between targets, so a seed is stepped 300001 times in all, while jumped
    // is seeded afresh and leaps from the start.
    uint64_t taken = 0;
    for (uint64_t target : {0, 1, 2, 3, 17, 1000, 65537, 300001}) {
      for (; taken < target; ++taken) uniform_deviate(stepped);
      GeneratorState jumped;
      seed_generator(jumped, seed);
      advance_generator(jumped, target);
      EXPECT_EQ(jumped.s1, stepped.s1) << seed << " " << target;
      EXPECT_EQ(jumped.s2, stepped.s2) << seed << " " << target;
    }
  }
  GeneratorState unseeded, jumped;
  for (int i = 0; i < 5; ++i) uniform_deviate(unseeded);
  advance_generator(jumped, 5);
  EXPECT_EQ(jumped.s1, unseeded.s1);
  EXPECT_EQ(jumped.s2, unseeded.s2);
}

TEST(RandomNormal, UsesTwoDrawsLogThenCosine) {
  GeneratorState state;
  seed_generator(state, DEFAULT_SEED);
  const double d = random_normal(state);
  EXPECT_NEAR(d, -0.363233877, 1e-9);
  const double u1 = 0.8974374832036822, u2 = 0.607408526181114;
  // The factor is twice the single-precision pi; with 6.283185307179586 the exact comparison would
  // not hold.
  EXPECT_EQ(d, std::cos(u2 * 6.2831854820251465) * std::sqrt(-(std::log(u1) + std::log(u1))));
  // This is s1 after the second step listed for the same seed above, so exactly two draws were
  // made.
  EXPECT_EQ(state.s1, 1737621899);
}

TEST(AskSeed, AnswersAndMessages) {
  struct Case {
    std::string answers;
    SeedAnswer result;
    int32_t seed;  // the seed the generator got
    std::string screen;
  };
  const std::string prompt = " Enter integer seed for random number generator [324853]: ";
  // Malformed answers such as ex and 1.5 only bring the prompt back, while 0 and -4 bring the
  // message as well.
  const Case cases[] = {
      {"\n", SeedAnswer::seeded, 324853, prompt},
      {"  17\n", SeedAnswer::seeded, 17, prompt},
      {"0\n-4\n5\n", SeedAnswer::seeded, 5,
       prompt + " Must be greater than zero. Try again.\n" + prompt +
           " Must be greater than zero. Try again.\n" + prompt},
      {"ex\n1.5\n9\n", SeedAnswer::seeded, 9, prompt + prompt + prompt},
      {"e\n", SeedAnswer::escape, 0, prompt},
      {"  E 12\n", SeedAnswer::escape, 0, prompt},
  };
  for (const Case& c : cases) {
    test_support::StringConsole sc(c.answers);
    GeneratorState state;
    EXPECT_EQ(ask_seed(sc.con, state), c.result) << c.answers;
    EXPECT_EQ(sc.output(), c.screen) << c.answers;
    if (c.result == SeedAnswer::seeded) {
      GeneratorState expected;
      seed_generator(expected, c.seed);
      EXPECT_EQ(state.s1, expected.s1) << c.answers;
      EXPECT_EQ(state.s2, expected.s2) << c.answers;
    } else {
      // An escape must leave the unseeded state untouched.
      EXPECT_EQ(state.s1, 2147483562) << c.answers;
    }
  }
}

}  // namespace
}  // namespace tools
