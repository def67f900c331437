#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// Cancellable work off the UI thread. An asynchronous operation is a blocking function that
// takes a std::stop_token; cancellation is a request that bodies honour at checkpoints
// (token.stop_requested()) or through operations that watch the token (sleepFor, transfers).
// Nothing here stops a thread by force.
namespace tandrel {

namespace detail {

// Forwards a stop request from a creator's token to a child's own source.
struct RequestStop {
    std::stop_source target;
    void operator()() const noexcept { target.request_stop(); }
};

template <typename T> using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

} // namespace detail

// A callback that runs when `token` is stopped: at once, on the registering thread, when it is
// stopped already; otherwise on the cancelling thread. It is unregistered when this object
// goes out of scope (destruction waits for a run in progress on another thread).
class CancellationCallback {
public:
    CancellationCallback(std::stop_token token, std::function<void()> onCancel);
    CancellationCallback(const CancellationCallback&) = delete;
    CancellationCallback& operator=(const CancellationCallback&) = delete;

private:
    std::stop_callback<std::function<void()>> callback_;
};

// Sleeps for `duration` unless `token` is stopped first. True when the whole time elapsed,
// false when the sleep ended early (or never began) because of cancellation.
[[nodiscard]] bool sleepFor(std::chrono::nanoseconds duration, std::stop_token token);

// A running body with a handle to cancel it and await its result. The body runs on its own
// thread as `body(std::stop_token)`. Awaiting a cancelled task still waits until the body has
// returned. Destroying an unawaited handle cancels the task and waits for the body, so no body
// outlives the handle that owns it. One thread awaits; any thread may cancel.
template <typename T> class Task {
public:
    Task() = default;
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            finish();
            source_ = std::move(other.source_);
            link_ = std::move(other.link_);
            state_ = std::move(other.state_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~Task() { finish(); }

    // Starts `body`; a stop of `parent` cancels it as well (an empty token links to nothing).
    template <typename F> Task(std::stop_token parent, F&& body) {
        if (parent.stop_possible())
            link_ = std::make_unique<std::stop_callback<detail::RequestStop>>(
                parent, detail::RequestStop{source_});
        state_ = std::make_shared<State>();
        thread_ = std::thread(
            [state = state_, token = source_.get_token(), run = std::forward<F>(body)]() mutable {
                try {
                    if constexpr (std::is_void_v<T>) {
                        run(token);
                        state->value.emplace();
                    } else {
                        state->value.emplace(run(token));
                    }
                } catch (...) {
                    state->error = std::current_exception();
                }
            });
    }

    bool valid() const { return state_ != nullptr; }

    void cancel() { source_.request_stop(); }
    bool isCancelled() const { return source_.stop_requested(); }
    std::stop_token stopToken() const { return source_.get_token(); }

    // Blocks until the body has returned and hands over its result (once). An exception
    // thrown by the body is rethrown here.
    T wait() {
        if (thread_.joinable())
            thread_.join();
        std::shared_ptr<State> state = std::move(state_);
        link_.reset();
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*state->value);
    }

private:
    struct State {
        std::optional<detail::Stored<T>> value;
        std::exception_ptr error;
    };

    void finish() {
        if (thread_.joinable()) {
            source_.request_stop();
            thread_.join();
        }
        link_.reset();
    }

    std::stop_source source_;
    std::unique_ptr<std::stop_callback<detail::RequestStop>> link_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Starts `body(std::stop_token)` as a child of the creator: cancelling `parent` cancels it.
template <typename F> auto startTask(std::stop_token parent, F&& body) {
    return Task<std::invoke_result_t<F&, std::stop_token>>(std::move(parent),
                                                           std::forward<F>(body));
}

// Starts `body(std::stop_token)` with a cancellation of its own, not linked to its creator's:
// for clean-up work that a cancelled caller must still see completed.
template <typename F> auto startIndependentTask(F&& body) {
    return Task<std::invoke_result_t<F&, std::stop_token>>(std::stop_token{},
                                                           std::forward<F>(body));
}

// Child tasks whose results arrive in completion order. Cancelling the parent token, or
// cancelAll(), cancels every child; destruction cancels the children still running and waits
// for all of them.
template <typename T> class TaskGroup {
    static_assert(!std::is_void_v<T>, "a task group delivers values");

public:
    explicit TaskGroup(std::stop_token parent = {}) {
        if (parent.stop_possible())
            link_ = std::make_unique<std::stop_callback<detail::RequestStop>>(
                parent, detail::RequestStop{source_});
    }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() {
        source_.request_stop();
        for (std::thread& child : children_)
            child.join();
    }

    // Starts one child `body(std::stop_token)`.
    template <typename F> void add(F&& body) {
        {
            std::lock_guard lock(state_->mutex);
            ++state_->running;
        }
        children_.emplace_back(
            [state = state_, token = source_.get_token(), run = std::forward<F>(body)]() mutable {
                Finished item;
                try {
                    item.value.emplace(run(token));
                } catch (...) {
                    item.error = std::current_exception();
                }
                std::lock_guard lock(state->mutex);
                state->finished.push_back(std::move(item));
                --state->running;
                state->changed.notify_all();
            });
    }

    // The next result in completion order; no value once every child's result was taken.
    // An exception thrown by a child is rethrown here in its place.
    std::optional<T> next() {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock,
                             [&] { return !state_->finished.empty() || state_->running == 0; });
        if (state_->finished.empty())
            return std::nullopt;
        Finished item = std::move(state_->finished.front());
        state_->finished.pop_front();
        lock.unlock();
        if (item.error)
            std::rethrow_exception(item.error);
        return std::move(item.value);
    }

    // Every result not yet taken, in completion order, once all children have finished.
    std::vector<T> waitAll() {
        std::vector<T> results;
        while (std::optional<T> result = next())
            results.push_back(std::move(*result));
        return results;
    }

    void cancelAll() { source_.request_stop(); }
    std::stop_token stopToken() const { return source_.get_token(); }

private:
    struct Finished {
        std::optional<T> value;
        std::exception_ptr error;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Finished> finished;
        std::size_t running = 0;
    };

    std::stop_source source_;
    std::unique_ptr<std::stop_callback<detail::RequestStop>> link_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<std::thread> children_;
};

// A one-shot hand-over from any thread to a waiting task: the first resume() delivers the
// value, later ones are ignored (they return false), so racing callbacks stay harmless.
template <typename T> class Continuation {
public:
    bool resume(T value) {
        std::lock_guard lock(mutex_);
        if (value_)
            return false;
        value_.emplace(std::move(value));
        resumed_.notify_all();
        return true;
    }

    // Blocks until resumed; every waiter sees the same value.
    T wait() {
        std::unique_lock lock(mutex_);
        resumed_.wait(lock, [&] { return value_.has_value(); });
        return *value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable resumed_;
    std::optional<T> value_;
};

// How work outside the UI thread hands a function to the UI thread. A posted function may
// outlive the object that posted it, so it should hold its target weakly.
class UIThreadPosting {
public:
    virtual ~UIThreadPosting() = default;
    // Thread-safe; the function runs later on the UI thread, in posting order.
    virtual void post(std::function<void()> work) = 0;
};

// A UI thread for tests and non-graphical front ends: posted functions wait in a queue until
// the owning thread runs them.
class ManualUIQueue final : public UIThreadPosting {
public:
    void post(std::function<void()> work) override;

    // Runs every queued function, including those posted while running; returns how many ran.
    std::size_t runPending();
    // Waits up to `timeout` for at least one queued function, then runs as runPending() does.
    std::size_t waitAndRunPending(std::chrono::milliseconds timeout);
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

} // namespace tandrel
