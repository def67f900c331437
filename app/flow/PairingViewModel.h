#pragma once

#include "app/pairing/QRRenderer.h"
#include "kit/Timestamp.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

// Screen model of the pager that shows a set of pairing codes: one code at a time, paging,
// the viewed count and a once-a-second expiry countdown. All state lives on the UI thread.
namespace tandrel {

// One code as the pager draws it: the renderer's bitmap wrapped without re-rendering.
struct PagerCode {
    std::int64_t id = 1; // 1-based chunk index
    std::int64_t total = 1;
    QImage image;
};

struct PagerSession {
    std::vector<PagerCode> codes;
    quotrix::Timestamp expiresAt;
};

// The session's bitmaps as images that share the renderer's pixels (no copy, no re-render).
PagerSession pagerSession(const PairingSession& session);

class PairingViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(QString accountLine READ accountLine NOTIFY changed)
    Q_PROPERTY(QString usageSummary READ usageSummary NOTIFY changed)
    Q_PROPERTY(QString instruction READ instruction NOTIFY changed)
    Q_PROPERTY(bool hasCode READ hasCode NOTIFY changed)
    Q_PROPERTY(bool expired READ expired NOTIFY changed)
    Q_PROPERTY(QString expiredNotice READ expiredNotice CONSTANT)
    Q_PROPERTY(QImage codeImage READ codeImage NOTIFY changed)
    Q_PROPERTY(qint64 codeID READ codeID NOTIFY changed)
    Q_PROPERTY(QString codeLabel READ codeLabel NOTIFY changed)
    Q_PROPERTY(QString codeHint READ codeHint NOTIFY changed)
    Q_PROPERTY(bool showsPagerRow READ showsPagerRow NOTIFY changed)
    Q_PROPERTY(QString positionText READ positionText NOTIFY changed)
    Q_PROPERTY(QString viewedText READ viewedText NOTIFY changed)
    Q_PROPERTY(QString countdownText READ countdownText NOTIFY changed)
    Q_PROPERTY(QString countdownAnnouncement READ countdownAnnouncement NOTIFY changed)
    Q_PROPERTY(bool previousEnabled READ previousEnabled NOTIFY changed)
    Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY changed)
    Q_PROPERTY(bool pagerIsFocused READ pagerIsFocused WRITE setPagerIsFocused NOTIFY changed)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed)
    Q_PROPERTY(bool nextIsSuggested READ nextIsSuggested NOTIFY changed)
    Q_PROPERTY(bool asksToClose READ asksToClose NOTIFY changed)
    Q_PROPERTY(QString closeQuestion READ closeQuestion NOTIFY changed)

public:
    PairingViewModel(PagerSession session, quotrix::Clock now, QObject* parent = nullptr);

    // A new session from the coordinator; a changed expiry resets the pager and focuses it.
    void setSession(PagerSession session);
    const PagerSession& session() const { return session_; }

    // The screen was first shown: reset, focus, and start the once-a-second redraw.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void showNext();
    Q_INVOKABLE void showPrevious();
    // Auto-advance: the next code, the first one after the last.
    Q_INVOKABLE void showNextOrFirst();
    Q_INVOKABLE void resetPager();
    // "Done": closes, except while codes of an unexpired set were never shown; then it asks
    // first, and `closeAnyway` or a second "Done" closes.
    Q_INVOKABLE void done();
    Q_INVOKABLE void closeAnyway() { emit doneRequested(); }
    // The question is dropped and the pager goes on to the next code not shown yet.
    Q_INVOKABLE void keepShowing();
    // Return or Enter: the next code not shown yet while there is one, else "Done" (or, on the
    // expired notice, "Show a new one"); while asking, `keepShowing`.
    Q_INVOKABLE void pressDefault();
    // Escape or closing the sheet: false (and the question asked, or dropped when it is
    // already up) while closing would lose codes never shown.
    bool dismiss();
    Q_INVOKABLE void redo() { emit redoRequested(); }
    // A move command while the pager has focus; returns whether the key was used.
    Q_INVOKABLE bool handleKey(int key);
    // The redraw of the periodic schedule: re-reads the clock for the countdown and expiry.
    Q_INVOKABLE void tick();

    // Side of the code image for the space available, between 340 and 640 points.
    Q_INVOKABLE static double codeSide(double width, double height);
    // "m:ss" of the time left, whole seconds, never negative.
    static QString countdown(quotrix::Seconds remaining);
    // The time left as a screen reader reads it: whole minutes, rounded up, so it changes at
    // most once a minute; the expired notice once the time is up.
    static QString countdownInMinutes(quotrix::Seconds remaining);
    // The texts for a set of `total` codes, for front ends that size their drawing to the
    // widest they get.
    static QString instructionText(std::size_t total);
    static QString positionTextFor(std::int64_t id, std::int64_t total);
    static QString viewedTextFor(std::size_t viewed, std::int64_t total);
    static QString countdownTextFor(quotrix::Seconds remaining);

    static QString headingText() { return QStringLiteral("Scan on your phone"); }
    // Once the codes have expired there is nothing to scan, and the heading says so.
    QString heading() const {
        return expired() ? QStringLiteral("These codes have expired") : headingText();
    }
    // The account the codes hand over, as the phone will name it.
    void setAccountName(const QString& name);
    QString accountLine() const {
        return accountName_.isEmpty() ? QString() : QStringLiteral("Pairing ") + accountName_;
    }
    // What the phone will show, as the verification read it; "" when not known.
    QString usageSummary() const { return usageSummary_; }
    void setUsageSummary(QString summary);
    QString instruction() const;
    bool hasCode() const { return currentCode() != nullptr; }
    bool expired() const { return tickTime_ >= session_.expiresAt; }
    QString expiredNotice() const {
        return QStringLiteral(
            "Codes expire ten minutes after they are made, so these can no longer be scanned.");
    }
    QImage codeImage() const;
    qint64 codeID() const;
    QString codeLabel() const;
    QString codeHint() const;
    bool showsPagerRow() const;
    QString positionText() const;
    QString viewedText() const;
    QString countdownText() const;
    QString countdownAnnouncement() const;
    bool previousEnabled() const { return currentIndex_ > 0; }
    bool nextEnabled() const;
    bool pagerIsFocused() const { return pagerIsFocused_; }
    void setPagerIsFocused(bool focused);
    int currentIndex() const { return currentIndex_; }
    // Codes of the set never on screen; none once the set has expired.
    std::size_t unseenCount() const;
    bool nextIsSuggested() const { return unseenCount() > 0; }
    bool asksToClose() const { return asksToClose_ && unseenCount() > 0; }
    // "2 codes not shown yet. The phone needs every code of the set. Close anyway?"
    QString closeQuestion() const;
    static QString closeQuestionFor(std::size_t unseen);
    const std::set<std::int64_t>& shownCodeIDs() const { return shownCodeIDs_; }

signals:
    void changed();
    void doneRequested();
    void redoRequested();

private:
    const PagerCode* currentCode() const;
    void markCurrentShown();
    // The next code not shown yet after the current one, else the first one before it.
    void showNextUnseen();

    PagerSession session_;
    QString accountName_;
    QString usageSummary_;
    quotrix::Clock now_;
    quotrix::Timestamp tickTime_;
    int currentIndex_ = 0;
    std::set<std::int64_t> shownCodeIDs_;
    bool pagerIsFocused_ = false;
    bool asksToClose_ = false;
    QTimer redraw_;
};

} // namespace tandrel
