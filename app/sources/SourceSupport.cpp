#include "app/sources/SourceSupport.h"

#include <cmath>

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

} // namespace tandrel::SourceSupport
