/*
 * Moves log text from the network threads to the memo and keeps it bounded. TLogHandOff gathers
 * lines and count changes under a mutex and asks for one Take per batch. TRepeatSummary and
 * TConnectionLines turn a connection's repeated requests into occasional summary lines.
 * AppendLogLines writes a batch into the memo, trims the oldest lines and keeps a first note line
 * whose count lives in a memo property.
 */
#include "server/ServerLog.h"

#include "common/DateTimeText.h"
#include "common/Protocol.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>

#include <algorithm>
#include <utility>

namespace lumora {

namespace {

// Marks the memo's first line when it counts dropped lines; the count itself is
// kept beside the memo, since a block's state is only an int.
constexpr int NoteState = 0x4c6f67;
constexpr const char* DroppedProperty = "droppedLogLines";

} // namespace

// --- hand-off ----------------------------------------------------------------------

bool TLogHandOff::Add(const QString& text, int countChange, bool connectionStep)
{
    // Split outside the lock; a text without line breaks (the usual case) costs no copy.
    QStringList split;
    // CR LF becomes LF before the split, so no line keeps a trailing CR.
    if (text.contains(QLatin1Char('\n'))) {
        QString normal = text;
        normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        split = normal.split(QLatin1Char('\n'));
    }
    std::lock_guard lock(lock_);
    if (split.isEmpty()) {
        Push(text);
    } else {
        for (QString& line : split)
            Push(std::move(line));
    }
    countChange_ += countChange;
    steps_ += connectionStep ? 1 : 0;
    // exchange returns the old flag, so only the first Add after a Take returns true and one Take
    // is queued per batch.
    return !std::exchange(takeQueued_, true);
}

void TLogHandOff::Push(QString line)
{
    // At the cap the oldest waiting line goes and is counted, so a flood keeps the queue at
    // maxLines_.
    if (lines_.size() >= maxLines_) {
        lines_.pop_front();
        ++dropped_;
    }
    lines_.push_back(std::move(line));
}

TLogHandOff::TBatch TLogHandOff::Take()
{
    std::deque<QString> lines;
    TBatch batch;
    {
        std::lock_guard lock(lock_);
        // Swapped out under the lock; the copy into the QStringList happens after the lock is
        // released.
        lines.swap(lines_);
        batch.Dropped = std::exchange(dropped_, 0);
        batch.CountChange = std::exchange(countChange_, 0);
        batch.ConnectionSteps = std::exchange(steps_, 0);
        takeQueued_ = false;
    }
    batch.Lines.reserve(static_cast<qsizetype>(lines.size()));
    for (QString& line : lines)
        batch.Lines.push_back(std::move(line));
    return batch;
}

std::size_t TLogHandOff::Waiting() const
{
    std::lock_guard lock(lock_);
    return lines_.size();
}

// --- repeats ------------------------------------------------------------------------

TRepeatSummary::TOutcome TRepeatSummary::Event(Clock::time_point now)
{
    // The first event gets its own line and is not counted.
    if (!seen_) {
        seen_ = true;
        last_ = now;
        return {0, true};
    }
    ++counted_;
    return {Due(now), false};
}

std::int64_t TRepeatSummary::Due(Clock::time_point now)
{
    // With a 60 s interval and events at 0, 10 and 70 s, the event at 10 s is counted with nothing
    // due. At 70 s the count 2 is returned and last_ moves to 70 s.
    if (counted_ == 0 || now - last_ < interval_)
        return 0;
    last_ = now;
    return std::exchange(counted_, 0);
}

// --- one connection's lines -----------------------------------------------------------

namespace {
const QString SendFormatText = QStringLiteral("Send Format");
} // namespace

TConnectionLines::TConnectionLines(QString peer, TimeText timeText, Clock::duration interval)
    : peer_(std::move(peer)), timeText_(timeText), interval_(interval), formats_(interval)
{
}

void TConnectionLines::Requests(std::uint8_t kind, std::int64_t count, bool held, Clock::time_point now, QStringList& out)
{
    const int k = kind == packet::KindFormat ? Format : kind == packet::KindData ? Poll : Other;
    if (k == Format) {
        const TRepeatSummary::TOutcome o = formats_.Event(now);
        if (o.Single)
            out << SendFormatText;
        if (o.Summed > 0)
            out << RepeatedLineText(SendFormatText, o.Summed);
    } else if (const std::int64_t summed = formats_.Due(now); summed > 0) {
        out << RepeatedLineText(SendFormatText, summed);
    }

    counts_[k] += count;
    // Counts keep adding while the connection is not held. Leaving the held state makes the next
    // budget line a fresh Held line rather than Still held.
    if (!held) {
        heldSinceLine_ = false;
        return;
    }
    // At most one budget line per interval, even when the connection is held again within it.
    if (budgetLogged_ && now - lastBudgetLine_ < interval_)
        return;
    if (budgetLogged_ && heldSinceLine_) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - lastBudgetLine_).count();
        out << StillHeldLineText(timeText_(), peer_, seconds, counts_[Format], counts_[Poll], counts_[Other]);
    } else {
        out << HeldLineText(timeText_(), peer_);
    }
    budgetLogged_ = true;
    heldSinceLine_ = true;
    lastBudgetLine_ = now;
    std::fill(std::begin(counts_), std::end(counts_), 0);
}

void TConnectionLines::End(QStringList& out)
{
    if (const std::int64_t summed = formats_.Flush(); summed > 0)
        out << RepeatedLineText(SendFormatText, summed);
}

QString HeldLineText(const QString& time, const QString& peer)
{
    return QStringLiteral("%1 Held to its request budget: %2").arg(time, peer);
}

QString StillHeldLineText(const QString& time, const QString& peer, std::int64_t seconds, std::int64_t formats,
                          std::int64_t polls, std::int64_t others)
{
    // The two-argument arg fills %1 and %2; each further arg fills the lowest marker left, %3 to
    // %6 in order.
    return QStringLiteral("%1 Still held to its request budget: %2 (in %3 s: %4 format, %5 poll, %6 other requests)")
        .arg(time, peer)
        .arg(seconds)
        .arg(formats)
        .arg(polls)
        .arg(others);
}

QString PeerText(const QString& label, const QString& address, int port)
{
    return QStringLiteral("\"%1\" %2:%3").arg(label, address).arg(port);
}

QString LogTimeNow()
{
    return LongTimeText(QTime::currentTime());
}

QString RepeatedLineText(const QString& line, std::int64_t count)
{
    return QStringLiteral("%1 (×%2)").arg(line).arg(count);
}

// --- the memo ----------------------------------------------------------------------

QString DroppedLinesText(std::int64_t count)
{
    return QStringLiteral("(%1 earlier lines dropped)").arg(count);
}

void AppendLogLines(QPlainTextEdit& memo, const QStringList& lines, std::int64_t droppedBefore, int maxLines)
{
    QTextDocument* doc = memo.document();
    // The note is recognised by the first block's user state, and its count comes from the memo
    // property.
    const bool hasNote = doc->firstBlock().userState() == NoteState;
    std::int64_t dropped = hasNote ? memo.property(DroppedProperty).toLongLong() : 0;
    const int first = hasNote ? 1 : 0; // the memo's first line of its own
    // An empty document still has one block, hence the isEmpty check.
    const int existing = doc->isEmpty() ? 0 : doc->blockCount() - first;

    // Only the newest maxLines of a batch can stay: 10003 lines with maxLines 10000 skip the first
    // 3, which are counted as dropped.
    const qsizetype skip = std::max<qsizetype>(0, lines.size() - maxLines); // the batch's oldest
    droppedBefore += skip;
    const int take = static_cast<int>(lines.size() - skip);
    // Lines dropped before the batch are newer than the memo's own, so all of the memo's lines go.
    // Otherwise just enough go to fit: 9998 existing plus 5 taken with maxLines 10000 removes 3.
    const int remove = droppedBefore > 0 ? existing : std::max(0, existing + take - maxLines);
    if (take == 0 && remove == 0 && droppedBefore == 0)
        return;
    dropped += remove + droppedBefore;

    if (remove > 0 && remove == existing) {
        // Nothing of the memo stays: write it anew, the note first.
        QStringList text;
        text.reserve(take + 1);
        text << DroppedLinesText(dropped);
        text += lines.mid(skip);
        memo.setPlainText(text.join(QLatin1Char('\n')));
        // setPlainText leaves every block unmarked, so the note is marked after it.
        doc->firstBlock().setUserState(NoteState);
        memo.moveCursor(QTextCursor::End);
    } else {
        if (remove > 0) {
            QTextCursor cursor(doc->findBlockByNumber(first));
            // Selects from the start of the first own line to the start of the line after the
            // removed ones. remove is below existing here, so that block exists.
            cursor.setPosition(doc->findBlockByNumber(first + remove).position(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        if (take > 0)
            memo.appendPlainText(skip > 0 ? lines.mid(skip).join(QLatin1Char('\n')) : lines.join(QLatin1Char('\n')));
        if (dropped > 0) {
            QTextCursor cursor(doc->firstBlock());
            if (hasNote) {
                cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
                // An existing note is rewritten in place with the new total.
                cursor.insertText(DroppedLinesText(dropped));
            } else {
                cursor.insertText(DroppedLinesText(dropped));
                cursor.insertBlock();
                // The former first line now sits in the second block; clearing its state keeps it
                // from being read as the note.
                doc->firstBlock().next().setUserState(-1);
            }
            doc->firstBlock().setUserState(NoteState);
        }
    }
    // Kept for the next call, which reads it only while the note mark is present.
    memo.setProperty(DroppedProperty, static_cast<qlonglong>(dropped));
}

} // namespace lumora
