#pragma once

#include "app/flow/AppCoordinator.h"
#include "app/flow/RootViewModel.h"

#include <optional>
#include <string>

// `tandrel list`: the rows of the window's provider list, as text for people or JSON for
// scripts.
namespace tandrel {

// One discovery run, then one line per row of the provider list: display name, detail and the
// ID that `tandrel pair` takes. Within `columns` (when given) the names and details shrink and
// are elided; the IDs stay whole. Returns when the run is over.
std::string providerListText(RootViewModel& root, AppCoordinator& coordinator,
                             std::optional<int> columns = std::nullopt);

// The same rows for scripts: one JSON object per line, with "id", "name", "kind" and "state".
std::string providerListJSON(RootViewModel& root, AppCoordinator& coordinator);

} // namespace tandrel
