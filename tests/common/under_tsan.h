// QUENLARK_UNDER_TSAN: defined when the test is built with ThreadSanitizer
// (gcc or clang), where timing figures are not asserted.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define QUENLARK_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENLARK_UNDER_TSAN 1
#endif
#endif
