#pragma once

#include <chrono>
#include <functional>

namespace quotrix {

// Durations are seconds held as doubles; instants are UTC, counted from 1970-01-01T00:00:00Z,
// fractions of a second allowed.
using Seconds = std::chrono::duration<double>;
using Timestamp = std::chrono::time_point<std::chrono::system_clock, Seconds>;

inline Timestamp timestampFromSecondsSince1970(double seconds) {
    return Timestamp(Seconds(seconds));
}
inline double secondsSince1970(Timestamp instant) {
    return instant.time_since_epoch().count();
}

// Where code reads the current time from; tests pass a fixed or hand-moved one.
using Clock = std::function<Timestamp()>;

// This computer's clock, the one the app hands out.
inline Timestamp systemNow() {
    return Timestamp(std::chrono::system_clock::now());
}

} // namespace quotrix
