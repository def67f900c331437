#pragma once

// Turns SIGINT, SIGTERM and SIGHUP into a readable byte on a pipe, so that an event loop can
// handle them: the terminal front end as Ctrl-C, the window as a close (a logout sends SIGHUP
// or SIGTERM mid-attempt, and the attempt must still put the original session back). One at a
// time per process; the previous handlers come back on destruction.
namespace tandrel {

class SignalPipe {
public:
    SignalPipe();
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    int readFD() const { return fds_[0]; }
    // Empties the pipe; returns whether a signal had arrived.
    bool drain() const;

private:
    int fds_[2] = {-1, -1};
};

} // namespace tandrel
