/*
 * Starts the application: finds the resource folder, loads the provider profiles from it, builds
 * the credential sources and the coordinator, then shows the QML window and runs the event loop.
 * startUp() does the wiring without creating any window and hands back the parts that run()
 * connects to the root model. The process runner, command locator and usage client are created
 * once there and shared among the sources. Unusable profile files are skipped, so a start can go
 * on with fewer profiles or none.
 */
#include "app/shell/TandrelApp.h"

#include "app/host/ClaudeCodeKeychain.h"
#include "app/host/CommandLocator.h"
#include "app/host/ProcessRunner.h"
#include "app/host/UserAccount.h"
#include "app/shell/AppCoordinator.h"
#include "app/shell/BackgroundWork.h"
#include "app/shell/QmlTypes.h"
#include "app/shell/RootViewModel.h"
#include "app/sources/APIKeySource.h"
#include "app/sources/ClaudeCodeSource.h"
#include "app/sources/CodexSource.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUuid>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tandrel::TandrelApp {
namespace fs = std::filesystem;

// Tries the installed layout first, then a build tree. /usr/bin gives /usr/share/tandrel;
// /work/build/app/bin gives /work/build when CMakeCache.txt is there. An empty path means neither
// was found, and loadResourceProfiles() then returns no profiles.
fs::path resourceRoot(const fs::path& executableDir) {
    std::error_code error;
    fs::path dir = executableDir.lexically_normal();
    // "/usr/bin/" has an empty last component, so its parent_path() is "/usr/bin". Without this
    // step the parent taken below would be one level too low.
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

// A folder that cannot be opened gives an empty list, and an error during the walk ends it with
// the files found so far.
std::vector<fs::path> jsonFilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".json") {
            files.push_back(it->path());
        }
    }
    // Directory order is unspecified; sorting makes the load order the same on every start.
    std::sort(files.begin(), files.end());
    return files;
}

// An empty file yields an empty string, while nullopt means that it could not be opened or read.
std::optional<std::string> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

std::vector<quotrix::ProviderProfile> loadResourceProfiles(const fs::path& root) {
    std::vector<quotrix::ProviderProfile> profiles;
    if (root.empty()) {
        return profiles;
    }
    std::error_code error;
    const fs::path folder = root / "profiles";
    // Without a "profiles" subfolder, the JSON files directly in the root are tried; any that do
    // not decode as a profile are dropped below.
    const std::vector<fs::path> files =
        jsonFilesIn(fs::is_directory(folder, error) ? folder : root);
    for (const fs::path& file : files) {
        const std::optional<std::string> text = readWhole(file);
        if (!text) {
            continue;
        }
        quotrix::Decoded<quotrix::ProviderProfile> profile =
            quotrix::ProviderProfile::decode(*text);
        if (!profile) {
            continue;
        }
        // Exclusion goes by the decoded id, so renaming a file does not bring its profile back.
        const auto& excluded = excludedResourceProfileIDs;
        if (std::find(excluded.begin(), excluded.end(), profile->id) != excluded.end()) {
            continue;
        }
        profiles.push_back(std::move(profile).value());
    }
    // Byte order of UTF-8 text is the order of its Unicode scalar values.
    std::stable_sort(profiles.begin(), profiles.end(),
                     [](const auto& a, const auto& b) { return a.label < b.label; });
    return profiles;
}

// Each call gives a new name, so a backup from an earlier run is not overwritten. startUp() calls
// this once, so the path stays fixed for the life of the source.
std::string makeBackupPath(const std::string& homeDirectory) {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return homeDirectory + "/claude-session-backup-" + uuid.toStdString() + ".json";
}

// Turns a payload into the session shown as a code; nullopt means that the code could not be made.
// startUp() gives this function to the coordinator as its session builder.
std::optional<PagerSession> makeSession(const quotrix::PairingPayload& payload) {
    PairingSessionResult session = QRRenderer::makePairingSession(
        payload, codePixelSize, quotrix::Seconds(sessionLifetimeSeconds));
    if (!session) {
        return std::nullopt;
    }
    return pagerSession(session.value());
}

StartUp startUp(const fs::path& resourceRoot) {
    StartUp result;
    result.profiles = loadResourceProfiles(resourceRoot);
    result.now = [] { return std::chrono::system_clock::now(); };

    const std::string home = UserAccount::homeDirectory();
    const auto processRunner = std::make_shared<const SystemProcessRunner>();
    // One locator serves both tools, so the login shell's search path is probed once.
    const auto locator = std::make_shared<SystemCommandLocator>(
        processRunner, SystemCommandLocator::defaultExtraDirectories(), 5);
    const quotrix::UsageClient usageClient(nullptr,
                                           quotrix::UsageClient::applicationTimeoutSeconds);
    // Null when the variable is unset, which becomes nullopt below; constructing a std::string
    // from null would be undefined behaviour.
    const char* codexHome = std::getenv("CODEX_HOME");

    std::vector<std::shared_ptr<CredentialSource>> sources;
    sources.push_back(std::make_shared<ClaudeCodeSource>(makeClaudeCodeKeychain(processRunner),
                                                         processRunner, locator, usageClient,
                                                         makeBackupPath(home), 300, systemNow));
    sources.push_back(std::make_shared<CodexSource>(
        codexAuthFilePath(std::nullopt,
                          codexHome ? std::optional<std::string>(codexHome) : std::nullopt, home),
        locator, usageClient, systemNow));
    // These sources follow the two tool sources in profile label order and hold an empty key. A
    // source with a typed key comes from makeAPIKeySource.
    for (const quotrix::ProviderProfile& profile : result.profiles) {
        sources.push_back(
            std::make_shared<APIKeySource>(profile, "", std::nullopt, usageClient, systemNow));
    }
    // The client is captured by value because the factory is called after startUp() has returned.
    result.makeAPIKeySource = [usageClient](const quotrix::ProviderProfile& profile,
                                            const std::string& key) {
        return std::make_shared<APIKeySource>(profile, key, std::nullopt, usageClient, systemNow);
    };
    result.coordinator =
        std::make_unique<AppCoordinator>(std::move(sources), result.profiles, makeSession);
    return result;
}

int run(int argc, char** argv) {
    // The application object comes before the icon, the QML engine and the event loop, all of
    // which depend on it.
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tandrel"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quotrix Tandrel"));
    QGuiApplication::setOrganizationName(QStringLiteral("Quotrix"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quotrix.Tandrel"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/data/com.quotrix.Tandrel.png")));
    registerQmlTypes();

    // Declaration order matters: locals are destroyed in reverse, so the engine goes first, then
    // the root model it draws, then the coordinator that the model refers to.
    StartUp shared = startUp(resourceRoot(QCoreApplication::applicationDirPath().toStdString()));
    RootViewModel root(*shared.coordinator, shared.makeAPIKeySource, shared.now);

    QQmlApplicationEngine engine;
    // The root property must be set before load(), which creates the objects that receive it.
    engine.setInitialProperties({{QStringLiteral("root"), QVariant::fromValue(&root)}});
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    const int status = QGuiApplication::exec();
    // Background work is stopped and joined while the models and the coordinator still exist,
    // before the locals are destroyed on return.
    BackgroundWork::stopAndJoinAll();
    return status;
}

} // namespace tandrel::TandrelApp
