/*
 * Makes an ordered list of credential stores look like one, the earliest store that holds an item
 * winning. A read remembers per service which store answered, and a later update without an origin
 * goes back to that store. An origin is the store's list position as text; callers can keep it and
 * pass it back to reach that store whatever was read since. The mutex guards only the remembered
 * positions and is not held while a store is called.
 */
#include "app/sources/ClaudeCodeKeychain.h"

#include "app/sources/ClaudeCredentialsFileStore.h"

namespace tandrel {

FirstHoldingKeychainStore::FirstHoldingKeychainStore(
    std::vector<std::shared_ptr<const KeychainStoring>> stores)
    : stores_(std::move(stores)) {}

KeychainReadResult FirstHoldingKeychainStore::read(const std::string& service,
                                                   std::stop_token stop) const {
    for (std::size_t index = 0; index < stores_.size(); ++index) {
        KeychainReadResult result = stores_[index]->read(service, stop);
        // An error ends the search instead of falling through: the failing store may hold the item
        // that takes precedence, and a later store's item would then be mistaken for it. The
        // remembered origin stays as it was.
        if (!result.ok())
            return result;
        if (result.value()) {
            std::lock_guard lock(mutex_);
            origins_[service] = index;
            return result;
        }
    }
    // Each store answered that it has no item, so the old position is dropped; otherwise the next
    // update would be tied to a store that no longer holds one.
    std::lock_guard lock(mutex_);
    origins_.erase(service);
    return std::optional<KeychainItem>();
}

KeychainUpdateResult FirstHoldingKeychainStore::update(const std::string& service,
                                                       const std::string& account,
                                                       const std::string& data,
                                                       std::stop_token stop) const {
    std::optional<std::size_t> origin;
    {
        std::lock_guard lock(mutex_);
        if (auto found = origins_.find(service); found != origins_.end())
            origin = found->second;
    }
    // A remembered store gets the update alone, and its answer is final even when it is not-found.
    // Trying the others could change an item that was not the one read.
    if (origin)
        return stores_[*origin]->update(service, account, data, stop);
    // With nothing remembered, only not-found moves on to the next store. Success or any other
    // error stops the loop, so no second store is changed after one has accepted the data.
    for (const auto& store : stores_) {
        KeychainUpdateResult result = store->update(service, account, data, stop);
        if (result != KeychainError::status(KeychainError::itemNotFound))
            return result;
    }
    return KeychainError::status(KeychainError::itemNotFound);
}

std::string FirstHoldingKeychainStore::describe(const std::string& service) const {
    // Before a read has found anything, the first store is described, as the one that would be
    // asked first.
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        if (auto found = origins_.find(service); found != origins_.end())
            index = found->second;
    }
    return stores_.empty() ? KeychainStoring::describe(service) : stores_[index]->describe(service);
}

// Gives "1" when the second store answered the last successful read, and an empty string when none
// is remembered. `readFrom` and `updateIn` take the empty string as "no particular store".
std::string FirstHoldingKeychainStore::originOf(const std::string& service) const {
    std::lock_guard lock(mutex_);
    auto found = origins_.find(service);
    return found != origins_.end() ? std::to_string(found->second) : std::string();
}

const KeychainStoring* FirstHoldingKeychainStore::storeAt(const std::string& origin) const {
    // Comparing text avoids parsing: with two stores only "0" and "1" match, while "", "01" or "2"
    // give null. The pointer is borrowed from the list and must not outlive this object.
    for (std::size_t index = 0; index < stores_.size(); ++index)
        if (origin == std::to_string(index))
            return stores_[index].get();
    return nullptr;
}

KeychainReadResult FirstHoldingKeychainStore::readFrom(const std::string& origin,
                                                       const std::string& service,
                                                       std::stop_token stop) const {
    if (origin.empty())
        return read(service, stop);
    const KeychainStoring* store = storeAt(origin);
    // A non-empty origin that matches no store is reported as not-found rather than searched for,
    // since an item from elsewhere is not the one asked about. A read by origin also leaves the
    // remembered position alone.
    if (store == nullptr)
        return KeychainError::status(KeychainError::itemNotFound);
    return store->read(service, stop);
}

KeychainUpdateResult FirstHoldingKeychainStore::updateIn(const std::string& origin,
                                                         const std::string& service,
                                                         const std::string& account,
                                                         const std::string& data,
                                                         std::stop_token stop) const {
    if (origin.empty())
        return update(service, account, data, stop);
    const KeychainStoring* store = storeAt(origin);
    if (store == nullptr)
        return KeychainError::status(KeychainError::itemNotFound);
    return store->update(service, account, data, stop);
}

KeychainUpdateResult FirstHoldingKeychainStore::putBackIn(const std::string& origin,
                                                          const std::string& service,
                                                          const std::string& account,
                                                          const std::string& data,
                                                          std::stop_token stop) const {
    // An empty origin matches no store either, so it passes through `updateIn` to the remembered
    // store or the search.
    const KeychainStoring* store = storeAt(origin);
    if (store == nullptr)
        return updateIn(origin, service, account, data, stop);
    // The inner store gets an empty origin because a position means something only within this
    // list.
    return store->putBackIn({}, service, account, data, stop);
}

std::optional<std::filesystem::path>
FirstHoldingKeychainStore::fileOf(const std::string& service) const {
    // Goes by list order, not by where the last read found the item.
    for (const auto& store : stores_)
        if (std::optional<std::filesystem::path> file = store->fileOf(service))
            return file;
    return std::nullopt;
}

std::vector<std::string> FirstHoldingKeychainStore::shadowing(const std::string& origin) const {
    std::vector<std::string> earlier;
    // Collects the stores a plain read asks before `origin`, whose items would hide the one there:
    // "1" gives {"0"}, and "0" gives nothing. An unknown origin runs through the whole list, which
    // is why the result is discarded below unless the origin names a store.
    for (std::size_t index = 0; index < stores_.size() && std::to_string(index) != origin; ++index)
        earlier.push_back(std::to_string(index));
    return storeAt(origin) != nullptr ? earlier : std::vector<std::string>{};
}

std::shared_ptr<const KeychainStoring>
makeClaudeCodeKeychain(std::shared_ptr<const ProcessRunning> processRunner) {
    // The order decides both precedence and origins: the credentials file is "0", the system
    // keychain "1". Swapping them would make an origin already noted in a backup's record point to
    // the other store.
    return std::make_shared<FirstHoldingKeychainStore>(
        std::vector<std::shared_ptr<const KeychainStoring>>{
            std::make_shared<ClaudeCredentialsFileStore>(),
            std::make_shared<SystemKeychainStore>(std::move(processRunner))});
}

} // namespace tandrel
