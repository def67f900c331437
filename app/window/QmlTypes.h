#pragma once

// Makes the C++ side of the screens known to QML as the module "Tandrel": the theme
// singleton, the QR image item, and the screen models as uncreatable types; and has the views
// report their enabled state to assistive technologies.
namespace tandrel {

void registerQmlTypes();

} // namespace tandrel
