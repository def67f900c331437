#pragma once

#include "kit/JSONValue.h"

#include <optional>
#include <string_view>

// The path language of provider profiles: "$." followed by steps, each a member name after a
// dot, "[*]" (every element; a second "[*]" flattens one level), "[?key=value]" (the first
// element whose member equals the value) or "[index]" (a decimal index, sign allowed). After a
// wildcard, member and index steps apply to every element. Any malformed step selects nothing.
namespace quotrix::ProfileExecutor {

// The value a path selects in `root`, or no value. A selected JSON null is a value.
std::optional<JSONValue> evaluate(std::string_view path, const JSONValue& root);

// The numeric total of everything the path selects (0 when it selects nothing).
double sum(std::string_view path, const JSONValue& root);

} // namespace quotrix::ProfileExecutor
