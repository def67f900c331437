#pragma once

#include "app/flow/ColorRoles.h"
#include "app/sources/CredentialSource.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Screen model of the provider list: one row per source with what discovery found and, for a
// row that can be paired, its action ("Pair Codex…"). It holds no state beyond what it was
// last given.
namespace tandrel {

using SourceRow = std::pair<std::shared_ptr<CredentialSource>, Discovery>;

struct ProviderRowState {
    QString displayName;
    QString detail;
    TandrelTheme::ColorRole detailColor = TandrelTheme::ColorRole::dim;
    ProviderKind kind = ProviderKind::apiKey;
    bool selectable = false; // false makes the row inert
};

class ProviderListModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rowsForView NOTIFY changed)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QString purposeText READ purposeText CONSTANT)

public:
    explicit ProviderListModel(QObject* parent = nullptr) : QObject(parent) {}

    std::function<void(const std::shared_ptr<CredentialSource>&)> onSelectRow;

    void update(std::vector<SourceRow> rows, bool isBusy);

    // An expired credential is a warning, whatever else the row says.
    static TandrelTheme::ColorRole detailColor(const Discovery& discovery, quotrix::Timestamp now);
    static bool isRowSelectable(const Discovery& discovery);

    const std::vector<ProviderRowState>& rowStates() const { return states_; }
    QVariantList rowsForView() const;
    bool isBusy() const { return isBusy_; }
    QString emptyText() const;
    // What the app is for, above the list.
    static QString purposeText() {
        return QStringLiteral("Tandrel pairs an AI coding-assistant account on this computer "
                              "with QuotrixWidget on your phone, which then shows the account's "
                              "usage limits. Choose the account to pair.");
    }

    Q_INVOKABLE void selectRow(int index);

signals:
    void changed();

private:
    std::vector<SourceRow> rows_;
    std::vector<ProviderRowState> states_;
    bool isBusy_ = false;
};

} // namespace tandrel
