#pragma once

// The named colours a screen model asks for; the window's theme gives each its value in the
// light and the dark palette.
namespace tandrel::TandrelTheme {

// `outline` edges controls such as the key field; `onAccent` is text on the accent fill.
enum class ColorRole { bg, surface, ink, dim, rule, accent, ok, warn, outline, onAccent };
inline constexpr ColorRole allColorRoles[] = {
    ColorRole::bg,      ColorRole::surface, ColorRole::ink, ColorRole::dim,
    ColorRole::rule,    ColorRole::accent,  ColorRole::ok,  ColorRole::warn,
    ColorRole::outline, ColorRole::onAccent};

} // namespace tandrel::TandrelTheme
