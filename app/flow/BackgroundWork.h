#pragma once

#include <functional>
#include <stop_token>

// The worker threads of discovery runs and collection attempts. They are not tied to the UI
// objects that start them (a closing sheet does not wait for its attempt), but the process
// waits for all of them before it exits, so that a cancelled attempt still finishes its own
// clean-up, such as putting this machine's original credential back.
namespace tandrel::BackgroundWork {

// Runs `body` on a task of its own (app/host/Tasks.h); stopping `stop` cancels it.
void start(std::stop_source stop, std::function<void(std::stop_token)> body);

// Asks every running body to stop and waits until all have returned.
void stopAndJoinAll();

} // namespace tandrel::BackgroundWork
