/*
 * Connects the coordinator with the models the window draws. Coordinator signals rebuild the list
 * or replace the sheet model; what the user does goes back as calls on the coordinator, and the
 * view follows from the signals that come in return. The current sheet model is sheet_, and
 * sheetIdentifier_ records which presented sheet it was made for.
 */
#include "app/flow/RootViewModel.h"

#include "app/sources/APIKeySource.h"

namespace tandrel {

RootViewModel::RootViewModel(AppCoordinator& coordinator,
                             GuidedSheetModel::APIKeySourceFactory makeAPIKeySource,
                             quotrix::Clock now, QObject* parent)
    : QObject(parent), coordinator_(coordinator), makeAPIKeySource_(std::move(makeAPIKeySource)),
      now_(std::move(now)) {
    providerList_.onSelectRow = [this](const std::shared_ptr<CredentialSource>& source) {
        coordinator_.select(source);
    };
    connect(&coordinator_, &AppCoordinator::discoveriesChanged, this, &RootViewModel::refreshList);
    connect(&coordinator_, &AppCoordinator::isDiscoveringChanged, this,
            &RootViewModel::refreshList);
    connect(&coordinator_, &AppCoordinator::presentedSheetChanged, this, &RootViewModel::syncSheet);
    // The signals report later changes only, so the state the coordinator already has is read once
    // here.
    refreshList();
    syncSheet();
}

RootViewModel::~RootViewModel() {
    // As a child, the sheet model would be deleted by QObject anyway, but only after the members
    // of this class are gone; here a guided sheet still gets its disappear() while they exist.
    dropSheetModel();
}

void RootViewModel::contentShown() {
    if (discoveryStarted_)
        return;
    // Set before the call, because refreshList reads the flag and can run on signals raised during
    // discovery.
    discoveryStarted_ = true;
    coordinator_.discoverAll();
}

bool RootViewModel::dismissSheet() {
    // While an attempt runs, closing the sheet is its "Cancel", which closes it once the
    // attempt has ended.
    if (GuidedSheetModel* guided = guidedSheet(); guided && !guided->dismissAllowed()) {
        guided->secondary();
        return false;
    }
    // Codes never shown would be lost; the pager asks first.
    if (PairingViewModel* pager = pairingSheet(); pager && !pager->dismiss()) {
        return false;
    }
    coordinator_.clearSheet();
    return true;
}

QString RootViewModel::sheetKind() const {
    if (guidedSheet()) {
        return QStringLiteral("guided");
    }
    if (pairingSheet()) {
        return QStringLiteral("pairing");
    }
    return {};
}

void RootViewModel::refreshList() {
    providerList_.update(coordinator_.rows(), coordinator_.isDiscovering() || !discoveryStarted_);
}

void RootViewModel::syncSheet() {
    const std::optional<Sheet>& presented = coordinator_.presentedSheet();
    // No sheet counts as the empty identifier, which is also the initial value of
    // sheetIdentifier_, so the constructor's call changes nothing when no sheet is up.
    const std::string identifier = presented ? presented->identifier() : std::string();
    if (identifier == sheetIdentifier_) {
        // Same sheet, perhaps with new codes: the pager object stays, so what the view has bound
        // to it remains valid, and only its session is replaced. A guided sheet needs no update
        // here.
        if (PairingViewModel* pager = pairingSheet(); pager && presented) {
            pager->setSession(presented->codes->session());
        }
        return;
    }
    dropSheetModel();
    sheetIdentifier_ = identifier;
    if (presented) {
        sheet_ = makeSheetModel(*presented);
    }
    // Also emitted when the sheet went away; sheet_ is null by then and sheetKind returns an empty
    // string.
    emit sheetChanged();
}

QObject* RootViewModel::makeSheetModel(const Sheet& sheet) {
    switch (sheet.kind) {
    case Sheet::Case::collect:
    case Sheet::Case::apiKey: {
        GuidedSheetModel* model =
            sheet.kind == Sheet::Case::collect
                ? new GuidedSheetModel(
                      sheet.source, std::make_unique<GuidedFlowController>(sheet.source->steps()),
                      this)
                : new GuidedSheetModel(*sheet.profile, makeAPIKeySource_, this);
        if (sheet.kind == Sheet::Case::apiKey) {
            // The profile may have no listed source; the model then keeps its own default origin.
            if (const auto listed = coordinator_.source(sheet.profile->id))
                model->profileOrigin = listed->originNote();
        }
        // A sheet that is no longer the presented one has no say over the coordinator.
        model->onCollected = [this, model](const quotrix::PairingPayload& payload) {
            if (sheet_ == model) {
                coordinator_.showPairing(std::make_shared<const quotrix::PairingPayload>(payload),
                                         model->usageSummary().toStdString());
            }
        };
        model->onCancel = [this, model] {
            if (sheet_ == model) {
                coordinator_.clearSheet();
            }
        };
        return model;
    }
    case Sheet::Case::pairing: {
        auto* model = new PairingViewModel(sheet.codes->session(), now_, this);
        model->setUsageSummary(QString::fromStdString(sheet.codes->usageSummary()));
        model->setAccountName(
            QString::fromStdString(coordinator_.accountName(*sheet.codes->payload())));
        connect(model, &PairingViewModel::doneRequested, this,
                [this] { coordinator_.clearSheet(); });
        // The pager itself is not touched here; new codes reach it, or a new pager, through
        // syncSheet.
        connect(model, &PairingViewModel::redoRequested, this,
                [this] { coordinator_.showNewPairing(quotrix::Timestamp(now_())); });
        return model;
    }
    }
    return nullptr;
}

void RootViewModel::dropSheetModel() {
    if (sheet_ == nullptr) {
        return;
    }
    if (GuidedSheetModel* guided = guidedSheet()) {
        guided->disappear();
    }
    // Cuts the pager's signals at once but leaves deletion to the event loop, since this can run
    // inside a signal of that same model: doneRequested clears the sheet, which leads back here.
    // The callbacks of a guided sheet are plain functions that disconnect does not reach, hence
    // their comparison with sheet_.
    sheet_->disconnect(this);
    sheet_->deleteLater();
    sheet_ = nullptr;
}

} // namespace tandrel
