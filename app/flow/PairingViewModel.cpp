/*
 * Holds the state of the pager that shows a set of codes one at a time, and derives its texts from
 * that state. Moving to a code records its id as shown, and the ids still missing decide whether
 * closing first raises a question. A one-second timer copies the clock into tickTime_, from which
 * the countdown texts are computed. The timer starts in appear, which also puts the pager back on
 * the first code. State changes are announced through the single changed signal.
 */
#include "app/flow/PairingViewModel.h"

#include <algorithm>
#include <cstdint>

namespace tandrel {

PagerSession pagerSession(const PairingSession& session) {
    PagerSession result;
    result.expiresAt = session.expiresAt;
    for (const PairingCode& code : session.codes) {
        QImage image;
        if (!code.image.isEmpty()) {
            // The image keeps its own reference to the shared pixels until Qt releases it.
            auto* keep = new std::shared_ptr<const void>(code.image.sharedPixels());
            // This constructor does not copy the pixels, so they must live as long as any copy of
            // the image; the cleanup function drops the reference held for that. The stride is
            // passed because Qt would otherwise assume rows aligned to four bytes.
            image = QImage(
                code.image.data(), code.image.width(), code.image.height(),
                static_cast<qsizetype>(code.image.stride()), QImage::Format_Grayscale8,
                [](void* info) { delete static_cast<std::shared_ptr<const void>*>(info); }, keep);
        }
        // A code without pixels is still added, with a null image, so positions and totals stay
        // right.
        result.codes.push_back({code.id, code.total, image});
    }
    return result;
}

PairingViewModel::PairingViewModel(PagerSession session, quotrix::Clock now, QObject* parent)
    : QObject(parent), session_(std::move(session)), now_(std::move(now)), tickTime_(now_()) {
    redraw_.setInterval(1000);
    connect(&redraw_, &QTimer::timeout, this, &PairingViewModel::tick);
}

void PairingViewModel::setAccountName(const QString& name) {
    if (name != accountName_) {
        accountName_ = name;
        emit changed();
    }
}

void PairingViewModel::setUsageSummary(QString summary) {
    if (summary != usageSummary_) {
        usageSummary_ = std::move(summary);
        emit changed();
    }
}

void PairingViewModel::setSession(PagerSession session) {
    const bool newExpiry = session.expiresAt != session_.expiresAt;
    session_ = std::move(session);
    tickTime_ = now_();
    // A different expiry marks a new set, which starts again at its first code with nothing else
    // counted as shown. With the same expiry the position and the shown ids are kept, as for a
    // redraw of the same codes.
    if (newExpiry) {
        resetPager();
        pagerIsFocused_ = true;
    }
    emit changed();
}

void PairingViewModel::appear() {
    resetPager();
    pagerIsFocused_ = true;
    tickTime_ = now_();
    // A repeated appear must not restart a running timer, which would delay the next tick.
    if (!redraw_.isActive()) {
        redraw_.start();
    }
    emit changed();
}

void PairingViewModel::showNext() {
    // The size is cast to int before subtracting, so an empty set gives -1 and returns here
    // instead of wrapping to a huge number.
    if (currentIndex_ >= static_cast<int>(session_.codes.size()) - 1) {
        return;
    }
    ++currentIndex_;
    markCurrentShown();
    pagerIsFocused_ = true;
    emit changed();
}

void PairingViewModel::showPrevious() {
    if (currentIndex_ < 1) {
        return;
    }
    --currentIndex_;
    markCurrentShown();
    pagerIsFocused_ = true;
    emit changed();
}

void PairingViewModel::showNextOrFirst() {
    if (session_.codes.size() < 2) {
        return;
    }
    // Wraps at the end: with three codes, index 2 goes to 0. The focus flag is left as it was,
    // unlike in showNext and showPrevious.
    currentIndex_ = nextEnabled() ? currentIndex_ + 1 : 0;
    markCurrentShown();
    emit changed();
}

void PairingViewModel::resetPager() {
    currentIndex_ = 0;
    asksToClose_ = false;
    shownCodeIDs_.clear();
    if (!session_.codes.empty()) {
        // The first code is on screen as soon as the pager is reset, so it counts as shown without
        // any move.
        shownCodeIDs_.insert(session_.codes.front().id);
    }
    emit changed();
}

bool PairingViewModel::handleKey(int key) {
    if (!pagerIsFocused_) {
        return false;
    }
    // The arrow keys count as handled even at either end, where the pager does not move.
    if (key == Qt::Key_Left) {
        showPrevious();
        return true;
    }
    if (key == Qt::Key_Right) {
        showNext();
        return true;
    }
    return false;
}

void PairingViewModel::tick() {
    tickTime_ = now_();
    emit changed();
}

double PairingViewModel::codeSide(double width, double height) {
    // The side follows the tighter dimension within fixed bounds: 900 by 800 gives min(836, 580) =
    // 580, while 500 by 500 gives 280, which is raised to 340.
    return std::clamp(std::min(width - 64, height - 220), 340.0, 640.0);
}

QString PairingViewModel::countdown(quotrix::Seconds remaining) {
    // Fractions are cut off and negative times become zero: 125.9 seconds reads "2:05", and an
    // expired set "0:00".
    const auto seconds =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(remaining).count());
    return QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
}

QString PairingViewModel::countdownInMinutes(quotrix::Seconds remaining) {
    if (remaining <= quotrix::Seconds::zero()) {
        return QStringLiteral("These codes have expired.");
    }
    // From the whole seconds the countdown shows, so both say the same.
    const long long seconds = std::chrono::floor<std::chrono::seconds>(remaining).count();
    // Minutes are rounded up: 60 seconds give 1 and 61 give 2. Less than a second floors to 0, and
    // the lower bound still makes that 1 minute, since the time has not run out.
    const long long minutes = std::max(1LL, (seconds + 59) / 60);
    return minutes == 1 ? QStringLiteral("Expires in 1 minute")
                        : QString::asprintf("Expires in %lld minutes", minutes);
}

QString PairingViewModel::instructionText(std::size_t total) {
    if (total >= 2) {
        return QStringLiteral("Scan every code — your phone accepts them in any order.");
    }
    return QStringLiteral("Scan this code with your phone.");
}

QString PairingViewModel::positionTextFor(std::int64_t id, std::int64_t total) {
    return QString::asprintf("Code %lld of %lld", static_cast<long long>(id),
                             static_cast<long long>(total));
}

QString PairingViewModel::viewedTextFor(std::size_t viewed, std::int64_t total) {
    // Both counts are made signed first, so more viewed codes than the total gives a negative
    // number that is raised to 0, not a wrapped one.
    const long long left =
        std::max(0LL, static_cast<long long>(total) - static_cast<long long>(viewed));
    if (left == 0) {
        return QStringLiteral("all shown once");
    }
    return QString::asprintf("%lld not shown yet", left);
}

QString PairingViewModel::countdownTextFor(quotrix::Seconds remaining) {
    return QStringLiteral("Expires in ") + countdown(remaining);
}

QString PairingViewModel::instruction() const {
    return instructionText(session_.codes.size());
}

QImage PairingViewModel::codeImage() const {
    const PagerCode* code = currentCode();
    return code ? code->image : QImage();
}

qint64 PairingViewModel::codeID() const {
    const PagerCode* code = currentCode();
    return code ? code->id : 0;
}

QString PairingViewModel::codeLabel() const {
    const PagerCode* code = currentCode();
    if (!code) {
        return {};
    }
    return QString::asprintf("Pairing code %lld of %lld", static_cast<long long>(code->id),
                             static_cast<long long>(code->total));
}

QString PairingViewModel::codeHint() const {
    const PagerCode* code = currentCode();
    if (!code) {
        return {};
    }
    // The last code is recognised by its id, which relies on ids running from 1 up to the total.
    return code->id == code->total ? QStringLiteral("Use Previous to review a code.")
                                   : QStringLiteral("Activate to show the next code.");
}

bool PairingViewModel::showsPagerRow() const {
    const PagerCode* code = currentCode();
    return code && code->total >= 2;
}

QString PairingViewModel::positionText() const {
    const PagerCode* code = currentCode();
    if (!code) {
        return {};
    }
    return positionTextFor(code->id, code->total);
}

QString PairingViewModel::viewedText() const {
    const PagerCode* code = currentCode();
    return viewedTextFor(shownCodeIDs_.size(), code ? code->total : 0);
}

QString PairingViewModel::countdownText() const {
    // Measured from the last tick, not from the clock, so the visible text and the announcement
    // agree between ticks.
    return countdownTextFor(session_.expiresAt - tickTime_);
}

QString PairingViewModel::countdownAnnouncement() const {
    return countdownInMinutes(session_.expiresAt - tickTime_);
}

bool PairingViewModel::nextEnabled() const {
    return currentIndex_ < static_cast<int>(session_.codes.size()) - 1;
}

void PairingViewModel::setPagerIsFocused(bool focused) {
    if (focused != pagerIsFocused_) {
        pagerIsFocused_ = focused;
        emit changed();
    }
}

const PagerCode* PairingViewModel::currentCode() const {
    if (session_.codes.empty()) {
        return nullptr;
    }
    if (currentIndex_ >= 0 && currentIndex_ < static_cast<int>(session_.codes.size())) {
        return &session_.codes[static_cast<std::size_t>(currentIndex_)];
    }
    // setSession can keep an index that a shorter set no longer has; the first code is then used
    // instead of reading past the end.
    return &session_.codes.front();
}

void PairingViewModel::markCurrentShown() {
    // Moving to another code withdraws an open close question.
    asksToClose_ = false;
    if (const PagerCode* code = currentCode()) {
        shownCodeIDs_.insert(code->id);
    }
}

std::size_t PairingViewModel::unseenCount() const {
    // Expired codes are of no more use to the phone, so closing them needs no question.
    if (expired()) {
        return 0;
    }
    std::size_t unseen = 0;
    for (const PagerCode& code : session_.codes) {
        unseen += shownCodeIDs_.contains(code.id) ? 0 : 1;
    }
    return unseen;
}

QString PairingViewModel::closeQuestionFor(std::size_t unseen) {
    return (unseen == 1 ? QStringLiteral("1 code not shown yet.")
                        : QString::asprintf("%zu codes not shown yet.", unseen)) +
           QStringLiteral(" The phone needs every code of the set. Close anyway?");
}

QString PairingViewModel::closeQuestion() const {
    return asksToClose() ? closeQuestionFor(unseenCount()) : QString();
}

void PairingViewModel::done() {
    // The first call with unseen codes only raises the question; a second call while it is open
    // goes through. With three codes and one shown, two are unseen, so closing takes two calls.
    if (unseenCount() > 0 && !asksToClose_) {
        asksToClose_ = true;
        emit changed();
        return;
    }
    emit doneRequested();
}

void PairingViewModel::keepShowing() {
    asksToClose_ = false;
    showNextUnseen();
    emit changed();
}

void PairingViewModel::pressDefault() {
    // Expiry is tested first, so the default action on an expired set is to renew it, not to
    // close. An open question comes next, and its default is to stay.
    if (expired()) {
        redo();
    } else if (asksToClose()) {
        keepShowing();
    } else if (nextIsSuggested()) {
        showNextUnseen();
    } else {
        done();
    }
}

bool PairingViewModel::dismiss() {
    if (unseenCount() == 0) {
        return true;
    }
    // Each call opens or withdraws the question, so repeating a dismissal never closes while codes
    // are unseen.
    asksToClose_ = !asksToClose_;
    emit changed();
    return false;
}

void PairingViewModel::showNextUnseen() {
    const auto count = static_cast<int>(session_.codes.size());
    for (int step = 1; step < count; ++step) {
        // The search starts after the current code and wraps round: with four codes at index 2 it
        // tries 3, 0 and 1. If none is unseen, or the set is empty, nothing changes.
        const int index = (currentIndex_ + step) % count;
        if (!shownCodeIDs_.contains(session_.codes[static_cast<std::size_t>(index)].id)) {
            currentIndex_ = index;
            markCurrentShown();
            pagerIsFocused_ = true;
            emit changed();
            return;
        }
    }
}

} // namespace tandrel
