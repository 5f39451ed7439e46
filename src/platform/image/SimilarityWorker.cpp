/*
 * Runs one similarity measure at a time on a thread that is started by the first Start. The job
 * passes through fields guarded by mutex_ and through job_, which goes from None to Posted,
 * Running and Done. Start settles any earlier job, stores the pictures and posts. Whichever of Run
 * or Wait first sees Posted under the lock calls Measure, which drops the lock while it copies
 * rows and measures. Wait and Settle both put job_ back to None. The destructor settles, then sets
 * stop_ and joins the thread.
 */
#include "platform/image/SimilarityWorker.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

namespace lumora::image {

TSimilarityWorker::~TSimilarityWorker()
{
    // Settle lets a running job finish first. A job still Posted becomes None here, so the thread
    // never takes it once stop_ is set.
    Settle();
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    posted_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void TSimilarityWorker::Start(const TIEBitmap& first, const TIEBitmap& second, TIEBitmap* map)
{
    Start(first, second, map, TRowCopy());
}

void TSimilarityWorker::Start(const TIEBitmap& first, const TIEBitmap& second, TIEBitmap* map, const TRowCopy& copy)
{
    Settle(); // one job at a time
    {
        std::lock_guard lock(mutex_);
        first_ = &first;
        second_ = &second;
        map_ = map;
        copy_ = copy;
        error_ = nullptr;
        job_ = TJob::Posted;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return; // no thread: Wait measures here
        }
    }
    posted_.notify_one();
}

void TSimilarityWorker::CopyRows(const TRowCopy& copy)
{
    const TIEBitmap& from = *copy.From;
    TIEBitmap& to = *copy.To;
    const int rows = std::min(from.Height(), to.Height());
    // Rows are copied as blocks of bytes, so both pictures must have the same row length;
    // otherwise nothing is copied.
    if (rows <= 0 || from.RowLen() != to.RowLen())
        return;
    // The bands in order; each run of rows between them is one block, as rows lie one after the other.
    std::array<TRows, 2> kept = copy.Kept;
    // Sorted bands let one pass copy the gaps before, between and after them. For 10 rows with
    // bands [6,8) and [2,4), the pass copies rows 0-1, 4-5 and 8-9.
    if (kept[1].From < kept[0].From)
        std::swap(kept[0], kept[1]);
    int y = 0;
    for (const TRows& band : kept) {
        // Clamping keeps an overlapping or out-of-range band from copying backwards or past the
        // last row. The default bands {0,0} clamp to nothing, so the whole picture is copied.
        const int from0 = std::clamp(band.From, y, rows), to0 = std::clamp(band.To, from0, rows);
        if (from0 > y)
            std::memcpy(to.Scanline(y), from.Scanline(y), std::size_t(from0 - y) * std::size_t(from.RowLen()));
        y = std::max(y, to0);
    }
    if (rows > y)
        std::memcpy(to.Scanline(y), from.Scanline(y), std::size_t(rows - y) * std::size_t(from.RowLen()));
}

void TSimilarityWorker::Measure(std::unique_lock<std::mutex>& lock)
{
    job_ = TJob::Running;
    // While the work runs unlocked, Running keeps Settle and Wait blocked on done_ until the job
    // ends.
    lock.unlock();
    double result = 0.0;
    std::exception_ptr error;
    if (copy_.From != nullptr && copy_.To != nullptr)
        CopyRows(copy_);
    try {
        result = ImageSimilarity(*first_, *second_, map_);
    } catch (...) {
        // The exception is carried to Wait and rethrown on the caller's thread.
        error = std::current_exception();
    }
    lock.lock();
    result_ = result;
    error_ = error;
    job_ = TJob::Done;
}

void TSimilarityWorker::Run()
{
    pthread_setname_np(pthread_self(), "similarity");
    std::unique_lock lock(mutex_);
    for (;;) {
        // The time-out only bounds how long a lost wake-up could go unseen.
        posted_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_ || job_ == TJob::Posted; });
        if (stop_)
            return;
        // A time-out with no job waits again.
        if (job_ != TJob::Posted)
            continue;
        Measure(lock);
        done_.notify_one();
    }
}

double TSimilarityWorker::Wait()
{
    std::unique_lock lock(mutex_);
    // Because Measure sets Running under this lock, Run later finds the job no longer Posted and
    // skips it.
    if (job_ == TJob::Posted)
        Measure(lock);
    // With no job posted, job_ is None and Wait returns at once.
    done_.wait(lock, [this] { return job_ == TJob::Done || job_ == TJob::None; });
    job_ = TJob::None;
    // exchange clears error_, so a failure is thrown only once.
    if (error_)
        std::rethrow_exception(std::exchange(error_, nullptr));
    return result_;
}

void TSimilarityWorker::Settle() noexcept
{
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return job_ != TJob::Running; });
    job_ = TJob::None;
    // The error is dropped so that a caller leaving on its own error is not handed this one.
    error_ = nullptr;
}

} // namespace lumora::image
