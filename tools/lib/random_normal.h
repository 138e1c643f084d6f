// The field tools' random numbers: a combined multiplicative uniform
// generator with 32-bit state words, its seeding, the prompt that asks the
// user for a seed, and standard normal deviates from two uniform draws.
#pragma once

#include <cstdint>
#include <span>

#include "tools/lib/console.h"

namespace tools {

struct GeneratorState {
  int32_t s1 = 2147483562;
  int32_t s2 = 2147483398;
};

inline constexpr int SEED_SIZE = 2;
inline constexpr int32_t DEFAULT_SEED = 324853;

/// One uniform deviate, strictly between 0 and 1; one step of the state.
double uniform_deviate(GeneratorState& state);

/// Sets s1 from seed[0] and s2 from seed[1] (positive values; values above
/// a modulus less one are reduced by it).
void set_seed(GeneratorState& state, std::span<const int32_t, SEED_SIZE> seed);

/// Seeds both words with one value, as the tools do.
void seed_generator(GeneratorState& state, int32_t seed);

/// Moves the state on by steps steps, as that many uniform_deviate() calls
/// would, in a time that grows with the logarithm of steps.
void advance_generator(GeneratorState& state, uint64_t steps);

/// One standard normal deviate from two uniform draws (the first into the
/// logarithm, the second into the cosine).
double random_normal(GeneratorState& state);

enum class SeedAnswer { seeded, escape };

/// Prompts for a seed until the user gives a positive one (then seeds the
/// generator) or an escape.
SeedAnswer ask_seed(Console& con, GeneratorState& state);

}  // namespace tools
