#pragma once

#include "kit/QuotaPayload.h"
#include "kit/Timestamp.h"

#include <cstdint>
#include <string>

// Small pieces the credential sources share: trimming pasted or configured text and the
// whole-second times pairing payloads carry.
namespace tandrel::SourceSupport {

// Lifetime of a pairing code, in seconds, counted from the moment its payload is built.
inline constexpr std::int64_t codeLifetimeSeconds = 600;

// Whole seconds since 1970, the fraction dropped (rounded towards the past).
std::int64_t wholeSecondsSince1970(quotrix::Timestamp time);

// The pairing code's own expiry, "exp": `now` in whole seconds plus the code lifetime.
quotrix::Timestamp codeExpiry(quotrix::Timestamp now);

// The failure text of a usage request that never reached `provider`: it says nothing about the
// credential, so the text does not blame it.
std::string unreachableMessage(const std::string& provider);

// What a failed usage request says about a credential, one plain sentence per cause with the
// wire code in parentheses: `credential` names it ("the key", "the token"), `renewAdvice` says
// how to get one that works (only the wrong-credential cause uses it).
std::string usageFailureMessage(const std::string& provider, const std::string& credential,
                                quotrix::QuotaError error, const std::string& renewAdvice);
// The heading of that failure: "Key not accepted", "Could not reach Codex", ...
std::string usageFailureHeading(const std::string& provider, const std::string& credential,
                                quotrix::QuotaError error);

// How long ago an expiry passed, in the largest whole unit that fits: "less than a minute",
// "40 minutes", "5 hours" (below two days), "3 days".
std::string elapsedText(double seconds);

// What the phone will show of `usage`, with reset times on this computer's clock: the progress
// text that ends a verification, and the usage summary its collection hands on.
std::string verifiedText(const quotrix::QuotaPayload& usage, quotrix::Timestamp now);

} // namespace tandrel::SourceSupport
