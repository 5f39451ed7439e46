#pragma once
// The server log: lines from the network threads reach the memo in batches, and
// the memo keeps only the newest lines, so that no client can make the log, or
// the work queued for the user-interface thread, grow without end.
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

class QPlainTextEdit;

namespace lumora {

// The most lines the server log keeps (besides the line that counts the dropped ones).
inline constexpr int MaxLogLines = 10000;

// Log lines and connection-count changes from any thread, gathered until the
// user-interface thread takes them in one batch. When more lines wait than the
// log keeps, the oldest waiting ones are dropped and counted: the log would let
// them go anyway. Count changes are never dropped.
class TLogHandOff {
public:
    explicit TLogHandOff(std::size_t maxLines = MaxLogLines) : maxLines_(maxLines) {}

    // Any thread. text may hold several lines (LF or CR LF). A connection step
    // (countChange given) makes the batch show the count afterwards. True when
    // the caller must queue a Take: none is queued since the last one.
    bool Add(const QString& text, int countChange = 0, bool connectionStep = false);

    struct TBatch {
        QStringList Lines;
        std::int64_t Dropped = 0; // lines dropped before these ones
        int CountChange = 0;
        int ConnectionSteps = 0;
    };
    // Takes what has gathered; the next Add asks for a new Take.
    TBatch Take();

    std::size_t Waiting() const;

private:
    void Push(QString line); // lock_ held

    const std::size_t maxLines_;
    mutable std::mutex lock_;
    std::deque<QString> lines_; // lock_
    std::int64_t dropped_ = 0;  // lock_
    int countChange_ = 0;       // lock_
    int steps_ = 0;             // lock_
    bool takeQueued_ = false;   // lock_
};

// User-interface thread. Appends lines to the memo and keeps at most maxLines of
// them, under a first line that says how many earlier lines were dropped.
// droppedBefore counts lines dropped between the memo's lines and these ones:
// then the memo's own lines are older still and go too.
void AppendLogLines(QPlainTextEdit& memo, const QStringList& lines, std::int64_t droppedBefore = 0,
                    int maxLines = MaxLogLines);

// The text of the line that heads a log whose earlier lines were dropped.
QString DroppedLinesText(std::int64_t count);

} // namespace lumora
