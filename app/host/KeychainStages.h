#pragma once

#include "app/host/KeychainStore.h"
#include "app/host/ProcessRunner.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The read and update sequences with their KC lines, shared by every key store: a stage-one
// lookup of the account, a protected read of the secret, and an overwrite of an existing item.
namespace tandrel::KeychainStages {

// Stage two, reported like a tool run: status 0 and the exact bytes on success, else the
// non-zero status; `timedOut` when it did not finish in time.
using ProtectedRead =
    std::function<ProcessResult(const std::string& service, const std::string& account)>;

// The store's name in the KC lines, which say which store was really used.
inline constexpr std::string_view secretServiceName = "Secret Service";

// KC-01, then KC-02 or KC-03 followed by KC-04, KC-05, KC-06 or KC-07.
KeychainReadResult read(const std::string& service, const AccountLookup& accountLookup,
                        const ProtectedRead& protectedRead,
                        std::string_view storeName = secretServiceName);

// KC-08, then KC-09 when the item is missing or under another account, else the overwrite and
// KC-10 when it succeeded.
KeychainUpdateResult update(const std::string& service, const std::string& account,
                            const std::string& data, const AccountLookup& accountLookup,
                            const ValueUpdate& updateValue,
                            std::string_view storeName = secretServiceName);

// KC-11 under the fixed identifier: a low-level overwrite failed with `status`.
KeychainError updateFailed(std::int32_t status);

} // namespace tandrel::KeychainStages
