/*
 * Draws reproducible uniform and normal deviates from two integer generators whose states are
 * combined by subtraction. Seeding sets both states, and a uniform draw moves each of them one
 * step, so a normal deviate costs two steps. Jumping ahead multiplies the states directly and
 * lands where that many draws would.
 */
#include "tools/lib/random_normal.h"

#include <cmath>

namespace tools {
namespace {

// Each modulus is A * Q + R, as in 40014 * 53668 + 12211 = 2147483563; uniform_deviate() relies on
// this.
constexpr int32_t M1 = 2147483563;
constexpr int32_t A1 = 40014;
constexpr int32_t Q1 = 53668;
constexpr int32_t R1 = 12211;
constexpr int32_t M2 = 2147483399;
constexpr int32_t A2 = 40692;
constexpr int32_t Q2 = 52774;
constexpr int32_t R2 = 3791;
constexpr double SCALE = 4.65661305739176e-10;

// The single-precision pi widened to double, doubled.
constexpr double TWO_PI = static_cast<double>(3.14159265358979f) + static_cast<double>(3.14159265358979f);

// a to the power e, modulo m.
uint64_t power_mod(uint64_t a, uint64_t e, uint64_t m) {
  uint64_t result = 1;
  for (a %= m; e != 0; e >>= 1) {
    // Both factors are below m, which is below 2^31 here, so the product fits 64 bits.
    if (e & 1) result = result * a % m;
    a = a * a % m;
  }
  return result;
}

}  // namespace

// Each component is a multiplicative generator, s := a s mod m, so k steps
// multiply by a to the power k; the states stay within 1 .. m - 1.
void advance_generator(GeneratorState& state, uint64_t steps) {
  state.s1 = static_cast<int32_t>(static_cast<uint64_t>(state.s1) * power_mod(A1, steps, M1) % M1);
  state.s2 = static_cast<int32_t>(static_cast<uint64_t>(state.s2) * power_mod(A2, steps, M2) % M2);
}

double uniform_deviate(GeneratorState& state) {
  // Splitting off k * Q1 keeps the products within 32 bits: 324853 gives k = 6 and rest 2845, and
  // 40014 * 2845 - 6 * 12211 = 113766564.
  int32_t k = state.s1 / Q1;
  state.s1 = A1 * (state.s1 - k * Q1) - k * R1;
  if (state.s1 < 0) state.s1 += M1;
  k = state.s2 / Q2;
  state.s2 = A2 * (state.s2 - k * Q2) - k * R2;
  if (state.s2 < 0) state.s2 += M2;
  int32_t z = state.s1 - state.s2;
  // Lifts z into 1 .. M1 - 1, so the result is never 0 and random_normal() can take its logarithm.
  if (z <= 0) z += M1 - 1;
  return z * SCALE;
}

void set_seed(GeneratorState& state, std::span<const int32_t, SEED_SIZE> seed) {
  // The largest int32_t is only 85 above M1 - 1, so one subtraction is enough.
  state.s1 = seed[0] <= M1 - 1 ? seed[0] : seed[0] - (M1 - 1);
  state.s2 = seed[1] <= M2 - 1 ? seed[1] : seed[1] - (M2 - 1);
}

void seed_generator(GeneratorState& state, int32_t seed) {
  const int32_t words[SEED_SIZE] = {seed, seed};
  set_seed(state, words);
}

double random_normal(GeneratorState& state) {
  const double u1 = uniform_deviate(state);
  const double u2 = uniform_deviate(state);
  const double c = std::cos(u2 * TWO_PI);
  return c * std::sqrt(-(std::log(u1) + std::log(u1)));
}

SeedAnswer ask_seed(Console& con, GeneratorState& state) {
  while (true) {
    put_prompt(con, " Enter integer seed for random number generator [324853]: ");
    std::string answer;
    read_answer(con, answer, 30);
    int32_t seed = DEFAULT_SEED;
    if (!is_blank(answer)) {
      answer = left_adjusted(answer);
      if (is_step_back(answer)) return SeedAnswer::escape;
      if (!a2i(answer, seed)) continue;
      if (seed < 1) {
        put_line(con, shared_msg::greater_than_zero);
        continue;
      }
    }
    seed_generator(state, seed);
    return SeedAnswer::seeded;
  }
}

}  // namespace tools
