#pragma once

#include "app/flow/AppCoordinator.h"
#include "app/flow/GuidedSheetModel.h"
#include "app/flow/RootViewModel.h"

#include <QQmlApplicationEngine>
#include <memory>
#include <vector>

class QQuickWindow;

// The one main window with the state behind it: the coordinator over the sources, the root
// view model, and the QML scene that draws them. Lives on the UI thread.
namespace tandrel {

class MainWindow {
public:
    MainWindow(std::unique_ptr<AppCoordinator> coordinator,
               GuidedSheetModel::APIKeySourceFactory makeAPIKeySource, quotrix::Clock now);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Loads the scene and shows the window, whose first frame starts the discovery run; false
    // when the window could not be created.
    bool open();

    AppCoordinator& coordinator() { return *coordinator_; }
    RootViewModel& root() { return root_; }
    // Shows the window in front of the others and asks for the keyboard focus (a second start
    // of the app asks for this).
    void bringToFront();
    // The window once open, else nullptr.
    QQuickWindow* window() const;

private:
    std::unique_ptr<AppCoordinator> coordinator_;
    RootViewModel root_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
};

} // namespace tandrel
