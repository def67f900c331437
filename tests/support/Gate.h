#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tandrel::test {

// A door a test opens for waiting threads, without timing guesses; a stop request also ends a
// wait.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // True when opened, false when `stop` ended the wait.
    bool wait(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        return changed_.wait(lock, stop, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_ = false;
};

} // namespace tandrel::test
