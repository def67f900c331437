/*
 * Gives tests a Qt application object and two bounded ways to run its event loop from the calling
 * thread.
 */
#include "tests/support/qt/QtTestSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

namespace tandrel::test {

void ensureQtApp() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    // QGuiApplication keeps references to argc and argv, so both must outlive it, hence the
    // statics.
    static int argc = 1;
    static char name[] = "qt_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // A last check, so a condition that became true just before the deadline still counts;
            // `done` must tolerate repeated calls.
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void pumpEvents(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

} // namespace tandrel::test
