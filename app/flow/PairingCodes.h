#pragma once

#include "app/flow/PairingViewModel.h"
#include "kit/PairingPayload.h"
#include "kit/Timestamp.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The set of codes that hands one collected credential to the phone: drawn the way its front end
// shows them, expiring with the payload's "exp", and replaced as a whole by "Show a new one".
// Every front end holds its codes through this type; only how a set is drawn is theirs.
namespace tandrel {

class PairingCodes {
public:
    // Draws the set for a payload; no value when encoding or rendering fails.
    using Builder =
        std::function<std::optional<PagerSession>(const quotrix::PairingPayload& payload)>;

    // Pixel size of one code image as the window and the image files show it, and how long a set
    // is shown when its payload carries no expiry.
    static constexpr int pixelSize = 1536;
    static constexpr double lifetimeSeconds = 600;

    // The set as the window and the image files draw it.
    static std::optional<PagerSession> standardSet(const quotrix::PairingPayload& payload);
    // A set of codes about `pixelSize` pixels per side, each carrying at most `sliceBytes` bytes of
    // the payload's text.
    static std::optional<PagerSession> sizedSet(const quotrix::PairingPayload& payload,
                                                int pixelSize, std::size_t sliceBytes);

    // The codes of `payload` drawn by `build`; no value when they cannot be made. `usageSummary`
    // is what the verification read, shown beside every set of these codes.
    static std::optional<PairingCodes> make(std::shared_ptr<const quotrix::PairingPayload> payload,
                                            std::string usageSummary, Builder build = standardSet);

    // "Show a new one": the same credential with a fresh "exp" from `now`, checked again, in a
    // set drawn anew by the same builder (which may draw it otherwise now, as for a resized
    // terminal); no value when either fails.
    std::optional<PairingCodes> renewed(quotrix::Timestamp now) const;

    const std::shared_ptr<const quotrix::PairingPayload>& payload() const { return payload_; }
    const PagerSession& session() const { return session_; }
    quotrix::Timestamp expiresAt() const { return session_.expiresAt; }
    const std::string& usageSummary() const { return usageSummary_; }

private:
    PairingCodes(std::shared_ptr<const quotrix::PairingPayload> payload, PagerSession session,
                 std::string usageSummary, Builder build)
        : payload_(std::move(payload)), session_(std::move(session)),
          usageSummary_(std::move(usageSummary)), build_(std::move(build)) {}

    std::shared_ptr<const quotrix::PairingPayload> payload_;
    PagerSession session_;
    std::string usageSummary_;
    Builder build_;
};

} // namespace tandrel
