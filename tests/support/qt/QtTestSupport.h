#pragma once

#include <chrono>
#include <functional>

// Helpers of the tests of Qt objects: the Qt application object and waiting on the event loop.
namespace tandrel::test {

// Creates the process's QGuiApplication on first use (offscreen platform from the test's
// environment).
void ensureQtApp();

// Runs the event loop until `done` holds or `timeout` passes; returns the last value of `done`.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the event loop for a while.
void pumpEvents(std::chrono::milliseconds duration);

} // namespace tandrel::test
