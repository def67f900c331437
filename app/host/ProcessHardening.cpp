/*
 * Stops this process from dumping core or being inspected, and lends the original core limit to
 * children while they start. The saved limit links both halves: until hardening has stored one,
 * ChildLimits only takes the lock.
 */
#include "app/host/ProcessHardening.h"

#include <mutex>
#include <optional>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace tandrel::ProcessHardening {
namespace {

std::mutex limitMutex;
// The core-file limit before hardening; empty while the process is not hardened.
std::optional<rlimit> originalCoreLimit;

} // namespace

void forbidCoreDumpsAndInspection() {
    std::lock_guard lock(limitMutex);
    rlimit current{};
    if (getrlimit(RLIMIT_CORE, &current) == 0) {
        // A repeated call would read the lowered limit, so only the first reading is kept.
        if (!originalCoreLimit)
            originalCoreLimit = current;
        rlimit none = current;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &none);
    }
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

ChildLimits::ChildLimits() {
    // Held until the destructor, since the limit is process-wide.
    limitMutex.lock();
    if (originalCoreLimit)
        setrlimit(RLIMIT_CORE, &*originalCoreLimit);
}

ChildLimits::~ChildLimits() {
    if (originalCoreLimit) {
        rlimit none = *originalCoreLimit;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &none);
    }
    limitMutex.unlock();
}

} // namespace tandrel::ProcessHardening
