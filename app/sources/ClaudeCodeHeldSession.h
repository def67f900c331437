#pragma once

#include "app/sources/ClaudeCodeSource.h"
#include "kit/Timestamp.h"

#include <mutex>
#include <optional>

// The new Claude Code session of an attempt whose sign-in succeeded but whose checks failed for
// a reason that does not spoil it (no connection, a rate limit, a service error): kept in memory
// only, never on disk, so that "Try again" repeats the checks without another sign-in. It is
// taken by the next attempt and goes at `until` whatever happens; guarded, since attempts run on
// worker threads.
namespace tandrel {

class ClaudeCodeHeldSession {
public:
    struct Held {
        ClaudeCredential credential;
        quotrix::Timestamp until; // the attempt that made it decided this; retries keep it
    };

    // How long after the sign-in its session is kept for a retry.
    static constexpr double keptSeconds = 600;

    void hold(Held held) {
        std::lock_guard lock(mutex_);
        held_ = std::move(held);
    }
    // The session while `now` is before its end; it is no longer held afterwards.
    std::optional<Held> take(quotrix::Timestamp now) {
        std::lock_guard lock(mutex_);
        std::optional<Held> taken = std::exchange(held_, std::nullopt);
        if (taken && now >= taken->until)
            return std::nullopt;
        return taken;
    }

private:
    std::mutex mutex_;
    std::optional<Held> held_;
};

} // namespace tandrel
