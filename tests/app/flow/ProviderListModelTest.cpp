#include "app/flow/ProviderListModel.h"

#include "tests/support/FakeSource.h"
#include "tests/support/qt/QtTestSupport.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using test::discovery;
using C = TandrelTheme::ColorRole;
using K = ProviderKind;

std::vector<SourceRow> rowsOf(const std::vector<Discovery>& discoveries) {
    std::vector<SourceRow> rows;
    for (const Discovery& d : discoveries) {
        rows.emplace_back(std::make_shared<test::FakeSource>(d.kind, "Row", d), d);
    }
    return rows;
}

TEST(ProviderListModel, TheDetailColourFollowsInstallationKindAndCredential) {
    struct Case {
        bool installed;
        K kind;
        bool credential;
        C color;
        std::optional<quotrix::Timestamp> expiresAt = std::nullopt;
    };
    const quotrix::Timestamp now = quotrix::timestampFromSecondsSince1970(1'800'000'000);
    for (const Case& c : std::vector<Case>{
             {.installed = true,
              .kind = K::codex,
              .credential = true,
              .color = C::warn,
              .expiresAt = now},
             {.installed = true,
              .kind = K::codex,
              .credential = true,
              .color = C::warn,
              .expiresAt = now - quotrix::Seconds(9)},
             {.installed = true,
              .kind = K::codex,
              .credential = true,
              .color = C::ok,
              .expiresAt = now + quotrix::Seconds(9)},
             {.installed = false, .kind = K::claudeCode, .credential = true, .color = C::dim},
             {.installed = false, .kind = K::codex, .credential = true, .color = C::dim},
             {.installed = false, .kind = K::apiKey, .credential = true, .color = C::dim},
             {.installed = true, .kind = K::claudeCode, .credential = false, .color = C::dim},
             {.installed = true, .kind = K::claudeCode, .credential = true, .color = C::dim},
             {.installed = true, .kind = K::codex, .credential = true, .color = C::ok},
             {.installed = true, .kind = K::codex, .credential = false, .color = C::warn},
             {.installed = true, .kind = K::apiKey, .credential = true, .color = C::ok},
             {.installed = true, .kind = K::apiKey, .credential = false, .color = C::dim}}) {
        Discovery d = discovery(c.kind, c.installed, c.credential);
        d.expiresAt = c.expiresAt;
        EXPECT_EQ(ProviderListModel::detailColor(d, now), c.color)
            << c.installed << " " << static_cast<int>(c.kind) << " " << c.credential;
    }
}

TEST(ProviderListModel, TheRowActionsAndEmptyTextFollowRowsAndBusyness) {
    struct Case {
        const char* name;
        std::vector<Discovery> rows;
        bool busy;
        QString emptyText;
        std::vector<bool> selectable;
    };
    const std::vector<Case> cases{
        {.name = "looking",
         .rows = {},
         .busy = true,
         .emptyText = "Looking for providers…",
         .selectable = {}},
        {.name = "none configured",
         .rows = {},
         .busy = false,
         .emptyText = "No providers configured.",
         .selectable = {}},
        {.name = "no tool and no key rows",
         .rows = {discovery(K::claudeCode, false, false), discovery(K::codex, false, false)},
         .busy = false,
         .emptyText = "No providers configured.",
         .selectable = {false, false}},
        {.name = "one key row makes it ready",
         .rows = {discovery(K::claudeCode, false, false), discovery(K::codex, false, false),
                  discovery(K::apiKey, true, false)},
         .busy = false,
         .emptyText = "No providers configured.",
         .selectable = {false, false, true}},
        {.name = "an installed tool without credential is selectable",
         .rows = {discovery(K::claudeCode, true, false), discovery(K::codex, false, false)},
         .busy = false,
         .emptyText = "No providers configured.",
         .selectable = {true, false}},
        {.name = "a second run: rows stay selectable",
         .rows = {discovery(K::claudeCode, true, false), discovery(K::codex, true, true)},
         .busy = true,
         .emptyText = "Looking for providers…",
         .selectable = {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderListModel model;
        model.update(rowsOf(c.rows), c.busy);
        EXPECT_EQ(model.rowsForView().size(), static_cast<int>(c.rows.size()));
        if (c.rows.empty()) {
            EXPECT_EQ(model.emptyText(), c.emptyText);
        }
        ASSERT_EQ(model.rowStates().size(), c.selectable.size());
        for (std::size_t i = 0; i < c.selectable.size(); ++i) {
            EXPECT_EQ(model.rowStates()[i].selectable, c.selectable[i]) << i;
            // The row's own action; a row that cannot be paired has none.
            EXPECT_EQ(model.rowsForView()[static_cast<int>(i)].toMap()["action"].toString(),
                      c.selectable[i] ? QStringLiteral("Pair Row\u2026") : QString())
                << i;
        }
    }
}

TEST(ProviderListModel, OnlySelectableRowsReportASelection) {
    ProviderListModel model;
    std::vector<std::shared_ptr<CredentialSource>> chosen;
    model.onSelectRow = [&](const std::shared_ptr<CredentialSource>& s) { chosen.push_back(s); };
    auto rows = rowsOf({discovery(K::claudeCode, false, false), discovery(K::codex, true, false),
                        discovery(K::apiKey, true, false)});
    model.update(rows, false);
    model.selectRow(0); // inert
    model.selectRow(1);
    model.selectRow(2);
    model.selectRow(7);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], rows[1].first);
    EXPECT_EQ(chosen[1], rows[2].first);
}

} // namespace
} // namespace tandrel
