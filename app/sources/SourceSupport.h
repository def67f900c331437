#pragma once

#include "kit/Timestamp.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Small pieces the credential sources share: trimming pasted or configured text and the
// whole-second times pairing payloads carry.
namespace tandrel {

// The clock a source reads the current time from; tests pass a fixed one.
using Clock = std::function<quotrix::Timestamp()>;

// The system clock, as the app hands it to its sources.
quotrix::Timestamp systemNow();

} // namespace tandrel

namespace tandrel::SourceSupport {

// Lifetime of a pairing code, in seconds, counted from the moment its payload is built.
inline constexpr std::int64_t codeLifetimeSeconds = 600;

// Whole seconds since 1970, the fraction dropped (rounded towards the past).
std::int64_t wholeSecondsSince1970(quotrix::Timestamp time);

// The pairing code's own expiry, "exp": `now` in whole seconds plus the code lifetime.
std::int64_t codeExpiry(quotrix::Timestamp now);

// The file's bytes; no value when it does not exist; `unreadable` set when it exists but
// cannot be read. A symbolic link is not followed.
std::optional<std::string> readExisting(const std::string& path, bool& unreadable);

// Writes `bytes` to a new owner-only file beside `path`, flushes it and renames it over `path`,
// so a reader (or a crash) sees either the old file or the complete new one.
bool replaceAtomically(const std::string& path, const std::string& bytes);
// The failure text of a usage request that never reached `provider`: it says nothing about the
// credential, so the text does not blame it.
std::string unreachableMessage(const std::string& provider);

} // namespace tandrel::SourceSupport
