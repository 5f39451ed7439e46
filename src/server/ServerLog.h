#pragma once
// The server log: lines from the network threads reach the memo in batches, and
// the memo keeps only the newest lines, so that no client can make the log, or
// the work queued for the user-interface thread, grow without end.
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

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

// Sums the repeats of one connection's event so that a client that repeats it
// without pause costs the log a line per interval, not one per event. The
// connection's first event is logged as it is; the others are counted, and
// the count is logged as one line (RepeatedLineText) once the interval has
// passed since the last line: at the connection's next request, or when it
// ends. Used by the connection's own thread only.
class TRepeatSummary {
public:
    using Clock = std::chrono::steady_clock;
    explicit TRepeatSummary(Clock::duration interval = std::chrono::minutes(1)) : interval_(interval) {}

    struct TOutcome {
        std::int64_t Summed = 0; // a count to log (0: none)
        bool Single = false;     // the event's own line (the first one)
    };
    // The event happened at now.
    TOutcome Event(Clock::time_point now);
    // Any other request at now: the count whose interval has passed (0: none yet).
    std::int64_t Due(Clock::time_point now);
    // The connection ends: what is still counted.
    std::int64_t Flush() { return std::exchange(counted_, 0); }

private:
    const Clock::duration interval_;
    Clock::time_point last_;   // of the last line
    bool seen_ = false;        // the first event is logged
    std::int64_t counted_ = 0; // events not logged yet
};

// The lines one connection adds to the log between its connection and its
// disconnection, summed so that a client that floods the server costs the log
// a few lines a minute, and its connection and disconnection stay in it:
// - its first "Send Format" as it is, further ones counted and logged as one
//   line once a minute while they go on, and at the end;
// - when it is held to its request budget, one line that names it; while it
//   stays held, at most one line a minute, with the requests of each kind it
//   made since the last one.
// Used by the connection's own thread only.
class TConnectionLines {
public:
    using Clock = std::chrono::steady_clock;
    using TimeText = QString (*)();
    // peer: how the lines name the connection (host label, address and port);
    // timeText: the time of day that a line about the budget begins with.
    TConnectionLines(QString peer, TimeText timeText, Clock::duration interval = std::chrono::minutes(1));

    // count requests of kind were handled at now; held: the connection is held
    // to its budget now. Appends the lines due to out.
    void Requests(std::uint8_t kind, std::int64_t count, bool held, Clock::time_point now, QStringList& out);
    // The connection ends: appends what is still counted.
    void End(QStringList& out);

private:
    enum { Format, Poll, Other, Kinds };
    const QString peer_;
    const TimeText timeText_;
    const Clock::duration interval_;
    TRepeatSummary formats_;
    std::int64_t counts_[Kinds] = {}; // requests since the last line about the budget
    Clock::time_point lastBudgetLine_;
    bool budgetLogged_ = false; // a line about the budget was written
    bool heldSinceLine_ = false; // held at every request since that line
};

// The texts that name a connection held to its request budget: the first
// line, and one that follows a while later with the requests made meanwhile.
QString HeldLineText(const QString& time, const QString& peer);
QString StillHeldLineText(const QString& time, const QString& peer, std::int64_t seconds, std::int64_t formats,
                          std::int64_t polls, std::int64_t others);
// How a line names a connection: "label" address:port.
QString PeerText(const QString& label, const QString& address, int port);
// The log's time of day now.
QString LogTimeNow();

// The line that stands for count further repeats of line: "line (×count)".
QString RepeatedLineText(const QString& line, std::int64_t count);

// User-interface thread. Appends lines to the memo and keeps at most maxLines of
// them, under a first line that says how many earlier lines were dropped.
// droppedBefore counts lines dropped between the memo's lines and these ones:
// then the memo's own lines are older still and go too.
void AppendLogLines(QPlainTextEdit& memo, const QStringList& lines, std::int64_t droppedBefore = 0,
                    int maxLines = MaxLogLines);

// The text of the line that heads a log whose earlier lines were dropped.
QString DroppedLinesText(std::int64_t count);

// Where the server's network service tells the operator what happens: the log
// (the main window's memo) and status panel 4. User-interface thread only.
class IServerLog {
public:
    virtual ~IServerLog() = default;
    // Adds lines; droppedBefore counts lines dropped between the log's last
    // line and these ones (see AppendLogLines).
    virtual void AddLogLines(const QStringList& lines, std::int64_t droppedBefore) = 0;
    virtual void ShowServerStatus(const QString& text) = 0;
    virtual QString ServerStatus() const = 0;
};

} // namespace lumora
