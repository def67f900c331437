#include "app/shell/TandrelApp.h"

#include "app/shell/AppCoordinator.h"
#include "app/shell/BackgroundWork.h"
#include "app/shell/QmlTypes.h"
#include "app/shell/RootViewModel.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUuid>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tandrel::TandrelApp {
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

std::string makeBackupPath(const std::string& homeDirectory) {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return homeDirectory + "/claude-session-backup-" + uuid.toStdString() + ".json";
}

std::optional<PagerSession> makeSession(const quotrix::PairingPayload& payload) {
    PairingSessionResult session = QRRenderer::makePairingSession(
        payload, codePixelSize, quotrix::Seconds(sessionLifetimeSeconds));
    if (!session) {
        return std::nullopt;
    }
    return pagerSession(session.value());
}

int run(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tandrel"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quotrix Tandrel"));
    QGuiApplication::setOrganizationName(QStringLiteral("Quotrix"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quotrix.Tandrel"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/data/com.quotrix.Tandrel.png")));
    registerQmlTypes();

    const std::vector<quotrix::ProviderProfile> profiles =
        loadResourceProfiles(resourceRoot(QCoreApplication::applicationDirPath().toStdString()));

    std::vector<std::shared_ptr<CredentialSource>> sources;
    AppCoordinator coordinator(
        std::move(sources), profiles,
        [](const quotrix::PairingPayload&) -> std::optional<PagerSession> { return std::nullopt; });
    RootViewModel root(coordinator, {}, [] { return std::chrono::system_clock::now(); });

    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("root"), QVariant::fromValue(&root)}});
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    const int status = QGuiApplication::exec();
    BackgroundWork::stopAndJoinAll();
    return status;
}

} // namespace tandrel::TandrelApp
