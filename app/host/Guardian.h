#pragma once

#include "app/guardian/GuardianProtocol.h"
#include "app/host/ProcessRunner.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// What the process runner knows of tandrel-guardian, the program each tool runs under: where
// it is, how it is started and what its first line says.
namespace tandrel::Guardian {

inline constexpr const char* name = "tandrel-guardian";
// The descriptor on which the guardian finds its control socket.
inline constexpr int controlDescriptor = GuardianProtocol::controlDescriptor;
// What a run that needs a guardian says when none could be started.
inline constexpr const char* missingText =
    "Tandrel's guardian program (tandrel-guardian) could not be started, so the tool was not "
    "run: without it, what the tool starts could outlive Tandrel. Reinstall Tandrel.";

// $TANDREL_GUARDIAN when set, else the one beside this executable (the build tree), else the
// installed one; none when no candidate can be run.
std::optional<std::string> program();

// The guardian's arguments that run `executable` with `arguments`, ending the tool's
// descendants on `schedule`.
std::vector<std::string> arguments(const std::string& executable,
                                   const std::vector<std::string>& arguments,
                                   StopSchedule schedule);

// The guardian's first line: the tool's process id, or the error that kept it from starting.
struct Start {
    pid_t tool = -1;
    int error = 0;
};
// None when the guardian said nothing sensible within 10 seconds.
std::optional<Start> readStart(int control);

} // namespace tandrel::Guardian
