/*
 * Turns discovery results into display rows and hands a chosen row back as its source. Each update
 * rebuilds the states in the order of the rows, so one index from the view addresses both vectors.
 * Colours are fixed at that moment, so an expiry that passes later shows only after the next
 * update.
 */
#include "app/flow/ProviderListModel.h"

#include "app/flow/GuidedSheetModel.h"
#include "app/sources/SourceSupport.h"

#include <QVariantMap>
#include <algorithm>

namespace tandrel {
namespace {

const char* colorRoleName(TandrelTheme::ColorRole role) {
    switch (role) {
    case TandrelTheme::ColorRole::ok:
        return "ok";
    case TandrelTheme::ColorRole::warn:
        return "warn";
    default:
        return "dim";
    }
}

} // namespace

void ProviderListModel::update(std::vector<SourceRow> rows, bool isBusy) {
    rows_ = std::move(rows);
    isBusy_ = isBusy;
    states_.clear();
    // One state per row, without gaps: selectRow checks an index against rows_ alone and then uses
    // it on states_ too.
    for (const auto& [source, discovery] : rows_) {
        states_.push_back({QString::fromStdString(source->displayName()),
                           QString::fromStdString(discovery.detail),
                           detailColor(discovery, quotrix::systemNow()), discovery.kind,
                           isRowSelectable(discovery)});
    }
    emit changed();
}

TandrelTheme::ColorRole ProviderListModel::detailColor(const Discovery& discovery,
                                                       quotrix::Timestamp now) {
    using TandrelTheme::ColorRole;
    if (!discovery.isInstalled) {
        return ColorRole::dim;
    }
    // Tested before the kind, so a Codex credential that expires at 12:00 is warn from 12:00 on,
    // where the switch would say ok. Without an expiresAt a credential never counts as expired.
    if (discovery.hasCredential && discovery.expiresAt && *discovery.expiresAt <= now) {
        return ColorRole::warn;
    }
    switch (discovery.kind) {
    case ProviderKind::claudeCode:
        return ColorRole::dim;
    case ProviderKind::codex:
        return discovery.hasCredential ? ColorRole::ok : ColorRole::warn;
    case ProviderKind::apiKey:
        return discovery.hasCredential ? ColorRole::ok : ColorRole::dim;
    }
    return ColorRole::dim;
}

bool ProviderListModel::isRowSelectable(const Discovery& discovery) {
    // An API key row can be chosen with nothing installed; the other kinds need isInstalled.
    return discovery.kind == ProviderKind::apiKey || discovery.isInstalled;
}

QVariantList ProviderListModel::rowsForView() const {
    QVariantList list;
    for (const ProviderRowState& state : states_) {
        // A selectable row named "Codex" gets the action "Pair Codex…" (0x2026 is the ellipsis);
        // an inert one gets an empty string.
        list.append(QVariantMap{
            {QStringLiteral("displayName"), state.displayName},
            {QStringLiteral("detail"), GuidedSheetModel::shownText(state.detail.toStdString())},
            {QStringLiteral("action"),
             state.selectable ? QStringLiteral("Pair ") + state.displayName + QChar(0x2026)
                              : QString()},
            {QStringLiteral("detailColor"), QString::fromLatin1(colorRoleName(state.detailColor))},
            {QStringLiteral("kind"), QString::fromStdString(std::string(rawValue(state.kind)))},
            {QStringLiteral("selectable"), state.selectable},
        });
    }
    return list;
}

QString ProviderListModel::emptyText() const {
    return isBusy_ ? QStringLiteral("Looking for providers…")
                   : QStringLiteral("No providers configured.");
}

void ProviderListModel::selectRow(int index) {
    // An index outside the current rows is ignored, as it may date from a longer list shown before
    // the last update.
    if (index < 0 || index >= static_cast<int>(rows_.size())) {
        return;
    }
    if (!states_[static_cast<std::size_t>(index)].selectable) {
        return;
    }
    if (onSelectRow) {
        onSelectRow(rows_[static_cast<std::size_t>(index)].first);
    }
}

} // namespace tandrel
