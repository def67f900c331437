#pragma once

// Turns SIGINT, SIGTERM, SIGHUP and SIGWINCH into a readable byte on a pipe, so that an event
// loop can handle them: the terminal front end takes the first three as Ctrl-C and redraws on a
// resize; the window closes on them as on its close button (a logout sends SIGHUP or SIGTERM
// mid-attempt, and the attempt must still put the original session back). One at a time per
// process; the previous handlers come back on destruction.
namespace tandrel {

class SignalPipe {
public:
    SignalPipe();
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    int readFD() const { return fds_[0]; }
    // Empties the pipe; returns whether SIGINT, SIGTERM or SIGHUP had arrived. A window size
    // change is kept for `takeResize`.
    bool drain() const;
    // Whether the terminal's size changed since the last call (the pipe drained first).
    bool takeResize() const;

private:
    int fds_[2] = {-1, -1};
    mutable bool resized_ = false;
};

} // namespace tandrel
