/*
 * Keeps what the main window shows: the outcome of source discovery and the sheet on top. A
 * discovery run hands each source to a worker, gathers the answers on the UI thread and publishes
 * them in one step, so views do not see a half-filled list. Sources and discoveries are matched by
 * index, which is why the order of the results matters. Each sheet change goes through present(),
 * which stores the sheet and signals it; select() and the pairing calls only decide what goes into
 * it.
 */
#include "app/flow/AppCoordinator.h"

#include "app/flow/BackgroundWork.h"
#include "app/flow/UIThread.h"

#include <QPointer>

namespace tandrel {

// Each case dereferences the one pointer that belongs to its kind, so whoever builds a Sheet must
// fill that field. A profile with id "x" gives "apiKey-x", while every pairing sheet gives the
// same text, which lets renewed codes update the open sheet in place.
std::string Sheet::identifier() const {
    switch (kind) {
    case Case::collect:
        return "collect-" + std::string(rawValue(source->kind()));
    case Case::apiKey:
        return "apiKey-" + profile->id;
    case Case::pairing:
        return "pairing";
    }
    return {};
}

AppCoordinator::AppCoordinator(std::vector<std::shared_ptr<CredentialSource>> sources,
                               const std::vector<quotrix::ProviderProfile>& apiKeyProfiles,
                               PairingCodes::Builder drawCodes, QObject* parent)
    : QObject(parent), sources_(std::move(sources)), drawCodes_(std::move(drawCodes)) {
    for (const quotrix::ProviderProfile& profile : apiKeyProfiles) {
        // emplace() leaves an existing entry alone, so of two profiles with the same id the first
        // one counts.
        apiKeyProfilesByID_.emplace(profile.id, profile);
    }
}

namespace {

// The slots of one discovery run, filled on the UI thread in completion order.
struct DiscoveryRun {
    std::vector<std::optional<Discovery>> results;
    // Changed only on the UI thread, so a plain counter does without atomics or a lock.
    std::size_t outstanding = 0;
    std::function<void()> finished;
};

} // namespace

void AppCoordinator::discoverAll(std::function<void()> finished) {
    setDiscovering(true);
    auto run = std::make_shared<DiscoveryRun>();
    run->results.resize(sources_.size());
    run->outstanding = sources_.size();
    run->finished = std::move(finished);
    QPointer<AppCoordinator> self(this);

    auto complete = [self, run] {
        if (!self) {
            return;
        }
        std::vector<Discovery> records;
        for (auto& record : run->results) {
            if (record) {
                records.push_back(std::move(*record));
            }
        }
        // The new list is in place before any signal goes out, and the running flag drops before
        // `finished` is called, so a callback that reads rows() sees the result of this run.
        self->discoveries_ = std::move(records);
        emit self->discoveriesChanged();
        self->setDiscovering(false);
        if (run->finished) {
            run->finished();
        }
    };
    // With no sources there is no last answer to trigger the completion, so it is posted here, the
    // same way the workers' answers are.
    if (sources_.empty()) {
        UIThread::post(complete);
        return;
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        // A run is never cut short by its caller; only the process exit stops it.
        BackgroundWork::start({}, [source = sources_[i], i, run, complete](std::stop_token stop) {
            Discovery discovery = source->discover(stop);
            UIThread::post([i, run, complete, discovery = std::move(discovery)]() mutable {
                // The slot index keeps source order whatever the order of answers: with three
                // sources answering as 2, 0, 1 the counter goes from 3 to 2, 1 and 0, and the last
                // answer publishes slots 0, 1, 2.
                run->results[i] = std::move(discovery);
                if (--run->outstanding == 0) {
                    complete();
                }
            });
        });
    }
}

std::vector<SourceRow> AppCoordinator::rows() const {
    std::vector<SourceRow> rows;
    // Until the first run has ended there are sources but no discoveries, and pairing by index
    // would read past the end.
    if (sources_.size() != discoveries_.size()) {
        return rows;
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        rows.emplace_back(sources_[i], discoveries_[i]);
    }
    return rows;
}

std::shared_ptr<CredentialSource> AppCoordinator::source(const std::string& providerID) const {
    for (const auto& source : sources_) {
        if (source->providerID() == providerID) {
            return source;
        }
    }
    return nullptr;
}

const quotrix::ProviderProfile* AppCoordinator::apiKeyProfile(const std::string& providerID) const {
    // The pointer leads into the map, which is filled in the constructor and not changed
    // afterwards, so it stays valid as long as the coordinator lives.
    const auto found = apiKeyProfilesByID_.find(providerID);
    return found == apiKeyProfilesByID_.end() ? nullptr : &found->second;
}

std::string AppCoordinator::accountName(const quotrix::PairingPayload& payload) const {
    if (payload.name) {
        return *payload.name;
    }
    const std::shared_ptr<CredentialSource> found = source(payload.providerID);
    return found ? found->displayName() : payload.providerID;
}

void AppCoordinator::select(const std::shared_ptr<CredentialSource>& source) {
    if (presentedSheet_) {
        return; // the rows behind a sheet are out of reach
    }
    if (source->kind() == ProviderKind::apiKey) {
        if (const quotrix::ProviderProfile* profile = apiKeyProfile(source->providerID())) {
            Sheet sheet;
            sheet.kind = Sheet::Case::apiKey;
            // The sheet gets its own copy of the profile, so a holder of the sheet does not depend
            // on the coordinator's map.
            sheet.profile = std::make_shared<const quotrix::ProviderProfile>(*profile);
            present(std::move(sheet));
            return;
        }
    }
    Sheet sheet;
    sheet.kind = Sheet::Case::collect;
    sheet.source = source;
    present(std::move(sheet));
}

void AppCoordinator::showPairing(std::shared_ptr<const quotrix::PairingPayload> payload,
                                 std::string usageSummary) {
    presentCodes(PairingCodes::make(std::move(payload), std::move(usageSummary), drawCodes_));
}

void AppCoordinator::showNewPairing(quotrix::Timestamp now) {
    if (presentedSheet_ && presentedSheet_->kind == Sheet::Case::pairing) {
        // renewed() finishes before the sheet is replaced, so the old codes are still alive while
        // the new ones are made from them.
        presentCodes(presentedSheet_->codes->renewed(now));
    }
}

void AppCoordinator::presentCodes(std::optional<PairingCodes> codes) {
    if (!codes) {
        present(std::nullopt);
        return;
    }
    Sheet sheet;
    sheet.kind = Sheet::Case::pairing;
    sheet.codes = std::make_shared<const PairingCodes>(std::move(*codes));
    present(std::move(sheet));
}

void AppCoordinator::clearSheet() {
    present(std::nullopt);
}

void AppCoordinator::setDiscovering(bool discovering) {
    if (isDiscovering_ != discovering) {
        isDiscovering_ = discovering;
        emit isDiscoveringChanged();
    }
}

void AppCoordinator::present(std::optional<Sheet> sheet) {
    // Closing when nothing is open stays silent, but a new sheet is signalled even if its
    // identifier equals the old one, since its contents may differ.
    if (!sheet && !presentedSheet_) {
        return;
    }
    presentedSheet_ = std::move(sheet);
    emit presentedSheetChanged();
}

} // namespace tandrel
