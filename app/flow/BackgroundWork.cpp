/*
 * Runs bodies on tasks of their own and records each in one process-wide registry. start() adds a
 * worker and drops those already done; stopAndJoinAll(), also called when the registry is
 * destroyed, cancels and waits for the rest.
 */
#include "app/flow/BackgroundWork.h"

#include "app/host/Tasks.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

namespace tandrel::BackgroundWork {
namespace {

// One body on a task of the host's facility, cancelled through the starter's stop source.
struct Worker {
    std::stop_source stop;
    // Shared with the running body, which may set it before this record is even in the list.
    std::shared_ptr<std::atomic<bool>> finished;
    Task<void> task;
};

class Registry {
public:
    ~Registry() { stopAndJoinAll(); }

    void start(std::stop_source stop, std::function<void(std::stop_token)> body) {
        std::lock_guard lock(mutex_);
        reapFinished();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        Task<void> task =
            startTask(stop.get_token(), [finished, body = std::move(body)](std::stop_token token) {
                body(token);
                finished->store(true);
            });
        workers_.push_back(Worker{std::move(stop), std::move(finished), std::move(task)});
    }

    void stopAndJoinAll() {
        std::list<Worker> running;
        {
            std::lock_guard lock(mutex_);
            // The list is taken out under the lock but waited on without it, so a body that calls
            // start() meanwhile does not deadlock.
            running.swap(workers_);
        }
        // All are asked to stop before the first wait, so they wind down side by side instead of
        // one after the other.
        for (Worker& worker : running) {
            worker.stop.request_stop();
        }
        for (Worker& worker : running) {
            worker.task.wait();
        }
    }

private:
    // Drops workers whose bodies have returned; called with the lock held.
    void reapFinished() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->finished->load()) {
                // The flag is the body wrapper's last act, so this wait covers only the end of the
                // task.
                it->task.wait();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::list<Worker> workers_;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

void start(std::stop_source stop, std::function<void(std::stop_token)> body) {
    registry().start(std::move(stop), std::move(body));
}

void stopAndJoinAll() {
    registry().stopAndJoinAll();
}

} // namespace tandrel::BackgroundWork
