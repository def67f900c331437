/*
 * Turns a payload into a drawn set of codes and can later replace that set as a whole. The builder
 * draws the set, and make keeps it together with the payload, so renewed can set a new expiry and
 * go through make again. A failure at any stage comes back as an empty optional.
 */
#include "app/flow/PairingCodes.h"

#include "app/pairing/QRRenderer.h"
#include "app/sources/CredentialSource.h"
#include "kit/PairingChunk.h"

namespace tandrel {

std::optional<PagerSession> PairingCodes::standardSet(const quotrix::PairingPayload& payload) {
    return sizedSet(payload, pixelSize, quotrix::maxSliceBytes);
}

std::optional<PagerSession> PairingCodes::sizedSet(const quotrix::PairingPayload& payload,
                                                   int pixelSize, std::size_t sliceBytes) {
    PairingSessionResult session = QRRenderer::makePairingSession(
        payload, pixelSize, quotrix::Seconds(lifetimeSeconds), sliceBytes);
    if (!session) {
        return std::nullopt;
    }
    PagerSession shown = pagerSession(session.value());
    // The codes are shown exactly as long as the phone accepts them.
    if (payload.expiresAt) {
        shown.expiresAt = *payload.expiresAt;
    }
    return shown;
}

std::optional<PairingCodes>
PairingCodes::make(std::shared_ptr<const quotrix::PairingPayload> payload, std::string usageSummary,
                   Builder build) {
    if (!payload || !build) {
        return std::nullopt;
    }
    std::optional<PagerSession> session = build(*payload);
    if (!session) {
        return std::nullopt;
    }
    // The payload and builder are moved only here, after build has used both.
    return PairingCodes(std::move(payload), std::move(*session), std::move(usageSummary),
                        std::move(build));
}

std::optional<PairingCodes> PairingCodes::renewed(quotrix::Timestamp now) const {
    // Renewal leaves this object as it is, so a failed attempt does not cost the caller the set
    // already on show.
    CollectResult renewedPayload = renewPairingPayload(*payload_, now);
    if (!renewedPayload) {
        return std::nullopt;
    }
    return make(std::make_shared<const quotrix::PairingPayload>(std::move(renewedPayload).value()),
                usageSummary_, build_);
}

} // namespace tandrel
