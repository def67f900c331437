#include "app/host/SignalPipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace tandrel {
namespace {

int signalWriteFD = -1;

extern "C" void onHandledSignal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t ignored = ::write(signalWriteFD, &byte, 1);
    errno = saved;
}

constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};
struct sigaction previousActions[std::size(handledSignals)];

} // namespace

SignalPipe::SignalPipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalWriteFD = fds_[1];
    for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
        struct sigaction action{};
        action.sa_handler = onHandledSignal;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART but for a resize: a blocking read of the key ends at Ctrl-C only.
        action.sa_flags = handledSignals[i] == SIGWINCH ? SA_RESTART : 0;
        ::sigaction(handledSignals[i], &action, &previousActions[i]);
    }
}

SignalPipe::~SignalPipe() {
    if (fds_[0] < 0)
        return;
    for (std::size_t i = 0; i < std::size(handledSignals); ++i)
        ::sigaction(handledSignals[i], &previousActions[i], nullptr);
    signalWriteFD = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
}

bool SignalPipe::drain() const {
    bool interrupted = false;
    char buffer[16];
    ssize_t count = 0;
    while (fds_[0] >= 0 && (count = ::read(fds_[0], buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (buffer[i] == SIGWINCH)
                resized_ = true;
            else
                interrupted = true;
        }
    }
    return interrupted;
}

bool SignalPipe::takeResize() const {
    const bool resized = resized_;
    resized_ = false;
    return resized;
}

} // namespace tandrel
