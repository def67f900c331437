#pragma once

#include "app/flow/SingleInstance.h"
#include "app/host/SignalPipe.h"

#include <QObject>
#include <filesystem>
#include <memory>

class QSocketNotifier;

// What a front end owes the whole process while it runs: the one lock per user where it needs
// it (the window, and a Claude Code pairing, which must not run beside another), the end signals
// caught for the event loop, and, when it ends, every background task asked to stop and waited
// for, so that a cancelled attempt still puts this computer's original session back. Made after
// the Qt application object, so that it is gone before that object is (the tasks' last words
// are posted to its event loop).
namespace tandrel {

class ProcessScope : public QObject {
    Q_OBJECT

public:
    struct Duties {
        // Holds the lock that keeps this process the only Tandrel window or Claude Code pairing
        // of this user.
        bool singleInstance = false;
        // Turns SIGINT, SIGTERM, SIGHUP (and terminal resizes) into bytes on `signalPipe`.
        bool catchSignals = false;
    };

    // No value while another Tandrel holds the lock `duties` asks for. A runtime folder that
    // cannot hold the lock does not stop the start; see `SingleInstance::acquire`.
    static std::unique_ptr<ProcessScope> enter(Duties duties);
    ~ProcessScope() override;
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;

    // The caught signals; nullptr without `catchSignals`. A front end reads them itself, or
    // hears `endRequested`.
    const SignalPipe* signalPipe() const { return signalPipe_.get(); }
    // From now on SIGINT, SIGTERM and SIGHUP emit `endRequested` (needs `catchSignals`).
    void watchEndSignals();
    // From now on a second start's request emits `raiseRequested` (needs `singleInstance`, and a
    // runtime folder that holds the lock).
    void listenForRaise();

signals:
    void endRequested();
    void raiseRequested();

private:
    ProcessScope() = default;

    SingleInstance::RuntimeFolder runtime_;
    std::unique_ptr<SingleInstance::Lock> lock_;
    std::unique_ptr<SignalPipe> signalPipe_;
    QSocketNotifier* signalNotifier_ = nullptr;
    SingleInstance::RaiseListener* raiseListener_ = nullptr;
};

} // namespace tandrel
