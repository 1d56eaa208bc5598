// Which sanitizer the tests are built under, as g++ (__SANITIZE_ADDRESS__, __SANITIZE_THREAD__)
// and clang (__has_feature) each say it.
#pragma once

#if defined(__has_feature)
#define QUARN_HAS_FEATURE(f) __has_feature(f)
#else
#define QUARN_HAS_FEATURE(f) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || QUARN_HAS_FEATURE(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__) || QUARN_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif
