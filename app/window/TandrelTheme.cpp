#include "app/window/TandrelTheme.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace tandrel::TandrelTheme {
namespace {

struct NamedColor {
    const char* name;
    const char* light;
    const char* dark;
};

// The application's named colours: calm surfaces with one blue accent; ok and warn stay apart
// from ink and dim also for readers with red-green colour weakness.
constexpr std::array<NamedColor, 10> namedColors{{
    {"TandrelBg", "#F4F3EF", "#17181B"},
    {"TandrelSurface", "#FCFBF8", "#202125"},
    {"TandrelInk", "#1D1F24", "#ECEBE7"},
    {"TandrelDim", "#6A6E77", "#A4A8B0"},
    {"TandrelRule", "#D8D6CF", "#3A3C42"},
    {"TandrelAccent", "#2F5BD3", "#7C9CF2"},
    {"TandrelOk", "#1B7A4B", "#5DC28F"},
    {"TandrelWarn", "#B0431C", "#F0895C"},
    {"TandrelOutline", "#7C8089", "#8C9099"},
    {"TandrelOnAccent", "#FFFFFF", "#10141F"},
}};

std::atomic<Scheme> currentScheme{Scheme::light};

double channel(double value) {
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color) {
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

} // namespace

QString resourceName(ColorRole role) {
    return QString::fromLatin1(namedColors[static_cast<std::size_t>(role)].name);
}

QColor color(ColorRole role, Scheme scheme) {
    const NamedColor& named = namedColors[static_cast<std::size_t>(role)];
    return QColor(QString::fromLatin1(scheme == Scheme::dark ? named.dark : named.light));
}

QColor color(ColorRole role) {
    return color(role, scheme());
}

Scheme scheme() {
    return currentScheme.load();
}

void setScheme(Scheme scheme) {
    if (currentScheme.exchange(scheme) != scheme) {
        emit SchemeNotifier::instance().changed();
    }
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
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

namespace tandrel {

SchemeNotifier& SchemeNotifier::instance() {
    static SchemeNotifier notifier;
    return notifier;
}

} // namespace tandrel
