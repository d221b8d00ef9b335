#pragma once
// ZOV_TEST_ASAN is defined in the AddressSanitizer build (clang or gcc), where memory figures
// of the allocator mean nothing and heavy loads are scaled down.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOV_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ZOV_TEST_ASAN)
#define ZOV_TEST_ASAN 1
#endif
