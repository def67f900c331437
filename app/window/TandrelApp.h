#pragma once

#include <functional>

// The process entry of the desktop app: one window per user, over the start-up every front end
// shares.
namespace tandrel::TandrelApp {

// Whether a window can be opened: a platform named in QT_QPA_PLATFORM, else a Wayland socket or
// an X display to connect to. `variable` reads the environment.
bool hasDisplay(const std::function<const char*(const char*)>& variable);

// Runs the application; returns the process exit status.
int run(int argc, char** argv);

} // namespace tandrel::TandrelApp
