#include "app/terminal/TerminalPager.h"

#include "app/pairing/QRRenderer.h"
#include "app/terminal/PagerLayout.h"
#include "app/terminal/TerminalText.h"

#include <cstdint>

namespace tandrel {
namespace {

// Pixels per side of a terminal set's images: whole pixels per module, so that the drawing
// reads the modules back exactly, and no more (a set holds up to 32 of them).
int terminalPixelSize(int modules) {
    return 8 * (modules + 2 * QRRenderer::quietZoneModules);
}

std::function<bool(int, std::int64_t)> fitsIn(TerminalScreen::Size size,
                                              const std::string& usageSummary) {
    return [size, usageSummary](int side, std::int64_t total) {
        return PagerLayout::place(side, PagerLayout::widestPagerTexts(total, usageSummary), size)
            .has_value();
    };
}

// Larger terminals a hint may name, smallest first.
constexpr TerminalScreen::Size largerSizes[] = {{100, 40}, {120, 45}, {160, 50}, {200, 60}};

} // namespace

TerminalPager::TerminalPager(TerminalScreen& screen, quotrix::Clock now, std::string usageSummary,
                             std::string accountName, QObject* parent)
    : QObject(parent), screen_(screen), now_(std::move(now)),
      usageSummary_(std::move(usageSummary)), accountName_(std::move(accountName)) {
    autoAdvance_.setInterval(autoAdvanceMilliseconds);
    connect(&autoAdvance_, &QTimer::timeout, this, [this] {
        if (codes_ != nullptr)
            codes_->showNextOrFirst();
    });
}

bool TerminalPager::show(std::shared_ptr<const quotrix::PairingPayload> payload) {
    std::optional<PairingCodes> codes = PairingCodes::make(
        std::move(payload), usageSummary_,
        [this](const quotrix::PairingPayload& shown) { return sizedSession(shown); });
    if (!codes)
        return false;
    show(std::move(*codes));
    return true;
}

void TerminalPager::show(PairingCodes codes) {
    set_ = std::move(codes);
    if (codes_ != nullptr) {
        codes_->setSession(set_->session());
        return;
    }
    codes_ = std::make_unique<PairingViewModel>(set_->session(), now_);
    codes_->setUsageSummary(QString::fromStdString(usageSummary_));
    codes_->setAccountName(QString::fromStdString(accountName_));
    connect(codes_.get(), &PairingViewModel::doneRequested, this, &TerminalPager::closed);
    connect(codes_.get(), &PairingViewModel::changed, this, [this] { draw(false); });
    screen_.enterFullScreen();
    drawnRows_.clear();
    codes_->appear();
    draw(true);
}

void TerminalPager::handleKey(TerminalKey key) {
    switch (key) {
    case TerminalKey::next:
        if (autoAdvance_.isActive())
            autoAdvance_.start(); // the chosen code gets its full time
        codes_->showNext();
        break;
    case TerminalKey::previous:
        if (autoAdvance_.isActive())
            autoAdvance_.start();
        codes_->showPrevious();
        break;
    case TerminalKey::autoAdvance:
        toggleAutoAdvance();
        break;
    case TerminalKey::redo:
        showNewSet(); // "Show a new one"
        break;
    case TerminalKey::quit:
        codes_->done(); // "Done"; it asks first while a code was never shown
        break;
    case TerminalKey::enter:
        if (autoAdvance_.isActive())
            autoAdvance_.start();
        if (codes_->expired())
            showNewSet(); // "Show a new one"
        else
            codes_->pressDefault();
        break;
    case TerminalKey::interrupt:
    case TerminalKey::confirm:
    case TerminalKey::other:
        break;
    }
}

void TerminalPager::close() {
    closed_ = true;
    autoAdvance_.stop();
}

void TerminalPager::draw(bool clear) {
    if (codes_ == nullptr || closed_ || rebuilding_)
        return;
    const std::vector<std::string> rows = screenRows();
    const int columns = screen_.size().value_or(TerminalScreen::unbounded).columns;
    clear = clear || drawnRows_.empty();
    std::string out = clear ? "\x1b[H\x1b[2J" : "";
    // Only the rows that changed; a row as wide as the terminal is not followed by an erase,
    // which would take its last cell.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!clear && i < drawnRows_.size() && drawnRows_[i] == rows[i])
            continue;
        out += "\x1b[" + std::to_string(i + 1) + ";1H" + rows[i];
        if (TerminalText::displayWidth(rows[i]) < columns)
            out += "\x1b[K";
    }
    if (!clear && rows.size() < drawnRows_.size())
        out += "\x1b[" + std::to_string(rows.size() + 1) + ";1H\x1b[J";
    drawnRows_ = rows;
    if (!out.empty())
        screen_.write(out);
}

const std::vector<TerminalQR::ModuleGrid>& TerminalPager::codeGrids() {
    const std::vector<PagerCode>& codes = codes_->session().codes;
    const qint64 key = codes.empty() ? 0 : codes.front().image.cacheKey();
    if (key != gridsKey_ || grids_.size() != codes.size()) {
        gridsKey_ = key;
        grids_.clear();
        for (const PagerCode& code : codes) {
            std::optional<TerminalQR::ModuleGrid> grid = TerminalQR::moduleGrid(code.image);
            if (!grid) {
                grids_.clear();
                break;
            }
            grids_.push_back(std::move(*grid));
        }
    }
    return grids_;
}

std::vector<std::string> TerminalPager::screenRows() {
    // The smallest codes this payload can have, for the message when none of this set fits.
    auto smallest = [this]() -> std::optional<TerminalQR::Cut> {
        if (!set_)
            return std::nullopt;
        const auto encoded = quotrix::encodePairingPayload(*set_->payload());
        return encoded ? TerminalQR::smallestCut(encoded.value()) : std::nullopt;
    };
    if (codes_->expired())
        autoAdvance_.stop();
    return PagerLayout::pagerScreen(*codes_, codeGrids(), autoAdvance_.isActive(), smallest,
                                    screen_.size().value_or(TerminalScreen::unbounded),
                                    fewerCodesHint_);
}

void TerminalPager::resized() {
    if (codes_ == nullptr || closed_)
        return;
    const std::optional<TerminalScreen::Size> size = screen_.size();
    drawnRows_.clear();
    if (size && !codes_->expired() && codes_->hasCode() && !codeGrids().empty()) {
        const int side = TerminalQR::largestSide(codeGrids());
        const auto total = static_cast<std::int64_t>(codes_->session().codes.size());
        if (!fitsIn(*size, usageSummary_)(side, total) && set_) {
            const auto encoded = quotrix::encodePairingPayload(*set_->payload());
            // A new set (built for this size) only when one fits; else the size message.
            if (encoded &&
                TerminalQR::largestFittingCut(encoded.value(), fitsIn(*size, usageSummary_))) {
                showNewSet();
                return;
            }
        }
    }
    draw(true);
}

void TerminalPager::showNewSet() {
    drawnRows_.clear(); // the new set is drawn on a cleared screen
    rebuilding_ = true;
    std::optional<PairingCodes> renewed = set_->renewed(quotrix::Timestamp(now_()));
    if (renewed)
        show(std::move(*renewed));
    rebuilding_ = false;
    if (!renewed) {
        emit closed();
        return;
    }
    // A set renewed within the second of the last one's expiry has the same expiry, which
    // alone does not reset the pager; a new set always starts at its first code.
    if (!closed_)
        codes_->resetPager(); // and is drawn
}

void TerminalPager::toggleAutoAdvance() {
    if (autoAdvance_.isActive()) {
        autoAdvance_.stop();
    } else if (codes_->session().codes.size() >= 2 && !codes_->expired()) {
        autoAdvance_.start();
    }
    draw(false);
}

std::optional<PagerSession> TerminalPager::sizedSession(const quotrix::PairingPayload& payload) {
    fewerCodesHint_.clear();
    const std::optional<TerminalScreen::Size> size = screen_.size();
    const auto encoded = quotrix::encodePairingPayload(payload);
    std::optional<TerminalQR::Cut> cut;
    if (size && encoded)
        cut = TerminalQR::largestFittingCut(encoded.value(), fitsIn(*size, usageSummary_));
    if (!cut)
        return PairingCodes::standardSet(payload);
    fewerCodesHint_ = fewerCodesHint(encoded.value(), cut->total, *size);
    return PairingCodes::sizedSet(payload, terminalPixelSize(cut->modules), cut->sliceBytes);
}

std::string TerminalPager::fewerCodesHint(const std::string& text, std::int64_t total,
                                          TerminalScreen::Size size) const {
    // As the window and --png cut it: the largest slices, whatever their codes' size.
    const auto anySize = [](int, std::int64_t) { return true; };
    const std::optional<TerminalQR::Cut> whole = TerminalQR::largestFittingCut(text, anySize);
    if (!whole || total < 2 * whole->total || total - whole->total < 3)
        return {};
    std::string hint = std::to_string(total) + " codes at this size: ";
    for (const TerminalScreen::Size larger : largerSizes) {
        if (larger.columns < size.columns || larger.rows < size.rows ||
            (larger.columns == size.columns && larger.rows == size.rows))
            continue;
        const std::optional<TerminalQR::Cut> there =
            TerminalQR::largestFittingCut(text, fitsIn(larger, usageSummary_));
        if (there && 2 * there->total <= total) {
            hint += "a " + std::to_string(larger.columns) + " \u00D7 " +
                    std::to_string(larger.rows) + " terminal needs " +
                    std::to_string(there->total) + ", ";
            break;
        }
    }
    return hint + "--png DIR " + std::to_string(whole->total) + ".";
}

} // namespace tandrel
