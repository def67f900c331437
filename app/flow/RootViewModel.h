#pragma once

#include "app/flow/AppCoordinator.h"
#include "app/flow/GuidedSheetModel.h"
#include "app/flow/PairingViewModel.h"
#include "app/flow/ProviderListModel.h"

#include <QObject>
#include <QString>
#include <string>

// The main window's root view: the provider list drawn from the coordinator, the start-up
// discovery, and the screen model of the presented sheet, replaced when the sheet's
// identifier changes and updated in place when it stays.
namespace tandrel {

class RootViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* providerList READ providerListObject CONSTANT)
    Q_PROPERTY(QObject* sheet READ sheet NOTIFY sheetChanged)
    Q_PROPERTY(QString sheetKind READ sheetKind NOTIFY sheetChanged)

public:
    RootViewModel(AppCoordinator& coordinator,
                  GuidedSheetModel::APIKeySourceFactory makeAPIKeySource, quotrix::Clock now,
                  QObject* parent = nullptr);
    ~RootViewModel() override;

    // The content was shown: start the discovery run, once. Until then the list says it is
    // looking for providers.
    Q_INVOKABLE void contentShown();
    // The platform's dismissal (Escape); refused while a collect attempt runs, and asked about
    // first on a pager with codes never shown.
    Q_INVOKABLE bool dismissSheet();

    ProviderListModel& providerList() { return providerList_; }
    QObject* providerListObject() { return &providerList_; }
    QObject* sheet() const { return sheet_; }
    // "guided", "pairing", or empty when no sheet is up.
    QString sheetKind() const;
    const std::string& sheetIdentifier() const { return sheetIdentifier_; }
    GuidedSheetModel* guidedSheet() const { return qobject_cast<GuidedSheetModel*>(sheet_); }
    PairingViewModel* pairingSheet() const { return qobject_cast<PairingViewModel*>(sheet_); }

signals:
    void sheetChanged();

private:
    void refreshList();
    void syncSheet();
    QObject* makeSheetModel(const Sheet& sheet);
    void dropSheetModel();

    AppCoordinator& coordinator_;
    GuidedSheetModel::APIKeySourceFactory makeAPIKeySource_;
    quotrix::Clock now_;
    ProviderListModel providerList_;
    QObject* sheet_ = nullptr;
    std::string sheetIdentifier_;
    bool discoveryStarted_ = false;
};

} // namespace tandrel
