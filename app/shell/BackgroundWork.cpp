/*
 * Runs each body on a thread of its own and keeps that thread in one process-wide registry until
 * it is joined. Each start first joins threads that have finished, so they do not pile up.
 * stopAndJoinAll, which also runs when the registry is destroyed, waits for the rest, so a body
 * must watch its token or hold up that wait.
 */
#include "app/shell/BackgroundWork.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tandrel::BackgroundWork {
namespace {

struct Worker {
    std::stop_source stop;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
};

class Registry {
public:
    ~Registry() { stopAndJoinAll(); }

    void start(std::stop_source stop, std::function<void(std::stop_token)> body) {
        std::lock_guard lock(mutex_);
        reapFinished();
        Worker& worker = workers_.emplace_back();
        worker.stop = stop;
        worker.thread = std::thread(
            [token = stop.get_token(), finished = worker.finished, body = std::move(body)] {
                body(token);
                finished->store(true);
            });
    }

    void stopAndJoinAll() {
        std::list<Worker> running;
        {
            std::lock_guard lock(mutex_);
            // Joined outside the lock, so a body that calls start while winding down cannot
            // deadlock. A thread added after the swap is not covered by this call.
            running.swap(workers_);
        }
        // All are asked to stop before the first join, so they wind down side by side.
        for (Worker& worker : running) {
            worker.stop.request_stop();
        }
        for (Worker& worker : running) {
            worker.thread.join();
        }
    }

private:
    // Joins threads whose bodies have returned; called with the lock held.
    void reapFinished() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->finished->load()) {
                it->thread.join();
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
