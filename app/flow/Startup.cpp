#include "app/flow/Startup.h"

#include "app/host/CommandLocator.h"
#include "app/host/Files.h"
#include "app/host/ProcessRunner.h"
#include "app/host/UserAccount.h"
#include "app/sources/APIKeySource.h"
#include "app/sources/ClaudeCodeKeychain.h"
#include "app/sources/ClaudeCodeSource.h"
#include "app/sources/CodexSource.h"
#include "kit/UsageClient.h"

#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace tandrel::Startup {
namespace fs = std::filesystem;

fs::path resourceRoot(const fs::path& executableDir) {
    std::error_code error;
    fs::path dir = executableDir.lexically_normal();
    if (!dir.has_filename()) {
        dir = dir.parent_path(); // drop a trailing separator
    }
    const fs::path installed = dir.parent_path() / "share" / "tandrel";
    if (fs::is_directory(installed, error)) {
        return installed;
    }
    const fs::path buildTree = dir.parent_path().parent_path();
    if (fs::is_regular_file(buildTree / "CMakeCache.txt", error)) {
        return buildTree;
    }
    return {};
}

namespace {

// A file's name or decoding error, which quote the file, cannot steer the terminal: C0, DEL
// and UTF-8 encoded C1 controls become "?".
std::string withoutControls(std::string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            text[i] = '?';
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            text.replace(i, 2, "?");
        }
    }
    return text;
}

std::vector<fs::path> jsonFilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".json") {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

fs::path userProfileFolder(const std::function<const char*(const char*)>& variable,
                           const std::string& home) {
    const char* dataHome = variable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
    if (dataHome != nullptr && *dataHome == '/')
        return fs::path(dataHome) / "tandrel" / "profiles";
    if (home.empty())
        return {};
    return fs::path(home) / ".local" / "share" / "tandrel" / "profiles";
}

fs::path userProfileFolder() {
    return userProfileFolder(std::getenv, UserAccount::homeDirectory());
}

LoadedProfiles loadProfiles(const fs::path& root, const fs::path& userFolder) {
    LoadedProfiles loaded;
    auto add = [&](const std::vector<fs::path>& files, bool users) {
        for (const fs::path& file : files) {
            const Files::ReadResult text = Files::read(file, Files::credentialLimit);
            if (!text) {
                loaded.problems.push_back(
                    {file, Files::describe(text.error(), Files::credentialLimit)});
                continue;
            }
            quotrix::Decoded<quotrix::ProviderProfile> profile =
                quotrix::ProviderProfile::decode(*text);
            if (!profile) {
                loaded.problems.push_back({file, quotrix::describe(profile.error())});
                continue;
            }
            const auto& excluded = excludedResourceProfileIDs;
            if (std::find(excluded.begin(), excluded.end(), profile->id) != excluded.end()) {
                continue;
            }
            // A later file with the same id (the user's own) replaces the earlier one.
            std::erase_if(loaded.profiles, [&](const quotrix::ProviderProfile& earlier) {
                return earlier.id == profile->id;
            });
            if (users)
                loaded.userFiles[profile->id] = file;
            loaded.profiles.push_back(std::move(profile).value());
        }
    };
    std::error_code error;
    if (!root.empty()) {
        const fs::path folder = root / "profiles";
        add(jsonFilesIn(fs::is_directory(folder, error) ? folder : root), false);
    }
    if (!userFolder.empty() && fs::is_directory(userFolder, error)) {
        add(jsonFilesIn(userFolder), true);
    }
    // Byte order of UTF-8 text is the order of its Unicode scalar values.
    std::stable_sort(loaded.profiles.begin(), loaded.profiles.end(),
                     [](const auto& a, const auto& b) { return a.label < b.label; });
    return loaded;
}

std::vector<quotrix::ProviderProfile> loadResourceProfiles(const fs::path& root) {
    return loadProfiles(root, {}).profiles;
}

std::string makeBackupPath(const std::string& homeDirectory) {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return homeDirectory + "/claude-session-backup-" + uuid.toStdString() + ".json";
}

Assembly assemble(const std::vector<quotrix::ProviderProfile>& profiles, const std::string& home,
                  const std::optional<std::string>& codexHome,
                  const std::map<std::string, fs::path>& userFiles) {
    // A copy: the API-key sheets' factory outlives the map handed in.
    const auto userFileOf = [userFiles](const quotrix::ProviderProfile& profile) {
        const auto found = userFiles.find(profile.id);
        return found != userFiles.end() ? std::optional<fs::path>(found->second) : std::nullopt;
    };
    const quotrix::Clock now = quotrix::systemNow;
    auto runner = std::make_shared<SystemProcessRunner>();
    auto locator = std::make_shared<SystemCommandLocator>(
        runner, SystemCommandLocator::Environment::ofThisProcess(),
        SystemCommandLocator::defaultExtraDirectories(home));
    const auto usageClient = [] {
        return quotrix::UsageClient(nullptr, quotrix::UsageClient::applicationTimeoutSeconds);
    };

    Assembly assembly;
    assembly.sources.push_back(std::make_shared<ClaudeCodeSource>(
        makeClaudeCodeKeychain(runner), runner, locator, usageClient(), makeBackupPath(home),
        ClaudeCodeSource::loginTimeoutSeconds, now, std::make_shared<SignInRelay>()));
    assembly.sources.push_back(std::make_shared<CodexSource>(
        codexAuthFilePath(std::nullopt, codexHome, home), locator, usageClient(), now));
    for (const quotrix::ProviderProfile& profile : profiles) {
        assembly.sources.push_back(std::make_shared<APIKeySource>(
            profile, "", std::nullopt, usageClient(), now, userFileOf(profile)));
    }
    assembly.makeAPIKeySource = [usageClient, now,
                                 userFileOf](const quotrix::ProviderProfile& profile,
                                             const std::string& key) {
        return std::make_shared<APIKeySource>(profile, key, std::nullopt, usageClient(), now,
                                              userFileOf(profile));
    };
    return assembly;
}

StartUp startUp(const fs::path& resourceRoot, PairingCodes::Builder drawCodes) {
    StartUp result;
    LoadedProfiles loaded = loadProfiles(resourceRoot, userProfileFolder());
    for (const ProfileProblem& problem : loaded.problems) {
        std::fprintf(stderr, "tandrel: profile %s not loaded: %s\n",
                     withoutControls(problem.file.string()).c_str(),
                     withoutControls(problem.reason).c_str());
    }
    result.profiles = std::move(loaded.profiles);
    result.profileProblems = std::move(loaded.problems);
    result.now = quotrix::systemNow;
    const char* codexHome = std::getenv("CODEX_HOME");
    Assembly assembly = assemble(result.profiles, UserAccount::homeDirectory(),
                                 codexHome ? std::optional<std::string>(codexHome) : std::nullopt,
                                 loaded.userFiles);
    result.makeAPIKeySource = std::move(assembly.makeAPIKeySource);
    result.coordinator = std::make_unique<AppCoordinator>(std::move(assembly.sources),
                                                          result.profiles, std::move(drawCodes));
    return result;
}

} // namespace tandrel::Startup
