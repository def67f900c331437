/*
 * Takes the lock and the signal pipe at start, and on request ties each to the Qt event loop. Both
 * request methods do nothing when their resource is absent or the object they create already
 * exists.
 */
#include "app/flow/ProcessScope.h"

#include "app/flow/BackgroundWork.h"

#include <QSocketNotifier>

namespace tandrel {

std::unique_ptr<ProcessScope> ProcessScope::enter(Duties duties) {
    std::unique_ptr<ProcessScope> scope(new ProcessScope());
    if (duties.singleInstance) {
        scope->runtime_ = SingleInstance::runtimeFolder();
        scope->lock_ = SingleInstance::acquire(scope->runtime_);
        if (!scope->lock_)
            return nullptr;
    }
    // Comes after the lock, so a start that is refused never creates the pipe.
    if (duties.catchSignals)
        scope->signalPipe_ = std::make_unique<SignalPipe>();
    return scope;
}

ProcessScope::~ProcessScope() {
    // The lock and the pipe are members, released only after this body, so the background work
    // ends while this process still holds the lock.
    BackgroundWork::stopAndJoinAll();
    delete signalNotifier_; // before the pipe it watches is closed
}

void ProcessScope::watchEndSignals() {
    if (!signalPipe_ || signalNotifier_ != nullptr)
        return;
    signalNotifier_ = new QSocketNotifier(signalPipe_->readFD(), QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        if (signalPipe_->drain())
            emit endRequested();
    });
}

void ProcessScope::listenForRaise() {
    // A folder that cannot hold the lock is no place for the socket either.
    if (!lock_ || !lock_->guards() || raiseListener_ != nullptr)
        return;
    raiseListener_ = new SingleInstance::RaiseListener(runtime_.path, this);
    connect(raiseListener_, &SingleInstance::RaiseListener::raiseRequested, this,
            &ProcessScope::raiseRequested);
}

} // namespace tandrel
