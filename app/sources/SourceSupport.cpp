#include "app/sources/SourceSupport.h"

#include "kit/Derivation.h"

#include <cmath>
#include <ctime>

namespace tandrel::SourceSupport {

std::int64_t wholeSecondsSince1970(quotrix::Timestamp time) {
    return static_cast<std::int64_t>(std::floor(quotrix::secondsSince1970(time)));
}

std::int64_t codeExpiry(quotrix::Timestamp now) {
    return wholeSecondsSince1970(now) + codeLifetimeSeconds;
}

std::string unreachableMessage(const std::string& provider) {
    return "Could not reach " + provider +
           " (network). Check the internet connection, then try again.";
}

std::string verifiedText(const quotrix::QuotaPayload& usage, quotrix::Timestamp now) {
    const std::time_t seconds = static_cast<std::time_t>(quotrix::secondsSince1970(now));
    std::tm local{};
    const long offset = ::localtime_r(&seconds, &local) != nullptr ? local.tm_gmtoff : 0;
    return quotrix::Derivation::verifiedSummary(usage, now, offset);
}

} // namespace tandrel::SourceSupport
