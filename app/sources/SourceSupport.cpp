#include "app/sources/SourceSupport.h"

namespace tandrel::SourceSupport {

std::int64_t wholeSecondsSince1970(std::chrono::system_clock::time_point time) {
    return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::int64_t codeExpiry(std::chrono::system_clock::time_point now) {
    return wholeSecondsSince1970(now) + codeLifetimeSeconds;
}

} // namespace tandrel::SourceSupport
