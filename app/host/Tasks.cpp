#include "app/host/Tasks.h"

namespace tandrel {

CancellationCallback::CancellationCallback(std::stop_token token, std::function<void()> onCancel)
    : callback_(std::move(token), std::move(onCancel)) {}

bool sleepFor(std::chrono::nanoseconds duration, std::stop_token token) {
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    // The predicate is only ever true through the stop token, so this ends on time-out or stop.
    return !wakeUp.wait_for(lock, token, duration, [] { return false; }) && !token.stop_requested();
}

void ManualUIQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    posted_.notify_all();
}

std::size_t ManualUIQueue::runPending() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        ++ran;
    }
}

std::size_t ManualUIQueue::waitAndRunPending(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        posted_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
    }
    return runPending();
}

std::size_t ManualUIQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

} // namespace tandrel
