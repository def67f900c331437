#pragma once

// Qt Quick 6.4 tells assistive technologies that every item is enabled, so a screen reader
// offers "Previous" on the first code, or a row that cannot be paired, as something to press.
// Installing this accessibility factory makes the items of the views report their effective
// enabled state (their own and their ancestors') and announce when it changes. Call it once the
// application object exists, before the first view is loaded.
namespace tandrel {

void installAccessibleItems();

} // namespace tandrel
