#pragma once

#include <optional>
#include <string>

namespace tandrel::test {

// A Secret Service of the tests' own: a dbus-daemon on a private socket and gnome-keyring-daemon
// with an unlocked login collection under a temporary home, started on first use and stopped
// when the test program exits. Starting points this process's DBUS_SESSION_BUS_ADDRESS at the
// private bus before anything talks to D-Bus, so the user's own keyring is never touched.
class PrivateSecretService {
public:
    // The running service, or the reason it could not be started.
    static PrivateSecretService& shared();

    bool isRunning() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }

    // Stores an item with `secret-tool store`; the secret goes in byte for byte.
    bool store(const std::string& service, const std::string& account, const std::string& secret);
    // The secret as `secret-tool lookup` prints it, or nothing when the tool finds no item.
    std::optional<std::string> lookup(const std::string& service, const std::string& account);
    // Removes every item of `service` with `secret-tool clear`.
    void clear(const std::string& service);

    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

private:
    PrivateSecretService();
    std::string start();

    std::string folder_;
    int busPid_ = -1;
    int keyringPid_ = -1;
    std::string failure_;
};

} // namespace tandrel::test
