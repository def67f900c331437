#pragma once

#include <QColor>
#include <QObject>
#include <QString>

// The one place the desktop app's look is fixed: eight named colours, four fonts, a spacing
// scale, the content width and the two button styles. Sizes are logical pixels (points).
namespace tandrel::TandrelTheme {

enum class ColorRole { bg, surface, ink, dim, rule, accent, ok, warn };

// The resource name of a colour ("TandrelBg", ...); the value is looked up by this name.
QString resourceName(ColorRole role);
// The colour of a role, from the named-colour table read once on first use.
QColor color(ColorRole role);

inline constexpr double contentMaxWidth = 640;

namespace TypeScale {
struct Font {
    int pixelSize;
    bool semibold;
};
inline constexpr Font title{22, true};
inline constexpr Font heading{15, true};
inline constexpr Font body{13, false};
inline constexpr Font caption{11, false};
inline constexpr double bodyLineSpacing = 3.25;
} // namespace TypeScale

namespace Spacing {
inline constexpr int xs = 4;
inline constexpr int sm = 8;
inline constexpr int md = 12;
inline constexpr int lg = 16;
inline constexpr int xl = 24;
inline constexpr int xxl = 32;
inline constexpr int xxxl = 48;
} // namespace Spacing

// Fill opacity of the primary button: the dimmed look wins over the pressed one.
double primaryButtonOpacity(bool disabled, bool pressed);
// Label opacity of the secondary button, which never has a background.
double secondaryButtonOpacity(bool pressed);

inline constexpr int primaryButtonCornerRadius = 6;
inline constexpr int ruleThickness = 1;

} // namespace tandrel::TandrelTheme

namespace tandrel {

// The theme as seen from QML (singleton "Theme" of the Tandrel module); every value comes from
// TandrelTheme so the QML files state roles only.
class ThemeObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor bg READ bg CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor dim READ dim CONSTANT)
    Q_PROPERTY(QColor rule READ rule CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor ok READ ok CONSTANT)
    Q_PROPERTY(QColor warn READ warn CONSTANT)
    Q_PROPERTY(int titleSize MEMBER titleSize_ CONSTANT)
    Q_PROPERTY(int headingSize MEMBER headingSize_ CONSTANT)
    Q_PROPERTY(int bodySize MEMBER bodySize_ CONSTANT)
    Q_PROPERTY(int captionSize MEMBER captionSize_ CONSTANT)
    Q_PROPERTY(double bodyLineSpacing MEMBER bodyLineSpacing_ CONSTANT)
    Q_PROPERTY(int xs MEMBER xs_ CONSTANT)
    Q_PROPERTY(int sm MEMBER sm_ CONSTANT)
    Q_PROPERTY(int md MEMBER md_ CONSTANT)
    Q_PROPERTY(int lg MEMBER lg_ CONSTANT)
    Q_PROPERTY(int xl MEMBER xl_ CONSTANT)
    Q_PROPERTY(int xxl MEMBER xxl_ CONSTANT)
    Q_PROPERTY(int xxxl MEMBER xxxl_ CONSTANT)
    Q_PROPERTY(double contentMaxWidth MEMBER contentMaxWidth_ CONSTANT)
    Q_PROPERTY(int cornerRadius MEMBER cornerRadius_ CONSTANT)
    Q_PROPERTY(int ruleThickness MEMBER ruleThickness_ CONSTANT)

public:
    using QObject::QObject;

    QColor bg() const { return TandrelTheme::color(TandrelTheme::ColorRole::bg); }
    QColor surface() const { return TandrelTheme::color(TandrelTheme::ColorRole::surface); }
    QColor ink() const { return TandrelTheme::color(TandrelTheme::ColorRole::ink); }
    QColor dim() const { return TandrelTheme::color(TandrelTheme::ColorRole::dim); }
    QColor rule() const { return TandrelTheme::color(TandrelTheme::ColorRole::rule); }
    QColor accent() const { return TandrelTheme::color(TandrelTheme::ColorRole::accent); }
    QColor ok() const { return TandrelTheme::color(TandrelTheme::ColorRole::ok); }
    QColor warn() const { return TandrelTheme::color(TandrelTheme::ColorRole::warn); }

    Q_INVOKABLE double primaryOpacity(bool disabled, bool pressed) const {
        return TandrelTheme::primaryButtonOpacity(disabled, pressed);
    }
    Q_INVOKABLE double secondaryOpacity(bool pressed) const {
        return TandrelTheme::secondaryButtonOpacity(pressed);
    }

private:
    int titleSize_ = TandrelTheme::TypeScale::title.pixelSize;
    int headingSize_ = TandrelTheme::TypeScale::heading.pixelSize;
    int bodySize_ = TandrelTheme::TypeScale::body.pixelSize;
    int captionSize_ = TandrelTheme::TypeScale::caption.pixelSize;
    double bodyLineSpacing_ = TandrelTheme::TypeScale::bodyLineSpacing;
    int xs_ = TandrelTheme::Spacing::xs;
    int sm_ = TandrelTheme::Spacing::sm;
    int md_ = TandrelTheme::Spacing::md;
    int lg_ = TandrelTheme::Spacing::lg;
    int xl_ = TandrelTheme::Spacing::xl;
    int xxl_ = TandrelTheme::Spacing::xxl;
    int xxxl_ = TandrelTheme::Spacing::xxxl;
    double contentMaxWidth_ = TandrelTheme::contentMaxWidth;
    int cornerRadius_ = TandrelTheme::primaryButtonCornerRadius;
    int ruleThickness_ = TandrelTheme::ruleThickness;
};

} // namespace tandrel
