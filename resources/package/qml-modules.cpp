// Prints the qmldir file of every QML module the window's views load, one a line, as the QML
// engine itself finds them: the modules the views import and those the modules bring in on
// their own (QtQml loads QtQml.WorkerScript). Exits 1 when a view does not compile, naming why.
// The Debian package depends on the packages that own these files.
#include "app/window/QmlTypes.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <cstdio>

namespace {

QSet<QString> qmldirs;

// Import tracing names each qmldir file as the engine reads it.
void recordQmldirs(QtMsgType, const QMessageLogContext&, const QString& message) {
    static const QRegularExpression path(QStringLiteral(R"((/[^\s"']+/qmldir)\b)"));
    for (const QRegularExpressionMatch& match : path.globalMatch(message)) {
        qmldirs.insert(match.captured(1));
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QML_IMPORT_TRACE", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.import*=true"));
    qInstallMessageHandler(recordQmldirs);
    tandrel::registerQmlTypes();
    QQmlEngine engine;
    QStringList errors;
    int views = 0;
    QDirIterator files(QStringLiteral(":/Tandrel/Views"), {QStringLiteral("*.qml")}, QDir::Files);
    while (files.hasNext()) {
        const QUrl url(QStringLiteral("qrc") + files.next());
        QQmlComponent component(&engine, url, QQmlComponent::PreferSynchronous);
        if (component.isError()) {
            errors << component.errorString();
        }
        ++views;
    }
    qInstallMessageHandler(nullptr);
    if (views == 0) {
        errors << QStringLiteral("no view in :/Tandrel/Views");
    }
    if (!errors.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(errors.join(QLatin1Char('\n'))));
        return 1;
    }
    QStringList sorted(qmldirs.begin(), qmldirs.end());
    sorted.sort();
    for (const QString& qmldir : sorted) {
        std::printf("%s\n", qPrintable(qmldir));
    }
    return 0;
}
