#include "app/sources/ClaudeCredentialsFileStore.h"

#include "app/host/Files.h"
#include "app/host/KeychainStages.h"
#include "app/host/UserAccount.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel {

namespace {

namespace fs = std::filesystem;

// This store's name in the KC lines.
constexpr std::string_view storeLogName = "credentials file";

// The owner's user name, or the numeric id when the password database has no name for it.
std::string ownerName(uid_t uid) {
    return UserAccount::userName(uid).value_or(std::to_string(uid));
}

// The account of the credentials file: nothing when there is no file, an error when the
// folder cannot be looked into or the path is not a regular file.
quotrix::Result<std::optional<std::string>, KeychainError> lookupOwner(const fs::path& file,
                                                                       const std::string& service) {
    if (service != ClaudeCredentialsFileStore::service)
        return std::optional<std::string>();
    struct stat status{};
    if (stat(file.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<std::string>();
        return KeychainError::status(KeychainError::storeUnavailable);
    }
    if (!S_ISREG(status.st_mode))
        return KeychainError::unexpectedFormat();
    return std::optional<std::string>(ownerName(status.st_uid));
}

// The file's bytes, reported like a tool run: status 0, or an errno naming the failure.
ProcessResult readBytes(const fs::path& file) {
    Files::ReadResult bytes = Files::read(file, Files::credentialLimit);
    if (bytes)
        return {0, std::move(bytes).value(), "", false};
    switch (bytes.error()) {
    case Files::ReadError::missing:
        return {ENOENT, "", "", false};
    case Files::ReadError::notRegular:
        return {EINVAL, "", "", false};
    case Files::ReadError::tooLarge:
        return {EFBIG, "", "", false};
    case Files::ReadError::unreadable:
        break;
    }
    return {EIO, "", "", false};
}

// Replaces the existing file in one step, keeping its owner; a symbolic link is kept and its
// target replaced. This store overwrites, it never creates.
KeychainUpdateResult replaceFile(const fs::path& file, const std::string& data) {
    struct stat existing{};
    if (stat(file.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode))
        return KeychainStages::updateFailed(KeychainError::itemNotFound);
    if (!Files::replace(file, data, {.existingOnly = true}))
        return KeychainStages::updateFailed(KeychainError::ioFailed);
    return std::nullopt;
}

} // namespace

fs::path ClaudeCredentialsFileStore::defaultFolder() {
    if (const char* configured = std::getenv("CLAUDE_CONFIG_DIR"); configured && *configured)
        return configured;
    return fs::path(UserAccount::homeDirectory()) / ".claude";
}

ClaudeCredentialsFileStore::ClaudeCredentialsFileStore(fs::path folder)
    : folder_(std::move(folder)) {}

KeychainReadResult ClaudeCredentialsFileStore::read(const std::string& itemService,
                                                    std::stop_token /*stop*/) const {
    const fs::path file = filePath();
    return KeychainStages::read(
        itemService, [&](const std::string& s) { return lookupOwner(file, s); },
        [&](const std::string&, const std::string&) { return readBytes(file); }, storeLogName);
}

KeychainUpdateResult ClaudeCredentialsFileStore::update(const std::string& itemService,
                                                        const std::string& account,
                                                        const std::string& data,
                                                        std::stop_token /*stop*/) const {
    const fs::path file = filePath();
    return KeychainStages::update(
        itemService, account, data, [&](const std::string& s) { return lookupOwner(file, s); },
        [&](const std::string&, const std::string&, const std::string& bytes) {
            return replaceFile(file, bytes);
        },
        storeLogName);
}

KeychainUpdateResult ClaudeCredentialsFileStore::putBackIn(const std::string& /*origin*/,
                                                           const std::string& itemService,
                                                           const std::string& account,
                                                           const std::string& data,
                                                           std::stop_token stop) const {
    const fs::path file = filePath();
    struct stat existing{};
    if (itemService != service || ::lstat(file.c_str(), &existing) == 0 || errno != ENOENT)
        return update(itemService, account, data, stop);
    std::error_code ignored;
    if (fs::create_directory(folder_, ignored))
        fs::permissions(folder_, fs::perms::owner_all, ignored);
    if (!Files::replace(file, data))
        return KeychainStages::updateFailed(KeychainError::ioFailed);
    return std::nullopt;
}

std::string ClaudeCredentialsFileStore::describe(const std::string&) const {
    const std::string path = filePath().string();
    const std::string home = UserAccount::homeDirectory();
    const bool underHome = !home.empty() && home != "/" && path.starts_with(home + "/");
    return "your Claude Code credentials file (" +
           (underHome ? "~" + path.substr(home.size()) : path) + ")";
}

} // namespace tandrel
