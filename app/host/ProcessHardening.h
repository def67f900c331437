#pragma once

// Keeps credentials out of core files and away from other processes of the same user: the
// process writes no core file and cannot be attached to, while the tools it starts run with
// the limits the user gave it.
namespace tandrel::ProcessHardening {

// Sets the core-file limit to 0 (the hard limit stays, for children) and marks the process not
// dumpable, which also refuses ptrace and /proc/PID/mem to other processes of the user. Called
// first thing in main, before any credential is read; calling it again changes nothing.
void forbidCoreDumpsAndInspection();

// Held around the start of a child: the core-file limit the process started with is in force
// while it lives, so that the child inherits it. Starts are serialised by it; the process
// stays not dumpable throughout.
class ChildLimits {
public:
    ChildLimits();
    ~ChildLimits();
    ChildLimits(const ChildLimits&) = delete;
    ChildLimits& operator=(const ChildLimits&) = delete;
};

} // namespace tandrel::ProcessHardening
