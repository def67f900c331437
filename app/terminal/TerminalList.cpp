/*
 * Runs one provider discovery to its end and renders the resulting rows either as an aligned text
 * table or as one JSON object per line. Both renderers start from the same row gathering, which
 * blocks in a local event loop while discovery is running. The table escapes the fields for the
 * terminal, measures them, shrinks columns to a given width and wraps the details; the JSON path
 * takes the fields as gathered.
 */
#include "app/terminal/TerminalList.h"

#include "app/terminal/TerminalText.h"
#include "kit/JSONText.h"
#include "kit/JSONValue.h"

#include <QEventLoop>
#include <algorithm>

namespace tandrel {
namespace {

std::string utf8(const QString& value) {
    return value.toStdString();
}

struct ListRow {
    std::string name;
    std::string detail;
    std::string id;
    ProviderKind kind;
};

// The signal is connected before contentShown(), so the end of discovery cannot be missed. The
// loop is entered only if discovery is still running afterwards; had it already ended, nothing
// might be left to quit the loop.
std::vector<ListRow> listRows(RootViewModel& root, AppCoordinator& coordinator) {
    QEventLoop loop;
    QObject::connect(&coordinator, &AppCoordinator::isDiscoveringChanged, &loop, [&] {
        if (!coordinator.isDiscovering())
            loop.quit();
    });
    root.contentShown();
    if (coordinator.isDiscovering())
        loop.exec();

    const std::vector<SourceRow> rows = coordinator.rows();
    const std::vector<ProviderRowState>& states = root.providerList().rowStates();
    std::vector<ListRow> result;
    // The two lists are matched by position, the ID coming from the coordinator and the rest from
    // the row states; surplus entries of the longer list are dropped.
    for (std::size_t i = 0; i < states.size() && i < rows.size(); ++i) {
        result.push_back({utf8(states[i].displayName), utf8(states[i].detail),
                          rows[i].first->providerID(), states[i].kind});
    }
    return result;
}

// Narrowest a name column is elided to, and a detail column is wrapped to, before the line is
// let wrap.
constexpr int narrowestListColumn = 8;
constexpr int narrowestDetailColumn = 24;

} // namespace

std::string providerListText(RootViewModel& root, AppCoordinator& coordinator,
                             std::optional<int> columns) {
    std::vector<ListRow> rows = listRows(root, coordinator);
    // Account names, profile labels and states can come from outside.
    for (ListRow& row : rows) {
        row.name = TerminalText::escaped(row.name);
        row.detail = TerminalText::escaped(row.detail);
        row.id = TerminalText::escaped(row.id);
    }
    // Added after escaping but before measuring, so the headings count toward the widths. The kind
    // is a filler that the table does not print.
    rows.insert(rows.begin(), ListRow{"ACCOUNT", "FOUND", "ID", ProviderKind::apiKey});
    int nameWidth = 0;
    int detailWidth = 0;
    int idWidth = 0;
    for (const ListRow& row : rows) {
        nameWidth = std::max(nameWidth, TerminalText::displayWidth(row.name));
        detailWidth = std::max(detailWidth, TerminalText::displayWidth(row.detail));
        idWidth = std::max(idWidth, TerminalText::displayWidth(row.id));
    }
    if (columns) {
        // The details give way first, wrapped, then the names; the IDs are what `pair` takes.
        const int room = *columns - idWidth - 4;
        // With 40 columns, ID 12, name 20 and detail 40, room is 24 and over is 36. Detail gives
        // 16 (to 24), name gives 12 (to 8), and the remaining 8 take detail to 16: 8 + 16 + 12
        // plus two 2-space gaps makes 40.
        const int over = nameWidth + detailWidth - room;
        if (over > 0) {
            const int detailCut = std::min(over, std::max(0, detailWidth - narrowestDetailColumn));
            detailWidth -= detailCut;
            const int nameCut =
                std::min(over - detailCut, std::max(0, nameWidth - narrowestListColumn));
            nameWidth -= nameCut;
            detailWidth -= std::min(over - detailCut - nameCut,
                                    std::max(0, detailWidth - narrowestListColumn));
        }
    }
    // What was found is said whole, install commands included: wrapped in its column, the
    // lines after the first indented under it.
    std::string text;
    for (const ListRow& row : rows) {
        std::vector<std::string> detail = TerminalText::wrap(row.detail, detailWidth);
        // An empty detail still needs one entry, because front() is read below.
        if (detail.empty())
            detail.emplace_back();
        text += TerminalText::padded(TerminalText::elide(row.name, nameWidth), nameWidth) + "  " +
                TerminalText::padded(detail.front(), detailWidth) + "  " + row.id + "\n";
        for (std::size_t i = 1; i < detail.size(); ++i)
            text += std::string(static_cast<std::size_t>(nameWidth) + 2, ' ') + detail[i] + "\n";
    }
    return text;
}

std::string providerListJSON(RootViewModel& root, AppCoordinator& coordinator) {
    std::string text;
    for (const ListRow& row : listRows(root, coordinator)) {
        quotrix::JSONValue::Object object;
        object["id"] = quotrix::JSONValue(row.id);
        object["name"] = quotrix::JSONValue(row.name);
        object["kind"] = quotrix::JSONValue(std::string(rawValue(row.kind)));
        object["state"] = quotrix::JSONValue(row.detail);
        const auto line = quotrix::compactJSONText(quotrix::JSONValue(std::move(object)));
        // A row that cannot be serialized is left out; the others are still printed.
        if (line)
            text += line.value() + "\n";
    }
    return text;
}

} // namespace tandrel
