#pragma once

#include "app/flow/AppCoordinator.h"
#include "app/flow/GuidedSheetModel.h"
#include "app/flow/PairingViewModel.h"
#include "kit/PairingPayload.h"
#include "kit/ProviderProfile.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What every front end starts from: the resource folder, the API-key profiles (shipped and the
// user's own), the sources over one set of host services, and the coordinator.
namespace tandrel::Startup {

// Profile ids that never become API-key sources: the format example, the collector, and the
// two tools' built-in profiles.
inline const std::vector<std::string> excludedResourceProfileIDs{
    "example", std::string(quotrix::ProviderProfile::collectorID),
    std::string(quotrix::ProviderProfile::claudeCodeID),
    std::string(quotrix::ProviderProfile::codexID)};

// The application's resource folder seen from the executable's folder: share/tandrel of the
// installed tree, else the build folder the executable was built in. Empty when neither.
std::filesystem::path resourceRoot(const std::filesystem::path& executableDir);

// Where the user's own profiles live: $XDG_DATA_HOME/tandrel/profiles when that variable holds
// an absolute path, else `home`/.local/share/tandrel/profiles. `variable` reads the environment.
std::filesystem::path userProfileFolder(const std::function<const char*(const char*)>& variable,
                                        const std::string& home);
// The same for this process's environment and this account's home.
std::filesystem::path userProfileFolder();

// A profile file that is not used, and why, in words for the user.
struct ProfileProblem {
    std::filesystem::path file;
    std::string reason;

    bool operator==(const ProfileProblem&) const = default;
};

struct LoadedProfiles {
    std::vector<quotrix::ProviderProfile> profiles; // sorted by label
    std::vector<ProfileProblem> problems;           // in the order the files were read
    // The file of each profile (by id) that comes from the user's own folder.
    std::map<std::string, std::filesystem::path> userFiles;
};

// The API-key profiles among the "json" files of the "profiles" folder of `resourceRoot` (or
// of its top level without that folder), then those of `userFolder`, whose profile replaces a
// shipped one with the same id. Excluded ids are skipped; a file that cannot be read or does
// not decode is a problem.
LoadedProfiles loadProfiles(const std::filesystem::path& resourceRoot,
                            const std::filesystem::path& userFolder);

// The shipped profiles alone, problems left out.
std::vector<quotrix::ProviderProfile>
loadResourceProfiles(const std::filesystem::path& resourceRoot);

// home + "/claude-session-backup-" + a fresh uppercase UUID + ".json".
std::string makeBackupPath(const std::string& homeDirectory);

// Every source with its fixed parameters, in display order: Claude Code, Codex, then one
// API-key source per profile. One process runner and one command locator serve them all (the
// login shell's search path is probed once); the backup path is drawn once, here.
struct Assembly {
    std::vector<std::shared_ptr<CredentialSource>> sources;
    // The source an API-key sheet builds from a pasted key.
    GuidedSheetModel::APIKeySourceFactory makeAPIKeySource;
};
Assembly assemble(const std::vector<quotrix::ProviderProfile>& profiles, const std::string& home,
                  const std::optional<std::string>& codexHome,
                  const std::map<std::string, std::filesystem::path>& userFiles = {});

// What every front end of the app (the window, the terminal commands) starts from: the shipped
// API-key profiles, the sources in display order over one set of host services, the one
// coordinator, and what the API-key sheets build their sources with.
struct StartUp {
    std::vector<quotrix::ProviderProfile> profiles;
    std::vector<ProfileProblem> profileProblems; // already written once to standard error
    std::unique_ptr<AppCoordinator> coordinator;
    GuidedSheetModel::APIKeySourceFactory makeAPIKeySource;
    quotrix::Clock now;
};

// Loads the profiles of `resourceRoot` and the user's profile folder and assembles the sources for
// this account's home and CODEX_HOME, with the coordinator over them; to be called on the UI
// thread. The coordinator draws its codes with `drawCodes`.
StartUp startUp(const std::filesystem::path& resourceRoot,
                PairingCodes::Builder drawCodes = PairingCodes::standardSet);

} // namespace tandrel::Startup
