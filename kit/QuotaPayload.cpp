/*
 * Converts quota payloads to and from their JSON contract and holds the names and time formats
 * that this contract uses. Encoding writes times with ContractTime::format, and decoding reads
 * them with parseStrict, which takes the same 20-character form. decodeJSON checks the schema
 * version before the other members and ends with the rule that ties "ok" to "error"; encode writes
 * what the struct holds without repeating those checks. The error names are shared with the
 * decoding of provider profiles, and parseLenient takes a wider range of time texts than the
 * contract allows.
 */
#include "kit/QuotaPayload.h"

#include "kit/JSONDecoding.h"
#include "kit/JSONValue.h"
#include "kit/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace quotrix {
namespace {

using namespace JSONDecoding;

// Whole numbers are written without a fraction (100, not 100.0).
nlohmann::ordered_json jsonNumber(double value) {
    // The bound is 2 to the power of 53. Below it a whole double converts to a 64-bit integer
    // without loss, so 100.0 is written as 100 and 0.5 stays a fraction. Infinity passes the first
    // test but not the second, and NaN fails the first, so neither reaches the cast.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0)
        return static_cast<std::int64_t>(value);
    return value;
}

// A missing time becomes an explicit null, so the member stays in the output.
nlohmann::ordered_json jsonTime(const std::optional<Timestamp>& instant) {
    if (!instant)
        return nullptr;
    return ContractTime::format(*instant);
}

// Separates two failures: a missing or non-string member gets the error of requiredString, while a
// string in the wrong form gets a message that quotes the text received.
Decoded<Timestamp> strictTime(const JSONValue::Object& object, std::string_view key,
                              const std::string& parent) {
    const auto text = requiredString(object, key, parent);
    if (!text)
        return text.error();
    if (const auto instant = ContractTime::parseStrict(*text))
        return *instant;
    return dataCorrupted(memberPath(parent, key),
                         std::string(key) + " must be UTC ISO 8601 ending in Z, got " + *text);
}

Decoded<Quota> decodeQuota(const JSONValue& value, const std::string& path) {
    const auto members = object(value, path);
    if (!members)
        return members.error();
    const JSONValue::Object& fields = **members;
    Quota quota;
    if (auto error = requiredStrings(fields, path, {{"id", &quota.id}, {"label", &quota.label}}))
        return *error;
    // Both amounts must be present, even for a quota without a real limit; such a quota carries 0,
    // as noLimitQuota does.
    for (auto [key, target] : {std::pair{"used", &quota.used}, std::pair{"limit", &quota.limit}}) {
        const auto member = required(fields, key, path, "Double");
        if (!member)
            return member.error();
        const auto amount = number(**member, memberPath(path, key));
        if (!amount)
            return amount.error();
        *target = *amount;
    }
    auto unit = requiredString(fields, "unit", path);
    if (!unit)
        return unit.error();
    quota.unit = std::move(unit).value();
    // Only the presence of the member is tested here, because strictTime looks the key up again by
    // itself. A time that is present but malformed fails the quota and is not dropped.
    if (optional(fields, "resets_at") != nullptr) {
        const auto resetsAt = strictTime(fields, "resets_at", path);
        if (!resetsAt)
            return resetsAt.error();
        quota.resetsAt = *resetsAt;
    }
    if (const JSONValue* balance = optional(fields, "balance")) {
        const auto amount = number(*balance, memberPath(path, "balance"));
        if (!amount)
            return amount.error();
        quota.balance = *amount;
    }
    // A state this reader does not know is left out, so that later states can be added.
    if (const JSONValue* state = optional(fields, "state"); state && state->asString())
        quota.state = quotaStateFromWireString(*state->asString());
    return quota;
}

} // namespace

namespace {

// Gives an error its two spellings: `wire` is the one in JSON, `caseName` appears in messages such
// as the one for a disagreement between ok and error.
struct QuotaErrorNames {
    QuotaError error;
    std::string_view wire;
    std::string_view caseName;
};

// The rows must stand in the order of the enumerators, because namesOf uses the enumerator's value
// as the index. A row in the wrong place would give errors the wrong names without any failure.
constexpr std::array<QuotaErrorNames, 5> quotaErrorNames = {{
    {QuotaError::authExpired, "auth_expired", "authExpired"},
    {QuotaError::permissionDenied, "permission_denied", "permissionDenied"},
    {QuotaError::network, "network", "network"},
    {QuotaError::parseFailed, "parse_failed", "parseFailed"},
    {QuotaError::rateLimited, "rate_limited", "rateLimited"},
}};

// Indexes directly and without a bounds check, so a new enumerator needs its row in the table at
// the same time.
const QuotaErrorNames& namesOf(QuotaError error) {
    return quotaErrorNames[static_cast<std::size_t>(error)];
}

} // namespace

std::string_view wireString(QuotaError error) {
    return namesOf(error).wire;
}

// Searches by text and so does not depend on the order of the rows. An unknown name gives an empty
// result, which both the payload and the profile decoder turn into an error.
std::optional<QuotaError> quotaErrorFromWireString(std::string_view text) {
    for (const QuotaErrorNames& names : quotaErrorNames)
        if (names.wire == text)
            return names.error;
    return std::nullopt;
}

std::string_view caseName(QuotaError error) {
    return namesOf(error).caseName;
}

// Stands in where there is no limit to show: both amounts are 0, the unit is empty and there is no
// reset time. The values are positional and must follow the member order of Quota.
Quota noLimitQuota() {
    return Quota{std::string(noLimitQuotaID), "No limit reported", 0, 0, "", std::nullopt};
}

// Derives an id and a label from a window length in seconds. The tests run from special to
// general, so 604800 is "weekly" and not "7_day", and 2592000, which is 30 days, is "monthly".
// NaN, infinity, zero and negative lengths have no name.
std::optional<std::pair<std::string, std::string>> windowName(double seconds) {
    constexpr double hour = 3600;
    constexpr double day = 24 * hour;
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    // The match is exact. 18000 gives "five_hour", while 18001 falls through to the rounded hours
    // and gives "5_hour".
    if (seconds == 5 * hour)
        return std::pair{std::string("five_hour"), std::string("5-hour limit")};
    if (seconds == 7 * day)
        return std::pair{std::string("weekly"), std::string("Weekly limit")};
    // Covers each calendar month length, 28 to 31 days. It has to come before the whole-day
    // branch, which would otherwise return names such as "30_day".
    if (seconds >= 28 * day && seconds <= 31 * day)
        return std::pair{std::string("monthly"), std::string("Monthly limit")};
    // Only exact multiples of a day count: 259200 gives "3_day", but 90000 is 25 hours and goes on
    // to the hour branch as "25_hour".
    if (seconds >= day && std::fmod(seconds, day) == 0) {
        const std::string days = std::to_string(static_cast<long long>(seconds / day));
        return std::pair{days + "_day", days + "-day limit"};
    }
    // Rounds to the nearest hour with a minimum of one, so that no window is called "0_hour": 5400
    // seconds are 1.5 hours and give "2_hour", 600 seconds round to 0 and give "1_hour".
    const std::string hours = std::to_string(std::max(1LL, std::llround(seconds / hour)));
    return std::pair{hours + "_hour", hours + "-hour limit"};
}

bool namesWindowLength(std::string_view id) {
    if (id == "weekly" || id == "monthly")
        return true;
    // The position found equals the number of leading digits: "3_day" gives 1 and leaves "_day". A
    // result of 0 means no number in front, and npos means that the id is empty or all digits. The
    // npos test must stay ahead of substr, which throws for a position past the end.
    const std::size_t digits = id.find_first_not_of("0123456789");
    return digits != 0 && digits != std::string_view::npos &&
           (id.substr(digits) == "_day" || id.substr(digits) == "_hour");
}

// Every status without a case of its own becomes a network error, 200 included, so the result
// makes sense only for a reply already known to have failed.
QuotaError quotaErrorFromHTTPStatus(long status) {
    switch (status) {
    case 401:
        return QuotaError::authExpired;
    case 403:
        return QuotaError::permissionDenied;
    case 429:
        return QuotaError::rateLimited;
    default:
        return QuotaError::network;
    }
}

std::string_view wireString(QuotaState state) {
    switch (state) {
    case QuotaState::normal:
        return "normal";
    case QuotaState::nearLimit:
        return "near_limit";
    case QuotaState::usedUp:
        return "used_up";
    }
    // Reached only for a value that none of the cases names; it is then written as "normal".
    return "normal";
}

// Compares against wireString instead of keeping a second table, so the spellings cannot drift
// apart. A new state must be added both to that switch and to this list.
std::optional<QuotaState> quotaStateFromWireString(std::string_view text) {
    for (const QuotaState state : {QuotaState::normal, QuotaState::nearLimit, QuotaState::usedUp})
        if (wireString(state) == text)
            return state;
    return std::nullopt;
}

// Uses ordered_json so that members appear in the order in which they are inserted here and not
// sorted by key.
std::string QuotaPayload::encode() const {
    nlohmann::ordered_json quotaList = nlohmann::ordered_json::array();
    for (const Quota& entry : quotas) {
        nlohmann::ordered_json quota = {{"id", entry.id},
                                        {"label", entry.label},
                                        {"used", jsonNumber(entry.used)},
                                        {"limit", jsonNumber(entry.limit)},
                                        {"unit", entry.unit},
                                        {"resets_at", jsonTime(entry.resetsAt)}};
        // Balance and state are left out when unset, whereas "resets_at" and "error" are always
        // written and hold null when there is nothing to say.
        if (entry.balance)
            quota["balance"] = jsonNumber(*entry.balance);
        if (entry.state)
            quota["state"] = wireString(*entry.state);
        quotaList.push_back(std::move(quota));
    }
    nlohmann::ordered_json document = {
        {"schema_version", schemaVersion},
        {"provider", {{"id", provider.id}, {"label", provider.label}}},
        {"fetched_at", ContractTime::format(fetchedAt)},
        {"ok", ok},
        {"error", error ? nlohmann::ordered_json(wireString(*error)) : nullptr},
        {"quotas", std::move(quotaList)},
    };
    // An indent of -1 gives compact output on one line, and the false keeps non-ASCII text as it
    // is. The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would
    // throw on such a label.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Decoded<QuotaPayload> QuotaPayload::decode(std::string_view data) {
    const auto document = JSONValue::parse(data);
    if (!document)
        return document.error();
    return decodeJSON(*document);
}

Decoded<QuotaPayload> QuotaPayload::decodeJSON(const JSONValue& document) {
    const auto members = object(document, "");
    if (!members)
        return members.error();
    const JSONValue::Object& fields = **members;
    QuotaPayload payload;

    // Checked before the other members, so a payload with another layout is reported as a version
    // mismatch and not as some missing or mistyped member.
    const auto versionValue = required(fields, "schema_version", "", "Int");
    if (!versionValue)
        return versionValue.error();
    const auto version = integer(**versionValue, "schema_version");
    if (!version)
        return version.error();
    // Only an exact match passes, for newer and older versions alike. The message contains the
    // number 2 as text and has to change together with currentSchemaVersion.
    if (*version != currentSchemaVersion)
        return dataCorrupted("schema_version",
                             "expected schema_version 2, got " + std::to_string(*version));

    const auto providerValue = required(fields, "provider", "", "Object");
    if (!providerValue)
        return providerValue.error();
    const auto providerFields = object(**providerValue, "provider");
    if (!providerFields)
        return providerFields.error();
    if (auto error =
            requiredStrings(**providerFields, "provider",
                            {{"id", &payload.provider.id}, {"label", &payload.provider.label}}))
        return *error;

    const auto fetchedAt = strictTime(fields, "fetched_at", "");
    if (!fetchedAt)
        return fetchedAt.error();
    payload.fetchedAt = *fetchedAt;

    const auto okValue = required(fields, "ok", "", "Bool");
    if (!okValue)
        return okValue.error();
    const auto ok = boolean(**okValue, "ok");
    if (!ok)
        return ok.error();
    payload.ok = *ok;

    // An unknown error name rejects the payload, in contrast to an unknown quota state, which
    // decodeQuota leaves out.
    if (const JSONValue* errorValue = optional(fields, "error")) {
        const auto text = string(*errorValue, "error");
        if (!text)
            return text.error();
        payload.error = quotaErrorFromWireString(*text);
        if (!payload.error)
            return invalidEnumeration("error", "QuotaError", *text);
    }

    const auto quotasValue = required(fields, "quotas", "", "Array");
    if (!quotasValue)
        return quotasValue.error();
    auto quotas = arrayOf<Quota>(**quotasValue, "quotas", decodeQuota);
    if (!quotas)
        return quotas.error();
    payload.quotas = std::move(quotas).value();
    // A decoded payload therefore holds at least one quota, and its users can rely on that.
    if (payload.quotas.empty())
        return dataCorrupted("quotas", "quotas must not be empty");

    // A payload is valid only if it either is ok or carries an error. With ok=true and an error
    // both sides are true, and with ok=false and no error both are false, so equality marks
    // exactly the two contradictions.
    if (payload.ok == payload.error.has_value())
        return dataCorrupted(
            "ok", std::string("ok and error disagree: ok=") + (payload.ok ? "true" : "false") +
                      " error=" +
                      (payload.error ? std::string(caseName(*payload.error)) : std::string("nil")));
    return payload;
}

// Marks a copy as failed while its provider, fetch time and quotas stay as they were, and leaves
// the original untouched. ok and error are set together to keep the rule that decodeJSON enforces.
QuotaPayload QuotaPayload::failed(QuotaError reason) const {
    QuotaPayload copy = *this;
    copy.ok = false;
    copy.error = reason;
    return copy;
}

// Looks for the id first and uses the index only when no quota has it. A negative index switches
// the fallback off, and an index past the end gives an empty result.
std::optional<Quota> QuotaPayload::quota(std::string_view id, long long fallbackIndex) const {
    for (const Quota& entry : quotas)
        if (entry.id == id)
            return entry;
    // The sign is tested before the cast, since -1 as an unsigned number would be huge. The result
    // is a copy, so it does not depend on the payload staying alive.
    if (fallbackIndex >= 0 && static_cast<unsigned long long>(fallbackIndex) < quotas.size())
        return quotas[static_cast<std::size_t>(fallbackIndex)];
    return std::nullopt;
}

} // namespace quotrix

namespace quotrix::ContractTime {
namespace {

using namespace std::chrono;

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr double earliestWritable = -62135596800.0;
constexpr double latestWritable = 253402300799.0;

// Reads exactly `count` digits and fails on any other character or on the end of the text, so
// signs and spaces are refused. The callers ask for at most four digits, which an int holds
// easily.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYY-MM-DDTHH:MM:SS" at the start of the text, as seconds since 1970 in its own offset.
std::optional<double> readDateTime(std::string_view text) {
    // The length is tested first because the separators are then read by fixed position.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                              std::chrono::day(unsigned(*day))};
    // ok() refuses dates that the calendar does not have, such as 30 February. Seconds end at 59,
    // so a leap second written as 60 is refused as well.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const auto dayCount = sys_days(date).time_since_epoch().count();
    // Adds up whole days and the time of day: "1970-01-02T00:00:01" gives 1 * 86400 + 1 = 86401.
    // Dates before 1970 have a negative day count and work the same way.
    return static_cast<double>(dayCount) * 86400.0 + *hour * 3600.0 + *minute * 60.0 + *second;
}

} // namespace

std::string format(Timestamp instant) {
    // Rounds down and not towards zero, so half a second before 1970 is written as
    // 1969-12-31T23:59:59Z.
    double seconds = std::floor(secondsSince1970(instant));
    // Written as a negation so that NaN, for which every comparison is false, is also replaced by
    // the earliest time. Both limits must be applied before the cast below, because converting a
    // double that does not fit is undefined behaviour.
    if (!(seconds >= earliestWritable))
        seconds = earliestWritable;
    if (seconds > latestWritable)
        seconds = latestWritable;
    const sys_seconds whole{std::chrono::seconds(static_cast<long long>(seconds))};
    // Rounding down to the day keeps the time of day from being negative. One second before 1970
    // belongs to day -1 and leaves 86399 seconds, which is 23:59:59.
    const sys_days day = floor<days>(whole);
    const year_month_day date{day};
    const hh_mm_ss time{whole - day};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return buffer;
}

// Tells whether format can write the instant without clamping it. The upper bound is one second
// past the latest time and exclusive, because format drops the fraction: 253402300799.5 still
// fits. NaN gives false.
bool isWritable(Timestamp instant) {
    const double seconds = secondsSince1970(instant);
    return seconds >= earliestWritable && seconds < latestWritable + 1;
}

std::optional<Timestamp> parseStrict(std::string_view text) {
    // Nineteen characters of date and time plus the Z make 20, which leaves no room for a fraction
    // or a numeric offset.
    if (text.size() != 20 || text.back() != 'Z')
        return std::nullopt;
    const auto seconds = readDateTime(text);
    if (!seconds)
        return std::nullopt;
    return timestampFromSecondsSince1970(*seconds);
}

// Accepts what parseStrict does and also surrounding space, a fraction of a second and an offset
// such as +02:00. A time with neither Z nor an offset is refused, since its instant would be
// unknown.
std::optional<Timestamp> parseLenient(std::string_view text) {
    text = UnicodeText::trimmed(text);
    const auto seconds = readDateTime(text);
    if (!seconds)
        return std::nullopt;
    std::string_view rest = text.substr(19);
    double fraction = 0;
    if (rest.starts_with('.')) {
        // The search starts behind the dot, and min turns npos into the length when the digits run
        // to the end. An end of 1 means that no digit follows the dot.
        const std::size_t end = std::min(rest.find_first_not_of("0123456789", 1), rest.size());
        if (end == 1)
            return std::nullopt;
        // The dot is still part of the text, so a leading zero makes it a full number: ".25"
        // becomes "0.25".
        fraction = parseCNumber("0" + std::string(rest.substr(0, end))).value_or(0);
        rest.remove_prefix(end);
    }
    double offset = 0;
    if (rest == "Z") {
        offset = 0;
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        const auto hours = digits(rest, 1, 2);
        const auto minutes = digits(rest, 4, 2);
        if (!hours || !minutes || *hours > 23 || *minutes > 59)
            return std::nullopt;
        offset = (rest[0] == '-' ? -1.0 : 1.0) * (*hours * 3600.0 + *minutes * 60.0);
    } else {
        return std::nullopt;
    }
    // The offset is subtracted because local time runs ahead of UTC by that amount: 12:00:00+02:00
    // has an offset of 7200 and becomes 10:00:00 UTC.
    return timestampFromSecondsSince1970(*seconds + fraction - offset);
}

} // namespace quotrix::ContractTime
