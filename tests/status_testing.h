// Assertions on what the host returns: Ok(x) passes when x is done, and fails with x's message.
#pragma once

#include <gtest/gtest.h>

#include "host/status/status.h"

inline ::testing::AssertionResult Ok(const host::Status& status) {
  if (status.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.message();
}

template <typename T>
::testing::AssertionResult Ok(const host::Result<T>& result) {
  return Ok(result.status());
}

// The message of a failure; "(done)" where there was none.
inline std::string FailureOf(const host::Status& status) {
  return status.ok() ? "(done)" : status.message();
}
template <typename T>
std::string FailureOf(const host::Result<T>& result) {
  return FailureOf(result.status());
}

// The value of a result that must be there; a failure is reported, and an empty T stands in.
template <typename T>
T ValueOf(host::Result<T> result) {
  if (!result.ok()) {
    ADD_FAILURE() << result.message();
    return T();
  }
  return std::move(result).value();
}
