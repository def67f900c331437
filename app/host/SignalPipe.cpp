#include "app/host/SignalPipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace tandrel {
namespace {

int signalWriteFD = -1;

extern "C" void onHandledSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(signalWriteFD, &byte, 1);
    errno = saved;
}

constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[3];

} // namespace

SignalPipe::SignalPipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalWriteFD = fds_[1];
    for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
        struct sigaction action {};
        action.sa_handler = onHandledSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: a blocking read of the key ends at Ctrl-C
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
    bool any = false;
    char buffer[16];
    while (fds_[0] >= 0 && ::read(fds_[0], buffer, sizeof buffer) > 0)
        any = true;
    return any;
}

} // namespace tandrel
