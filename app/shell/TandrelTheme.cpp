#include "app/shell/TandrelTheme.h"

#include <array>
#include <utility>

namespace tandrel::TandrelTheme {
namespace {

// The application's named colours: light, calm surfaces with one blue accent; ok and warn
// stay apart from ink and dim also for readers with red-green colour weakness.
constexpr std::array<std::pair<const char*, const char*>, 8> namedColors{{
    {"TandrelBg", "#F4F3EF"},
    {"TandrelSurface", "#FCFBF8"},
    {"TandrelInk", "#1D1F24"},
    {"TandrelDim", "#6A6E77"},
    {"TandrelRule", "#D8D6CF"},
    {"TandrelAccent", "#2F5BD3"},
    {"TandrelOk", "#1B7A4B"},
    {"TandrelWarn", "#B0431C"},
}};

const std::array<QColor, 8>& colorTable() {
    static const std::array<QColor, 8> table = [] {
        std::array<QColor, 8> colors;
        for (std::size_t i = 0; i < namedColors.size(); ++i) {
            colors[i] = QColor(QString::fromLatin1(namedColors[i].second));
        }
        return colors;
    }();
    return table;
}

} // namespace

QString resourceName(ColorRole role) {
    return QString::fromLatin1(namedColors[static_cast<std::size_t>(role)].first);
}

QColor color(ColorRole role) {
    return colorTable()[static_cast<std::size_t>(role)];
}

double primaryButtonOpacity(bool disabled, bool pressed) {
    if (disabled) {
        return 0.35;
    }
    return pressed ? 0.8 : 1.0;
}

double secondaryButtonOpacity(bool pressed) {
    return pressed ? 0.6 : 1.0;
}

} // namespace tandrel::TandrelTheme
