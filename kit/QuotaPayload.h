#pragma once

#include "kit/DecodingError.h"
#include "kit/Timestamp.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quotrix {

class JSONValue;

// Why a usage read failed. The wire strings travel in quota payloads.
enum class QuotaError { authExpired, permissionDenied, network, parseFailed, rateLimited };

inline constexpr std::array<QuotaError, 5> allQuotaErrors = {
    QuotaError::authExpired, QuotaError::permissionDenied, QuotaError::network,
    QuotaError::parseFailed, QuotaError::rateLimited};

struct Provider {
    std::string id{};
    std::string label{};

    friend bool operator==(const Provider&, const Provider&) = default;
};

// How close a quota is to stopping calls, as the service says it ("state": "normal",
// "near_limit", "used_up") or as `Derivation::state` works it out.
enum class QuotaState { normal, nearLimit, usedUp };

// One usage limit. A limit of 0 marks a quota that could not be evaluated, unless the quota is
// a balance: an amount left (negative for a debt) with no limit.
struct Quota {
    std::string id{};
    std::string label{};
    double used = 0;
    double limit = 0;
    std::string unit{};
    std::optional<Timestamp> resetsAt{};
    // "balance": the amount left. A balance is also written as used = the amount and limit 0,
    // which readers that do not know balances show as an amount without a limit.
    std::optional<double> balance{};
    // "state": the service's own word on the quota, when it gives one.
    std::optional<QuotaState> state{};

    friend bool operator==(const Quota&, const Quota&) = default;

    bool isBalance() const { return balance.has_value(); }
};

// "normal", "near_limit", "used_up".
std::string_view wireString(QuotaState state);
std::optional<QuotaState> quotaStateFromWireString(std::string_view text);

// The quota a usable reply without any limit is paired with: used 0 of limit 0 under this id.
inline constexpr std::string_view noLimitQuotaID = "no_limit";
Quota noLimitQuota();

// The id and label of a usage window of `seconds`: 18000 "five_hour" "5-hour limit", 604800
// "weekly" "Weekly limit", 28 to 31 days "monthly" "Monthly limit", else whole days as
// "<n>_day" "<n>-day limit" and anything else as "<n>_hour" "<n>-hour limit", hours rounded.
// No value for a length that is not a positive finite number.
std::optional<std::pair<std::string, std::string>> windowName(double seconds);
// Whether `id` is one `windowName` gives, "five_hour" aside (every older payload has that one).
bool namesWindowLength(std::string_view id);

// The normalised answer to "how much usage is left", schema version 2. `error` is present
// exactly when `ok` is false; a decoded payload always has at least one quota.
struct QuotaPayload {
    static constexpr int currentSchemaVersion = 2;

    int schemaVersion = currentSchemaVersion;
    Provider provider{};
    Timestamp fetchedAt{};
    bool ok = true;
    std::optional<QuotaError> error{};
    std::vector<Quota> quotas{};

    friend bool operator==(const QuotaPayload&, const QuotaPayload&) = default;

    // The JSON text of the payload; every key is always written, but for a quota's "balance" and
    // "state", which are written only when present.
    std::string encode() const;
    // Decodes and validates a payload; the first problem found is the error.
    static Decoded<QuotaPayload> decode(std::string_view data);
    static Decoded<QuotaPayload> decodeJSON(const JSONValue& document);

    // A copy with `ok` false and the given error; provider, fetch time and quotas kept.
    QuotaPayload failed(QuotaError reason) const;
    // The first quota with this id, else the one at `fallbackIndex` when it exists.
    std::optional<Quota> quota(std::string_view id, long long fallbackIndex) const;
};

// "auth_expired", "permission_denied", "network", "parse_failed", "rate_limited".
std::string_view wireString(QuotaError error);
std::optional<QuotaError> quotaErrorFromWireString(std::string_view text);
// The case name, e.g. "authExpired".
std::string_view caseName(QuotaError error);
// 401 authExpired, 403 permissionDenied, 429 rateLimited, anything else network.
QuotaError quotaErrorFromHTTPStatus(long status);

} // namespace quotrix

// The timestamp rules of the quota payload and its neighbours.
namespace quotrix::ContractTime {

// YYYY-MM-DDTHH:MM:SSZ in UTC; a fraction of a second is dropped. Instants outside the years
// 0001...9999 are written as the nearest end of that range.
std::string format(Timestamp instant);
// Whether the instant lies within the years 0001...9999 that `format` writes as they are.
bool isWritable(Timestamp instant);

// Exactly YYYY-MM-DDTHH:MM:SSZ (whole seconds, upper-case "Z"), else no value.
std::optional<Timestamp> parseStrict(std::string_view text);

// Trims white space and newlines, then reads an internet date-time with or without a
// fraction of a second, ending in "Z" or a "+hh:mm"/"-hh:mm" offset, converted to UTC.
std::optional<Timestamp> parseLenient(std::string_view text);

} // namespace quotrix::ContractTime
