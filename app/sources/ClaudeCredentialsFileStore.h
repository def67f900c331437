#pragma once

#include "app/host/KeychainStore.h"

#include <filesystem>
#include <string_view>

namespace tandrel {

// The plaintext file in which the `claude` tool keeps its session on Linux, behind the key-store
// interface: the one item "Claude Code-credentials" is `.credentials.json` in the configuration
// folder, its account is the file owner's user name, and its secret the file's exact bytes.
// An update replaces the file atomically, owner-only, and only when it exists under that
// account. Holds no mutable state.
class ClaudeCredentialsFileStore final : public KeychainStoring {
public:
    static constexpr std::string_view service = "Claude Code-credentials";
    static constexpr std::string_view fileName = ".credentials.json";

    // $CLAUDE_CONFIG_DIR when set and non-empty, else ~/.claude.
    static std::filesystem::path defaultFolder();

    explicit ClaudeCredentialsFileStore(std::filesystem::path folder = defaultFolder());

    KeychainReadResult read(const std::string& service, std::stop_token stop) const override;
    KeychainUpdateResult update(const std::string& service, const std::string& account,
                                const std::string& data, std::stop_token stop) const override;
    // A missing file is created (owner-only, in an owner-only folder made when missing), with
    // this process's owner as its account; an existing one is updated.
    KeychainUpdateResult putBackIn(const std::string& origin, const std::string& service,
                                   const std::string& account, const std::string& data,
                                   std::stop_token stop) const override;
    // "your Claude Code credentials file (~/.claude/.credentials.json)", with the real path.
    std::string describe(const std::string& service) const override;

    std::filesystem::path filePath() const { return folder_ / fileName; }
    std::optional<std::filesystem::path> fileOf(const std::string& itemService) const override {
        return itemService == service ? std::optional(filePath()) : std::nullopt;
    }

private:
    std::filesystem::path folder_;
};

} // namespace tandrel
