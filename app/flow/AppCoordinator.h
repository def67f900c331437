#pragma once

#include "app/flow/PairingCodes.h"
#include "app/flow/ProviderListModel.h"
#include "app/sources/CredentialSource.h"
#include "kit/PairingPayload.h"
#include "kit/ProviderProfile.h"

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The one owner of application state: the sources, their latest discoveries, whether a
// discovery run is going on, and the sheet presented over the main window. Confined to the UI
// thread; it never reads a credential or touches the network itself.
namespace tandrel {

// The sheet over the main window. Its identifier decides whether a new sheet replaces the
// presented one (another identifier) or updates it in place (the same identifier).
struct Sheet {
    enum class Case { collect, apiKey, pairing };

    Case kind = Case::collect;
    std::shared_ptr<CredentialSource> source;                // collect
    std::shared_ptr<const quotrix::ProviderProfile> profile; // apiKey
    std::shared_ptr<const PairingCodes> codes;               // pairing

    // "collect-" + kind, "apiKey-" + profile id, or "pairing".
    std::string identifier() const;
};

class AppCoordinator : public QObject {
    Q_OBJECT

public:
    AppCoordinator(std::vector<std::shared_ptr<CredentialSource>> sources,
                   const std::vector<quotrix::ProviderProfile>& apiKeyProfiles,
                   PairingCodes::Builder drawCodes, QObject* parent = nullptr);

    // One discovery run: every source's discover() concurrently off the UI thread; the
    // records replace `discoveries` in source order once all have answered. `finished` runs
    // on the UI thread at the end of the run.
    void discoverAll(std::function<void()> finished = {});
    // (source, discovery) pairs; empty while the two lists differ in length.
    std::vector<SourceRow> rows() const;
    // Presents the sheet of a source's row: for an API-key source, the key sheet of the profile
    // with its provider id, else the collect sheet. Ignored while a sheet is up.
    void select(const std::shared_ptr<CredentialSource>& source);
    // The pager for a collected payload; `usageSummary` is what its verification read.
    void showPairing(std::shared_ptr<const quotrix::PairingPayload> payload,
                     std::string usageSummary = {});
    // "Show a new one": the presented pairing sheet's codes renewed at `now`; closes the sheet
    // when that fails. Nothing happens without a pairing sheet.
    void showNewPairing(quotrix::Timestamp now);
    void clearSheet();

    const std::vector<std::shared_ptr<CredentialSource>>& sources() const { return sources_; }
    // The source with that provider id; nullptr when there is none.
    std::shared_ptr<CredentialSource> source(const std::string& providerID) const;
    // The API-key profile with that id; nullptr when there is none.
    const quotrix::ProviderProfile* apiKeyProfile(const std::string& providerID) const;
    // The account a payload hands over, as the phone will name it.
    std::string accountName(const quotrix::PairingPayload& payload) const;
    const std::vector<Discovery>& discoveries() const { return discoveries_; }
    bool isDiscovering() const { return isDiscovering_; }
    const std::optional<Sheet>& presentedSheet() const { return presentedSheet_; }

signals:
    void discoveriesChanged();
    void isDiscoveringChanged();
    void presentedSheetChanged();

private:
    void setDiscovering(bool discovering);
    void present(std::optional<Sheet> sheet);
    // The pairing sheet of a set of codes; none when they could not be made.
    void presentCodes(std::optional<PairingCodes> codes);

    std::vector<std::shared_ptr<CredentialSource>> sources_;
    std::map<std::string, quotrix::ProviderProfile> apiKeyProfilesByID_;
    PairingCodes::Builder drawCodes_;
    std::vector<Discovery> discoveries_;
    bool isDiscovering_ = false;
    std::optional<Sheet> presentedSheet_;
};

} // namespace tandrel
