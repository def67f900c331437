#pragma once

#include "app/flow/ColorRoles.h"

#include <QColor>
#include <QObject>
#include <QString>

// The one place the desktop app's look is fixed: ten named colours in a light and a dark
// palette, four fonts, a spacing scale, the content width and the two button styles. Sizes are
// logical pixels (points). Text colours keep 4.5:1 against both backgrounds, and the outline,
// focus and accent colours 3:1, in either palette.
namespace tandrel::TandrelTheme {

enum class Scheme { light, dark };

// The resource name of a colour ("TandrelBg", ...); the value is looked up by this name.
QString resourceName(ColorRole role);
// The colour of a role in the current palette.
QColor color(ColorRole role);
QColor color(ColorRole role, Scheme scheme);

// The palette in use; light until set. Changing it notifies every ThemeObject.
Scheme scheme();
void setScheme(Scheme scheme);

// WCAG contrast ratio of two opaque colours, from 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);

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

// Where the palette change is announced; one per process.
class SchemeNotifier : public QObject {
    Q_OBJECT
public:
    static SchemeNotifier& instance();
signals:
    void changed();
};

// The theme as seen from QML (singleton "Theme" of the Tandrel module); every value comes from
// TandrelTheme so the QML files state roles only.
class ThemeObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY paletteChanged)
    Q_PROPERTY(QColor bg READ bg NOTIFY paletteChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY paletteChanged)
    Q_PROPERTY(QColor ink READ ink NOTIFY paletteChanged)
    Q_PROPERTY(QColor dim READ dim NOTIFY paletteChanged)
    Q_PROPERTY(QColor rule READ rule NOTIFY paletteChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY paletteChanged)
    Q_PROPERTY(QColor ok READ ok NOTIFY paletteChanged)
    Q_PROPERTY(QColor warn READ warn NOTIFY paletteChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY paletteChanged)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY paletteChanged)
    Q_PROPERTY(QColor focus READ accent NOTIFY paletteChanged)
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
    explicit ThemeObject(QObject* parent = nullptr) : QObject(parent) {
        connect(&SchemeNotifier::instance(), &SchemeNotifier::changed, this,
                &ThemeObject::paletteChanged);
    }

    bool dark() const { return TandrelTheme::scheme() == TandrelTheme::Scheme::dark; }
    QColor bg() const { return TandrelTheme::color(TandrelTheme::ColorRole::bg); }
    QColor surface() const { return TandrelTheme::color(TandrelTheme::ColorRole::surface); }
    QColor ink() const { return TandrelTheme::color(TandrelTheme::ColorRole::ink); }
    QColor dim() const { return TandrelTheme::color(TandrelTheme::ColorRole::dim); }
    QColor rule() const { return TandrelTheme::color(TandrelTheme::ColorRole::rule); }
    QColor accent() const { return TandrelTheme::color(TandrelTheme::ColorRole::accent); }
    QColor ok() const { return TandrelTheme::color(TandrelTheme::ColorRole::ok); }
    QColor warn() const { return TandrelTheme::color(TandrelTheme::ColorRole::warn); }
    QColor outline() const { return TandrelTheme::color(TandrelTheme::ColorRole::outline); }
    QColor onAccent() const { return TandrelTheme::color(TandrelTheme::ColorRole::onAccent); }

    Q_INVOKABLE double primaryOpacity(bool disabled, bool pressed) const {
        return TandrelTheme::primaryButtonOpacity(disabled, pressed);
    }
    Q_INVOKABLE double secondaryOpacity(bool pressed) const {
        return TandrelTheme::secondaryButtonOpacity(pressed);
    }

signals:
    void paletteChanged();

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
