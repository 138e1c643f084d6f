// Whether the build runs under AddressSanitizer, for the tests that run a
// program under an address-space limit: the sanitizer reserves far more
// address space than such a limit leaves, so they skip with that reason.
#pragma once

namespace test_support {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QJ_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QJ_TEST_ASAN)
inline constexpr bool ADDRESS_SANITIZER = true;
#else
inline constexpr bool ADDRESS_SANITIZER = false;
#endif

}  // namespace test_support
