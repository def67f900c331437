#pragma once

#include "kit/JSONPath.h"
#include "kit/JSONValue.h"
#include "kit/ProviderProfile.h"
#include "kit/QuotaPayload.h"
#include "kit/Timestamp.h"

// Turns a provider's JSON reply into a quota payload by evaluating the profile's quota specs.
// The path functions `evaluate` and `sum` of this namespace are in JSONPath.h.
namespace quotrix::ProfileExecutor {

// A schema-2 payload with `ok` true, fetched at `now`, holding one quota per quota spec in the
// profile's order. Never fails: a quota whose amounts cannot be read has used 0 and limit 0
// (an optional one is left out, so the list may be empty), a reset time that cannot be read is
// left out.
QuotaPayload payload(const ProviderProfile& profile, const JSONValue& reply, Timestamp now);

// The error of the profile's first reply-error rule that matches the reply, if any.
std::optional<QuotaError> replyError(const ProviderProfile& profile, const JSONValue& reply);

// Whether the reply is the service's usage document: the profile's `recognizedBy` path selects
// something in it. False for a profile without one.
bool isRecognized(const ProviderProfile& profile, const JSONValue& reply);

} // namespace quotrix::ProfileExecutor
