#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

// The current account as the system knows it: environment first, then the password database.
namespace tandrel::UserAccount {

// $HOME when set and non-empty, else the account's home in the password database, else "".
std::string homeDirectory();
// The account's login shell from the password database, when it names one.
std::optional<std::string> loginShell();
// The user name of `uid` from the password database.
std::optional<std::string> userName(uid_t uid);

} // namespace tandrel::UserAccount
