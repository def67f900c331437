#include "app/host/UserAccount.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tandrel::UserAccount {

namespace {

// Calls `take` with the password entry of `uid`, if the database has one.
template <typename F> auto withPasswordEntry(uid_t uid, F take) -> decltype(take(passwd{})) {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr)
            return std::nullopt;
        return take(entry);
    }
}

std::optional<std::string> nonEmpty(const char* text) {
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    return std::string(text);
}

} // namespace

std::string homeDirectory() {
    if (std::optional<std::string> home = nonEmpty(std::getenv("HOME")))
        return *home;
    return withPasswordEntry(getuid(), [](const passwd& entry) { return nonEmpty(entry.pw_dir); })
        .value_or("");
}

std::optional<std::string> loginShell() {
    return withPasswordEntry(getuid(),
                             [](const passwd& entry) { return nonEmpty(entry.pw_shell); });
}

std::optional<std::string> userName(uid_t uid) {
    return withPasswordEntry(uid, [](const passwd& entry) { return nonEmpty(entry.pw_name); });
}

} // namespace tandrel::UserAccount
