/*
 * Turns times and quota errors into the values and sentences used while pairing an account. The
 * functions keep no state, so they can be called in any order. codeExpiry() builds on
 * wholeSecondsSince1970(), and the failure message and its heading switch over the same causes, so
 * a change to one cause usually concerns both.
 */
#include "app/sources/SourceSupport.h"

#include "kit/Derivation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace tandrel::SourceSupport {

std::int64_t wholeSecondsSince1970(quotrix::Timestamp time) {
    // floor comes before the cast because a cast alone drops the fraction towards zero: -0.5
    // becomes -1 here, not 0.
    return static_cast<std::int64_t>(std::floor(quotrix::secondsSince1970(time)));
}

quotrix::Timestamp codeExpiry(quotrix::Timestamp now) {
    // A `now` of 1000.9 gives 1000 + 600 = 1600.
    return quotrix::timestampFromSecondsSince1970(
        static_cast<double>(wholeSecondsSince1970(now) + codeLifetimeSeconds));
}

std::string unreachableMessage(const std::string& provider) {
    return "Could not reach " + provider +
           " (network). Check the internet connection, then try again.";
}

std::string usageFailureMessage(const std::string& provider, const std::string& credential,
                                quotrix::QuotaError error, const std::string& renewAdvice) {
    const std::string code = "(" + std::string(quotrix::wireString(error)) + ")";
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new cause. parseFailed leaves the switch for the return below it.
    switch (error) {
    case quotrix::QuotaError::network:
        return unreachableMessage(provider);
    case quotrix::QuotaError::authExpired:
        return provider + " did not accept " + credential + ": it is wrong, revoked or expired " +
               code + ". " + renewAdvice;
    case quotrix::QuotaError::permissionDenied:
        return provider + " accepted " + credential + " but refused to show its usage " + code +
               ". Use one that may read usage, then try again.";
    case quotrix::QuotaError::rateLimited:
        return provider + " is turning requests away for now " + code +
               ". Wait a few minutes, then try again.";
    case quotrix::QuotaError::parseFailed:
        break;
    }
    return provider + " answered, but not with the usage Tandrel reads " + code +
           ". Nothing was paired; try again later.";
}

std::string usageFailureHeading(const std::string& provider, const std::string& credential,
                                quotrix::QuotaError error) {
    switch (error) {
    case quotrix::QuotaError::network:
        return "Could not reach " + provider;
    case quotrix::QuotaError::authExpired: {
        // "the key" loses its four-character article and becomes "Key". The empty check covers a
        // credential that is the article alone, where noun[0] would be no character to change.
        std::string noun = credential.starts_with("the ") ? credential.substr(4) : credential;
        if (!noun.empty())
            noun[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(noun[0])));
        return noun + " not accepted";
    }
    case quotrix::QuotaError::permissionDenied:
        return "Usage cannot be read";
    case quotrix::QuotaError::rateLimited:
        return provider + " is busy";
    case quotrix::QuotaError::parseFailed:
        break;
    }
    return "Unexpected answer from " + provider;
}

std::string elapsedText(double seconds) {
    auto count = [](long long n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    // A negative span counts as zero and reads "less than a minute".
    const double minutes = std::max(0.0, seconds) / 60;
    if (minutes < 1)
        return "less than a minute";
    if (minutes < 60)
        return count(static_cast<long long>(minutes), "minute");
    // Hours run up to 47, so 36 hours is not shortened to one day. From 2880 minutes on the count
    // of days is at least 2.
    if (minutes < 48 * 60)
        return count(static_cast<long long>(minutes / 60), "hour");
    return count(static_cast<long long>(minutes / (24 * 60)), "day");
}

std::string verifiedText(const quotrix::QuotaPayload& usage, quotrix::Timestamp now) {
    const std::time_t seconds = static_cast<std::time_t>(quotrix::secondsSince1970(now));
    std::tm local{};
    // The offset is in seconds east of UTC at `now`, summer time included; if the conversion fails
    // it is 0, which is UTC.
    const long offset = ::localtime_r(&seconds, &local) != nullptr ? local.tm_gmtoff : 0;
    return quotrix::Derivation::verifiedSummary(usage, now, offset);
}

} // namespace tandrel::SourceSupport
