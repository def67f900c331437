/*
 * Checks the theme's static functions without opening a window. Button opacities are compared as
 * exact values, while colours are looked up by role and scheme, so the palette checks run once for
 * light and once for dark. A role added to the shared role list joins the distinctness test by
 * itself, but its contrast is tested only once a pair is listed for it.
 */
#include "app/window/TandrelTheme.h"

#include <gtest/gtest.h>
#include <set>

namespace tandrel {
namespace {

using C = TandrelTheme::ColorRole;

// The first argument outranks the second: with both true the result is 0.35, not 0.8. The
// secondary button takes a single flag, so it has no such order to keep.
TEST(TandrelTheme, ThePrimaryButtonsDimmedLookWinsOverPressed) {
    EXPECT_EQ(TandrelTheme::primaryButtonOpacity(true, true), 0.35);
    EXPECT_EQ(TandrelTheme::primaryButtonOpacity(true, false), 0.35);
    EXPECT_EQ(TandrelTheme::primaryButtonOpacity(false, true), 0.8);
    EXPECT_EQ(TandrelTheme::primaryButtonOpacity(false, false), 1.0);
    EXPECT_EQ(TandrelTheme::secondaryButtonOpacity(true), 0.6);
    EXPECT_EQ(TandrelTheme::secondaryButtonOpacity(false), 1.0);
}

TEST(TandrelTheme, TheNamedColoursAreDistinctInEachPalette) {
    for (const TandrelTheme::Scheme scheme :
         {TandrelTheme::Scheme::light, TandrelTheme::Scheme::dark}) {
        std::set<QRgb> seen;
        for (C role : TandrelTheme::allColorRoles) {
            EXPECT_TRUE(TandrelTheme::color(role, scheme).isValid())
                << TandrelTheme::resourceName(role).toStdString();
            // rgb() leaves out alpha, so two roles that differ only in transparency count as one
            // colour and make the set smaller than the role list.
            seen.insert(TandrelTheme::color(role, scheme).rgb());
        }
        EXPECT_EQ(seen.size(), std::size(TandrelTheme::allColorRoles));
    }
    EXPECT_EQ(TandrelTheme::resourceName(C::bg), "TandrelBg");
    EXPECT_EQ(TandrelTheme::resourceName(C::warn), "TandrelWarn");
}

TEST(TandrelTheme, TextKeepsFourAndAHalfToOneAndControlsThreeToOneInBothPalettes) {
    struct Pair {
        C foreground;
        C background;
        double least;
    };
    // The accent colour has two limits: 4.5 as the background of onAccent, 3 as a foreground.
    const Pair pairs[] = {
        {.foreground = C::ink, .background = C::bg, .least = 4.5},
        {.foreground = C::ink, .background = C::surface, .least = 4.5},
        {.foreground = C::dim, .background = C::bg, .least = 4.5},
        {.foreground = C::dim, .background = C::surface, .least = 4.5},
        {.foreground = C::ok, .background = C::bg, .least = 4.5},
        {.foreground = C::warn, .background = C::bg, .least = 4.5},
        {.foreground = C::warn, .background = C::surface, .least = 4.5},
        {.foreground = C::onAccent, .background = C::accent, .least = 4.5},
        {.foreground = C::accent, .background = C::surface, .least = 3}, // focus ring
        {.foreground = C::accent, .background = C::bg, .least = 3},
        {.foreground = C::outline, .background = C::surface, .least = 3}, // key field edge
    };
    for (const TandrelTheme::Scheme scheme :
         {TandrelTheme::Scheme::light, TandrelTheme::Scheme::dark}) {
        for (const Pair& pair : pairs) {
            EXPECT_GE(TandrelTheme::contrastRatio(TandrelTheme::color(pair.foreground, scheme),
                                                  TandrelTheme::color(pair.background, scheme)),
                      pair.least)
                << TandrelTheme::resourceName(pair.foreground).toStdString() << " on "
                << TandrelTheme::resourceName(pair.background).toStdString() << " dark "
                << (scheme == TandrelTheme::Scheme::dark);
        }
    }
    // By the WCAG formula, (1 + 0.05) / (0 + 0.05) = 21, the largest ratio possible; the tolerance
    // absorbs rounding.
    EXPECT_NEAR(TandrelTheme::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
}

} // namespace
} // namespace tandrel
