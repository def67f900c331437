#pragma once

#include <functional>

// Hands work to the Qt main thread from any thread; the work runs in posting order.
namespace tandrel {

namespace UIThread {
// Queues `work` on the main thread's event loop. Safe from every thread while the
// application object exists; work posted after it is gone is dropped.
void post(std::function<void()> work);
} // namespace UIThread

} // namespace tandrel
