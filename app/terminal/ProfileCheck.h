#pragma once

#include "kit/DecodingError.h"
#include "kit/ProviderProfile.h"
#include "kit/QuotaPayload.h"
#include "kit/Timestamp.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// `tandrel profile check`: what the app makes of a provider profile, and what the usage client
// makes of a saved reply to its request. Nothing is sent: the reply is handed to the real
// usage client by a session that answers every request with it.
namespace tandrel::ProfileCheck {

// How the usage client judged a saved reply.
struct ReplyVerdict {
    std::string method;                 // of the request the client would have sent
    std::string url;                    // with its time placeholders filled in; "" when refused
    std::optional<std::string> payload; // the quota payload JSON the reply evaluates to
    std::vector<quotrix::Quota> quotas; // what each quota read, list expansions included
    std::optional<quotrix::QuotaError> failure; // none when the client accepts the reply
};

// A few lines naming every section of the profile as it decoded, defaults resolved.
std::string summary(const quotrix::ProviderProfile& profile);

// The real usage client's answer to `reply` (the body of a 200 response) at `now`.
ReplyVerdict judgeReply(const quotrix::ProviderProfile& profile, std::string_view reply,
                        quotrix::Timestamp now);

// The whole command: 0 when the profile decodes (and the reply, if any, is accepted), 2 when
// either is refused, 66 when a file cannot be read.
// A profile that passes ends with where to copy it in `userFolder`, when one is given.
int run(const std::string& profileFile, const std::optional<std::string>& replyFile,
        quotrix::Timestamp now, std::ostream& out, std::ostream& err,
        const std::filesystem::path& userFolder = {});

} // namespace tandrel::ProfileCheck
