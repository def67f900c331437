#pragma once

#include "kit/JSONValue.h"

#include <gtest/gtest.h>
#include <string_view>

// The value of a JSON text a test writes; a text that does not parse fails the test.
inline quotrix::JSONValue parsed(std::string_view text) {
    const auto result = quotrix::JSONValue::parse(text);
    EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error().message);
    return result.ok() ? *result : quotrix::JSONValue();
}
