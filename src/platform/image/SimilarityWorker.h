#pragma once
// Measures the similarity of two pictures on a thread of its own, so that the
// caller can do other work (encode the frame) meanwhile. One job at a time: the
// pictures and the map belong to the job from Start until Wait returns, and the
// caller touches none of them in between.
#include "platform/image/ImageSimilarity.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace lumora::image {

class TSimilarityWorker {
public:
    TSimilarityWorker() = default;
    ~TSimilarityWorker();
    TSimilarityWorker(const TSimilarityWorker&) = delete;
    TSimilarityWorker& operator=(const TSimilarityWorker&) = delete;

    // Rows [From, To) of a picture.
    struct TRows {
        int From = 0, To = 0;
    };
    // A copy that the job makes before it measures: the rows of From outside
    // the bands Kept go to the same rows of To, which the caller has given
    // From's size and format (and whose rows in the bands it fills itself).
    // Until the job ends the caller may write From's rows in the bands, but no
    // other row of From, and nothing of To.
    struct TRowCopy {
        const TIEBitmap* From = nullptr;
        TIEBitmap* To = nullptr;
        std::array<TRows, 2> Kept{};
    };

    // Hands ImageSimilarity(first, second, map), after the copy if one is given,
    // to the thread, which is started at the first job. Allocates nothing once
    // the thread runs.
    void Start(const TIEBitmap& first, const TIEBitmap& second, TIEBitmap* map, const TRowCopy& copy);
    void Start(const TIEBitmap& first, const TIEBitmap& second, TIEBitmap* map);
    // The job's result, or its exception. A job that the thread has not taken
    // yet runs here: a thread kept off the processor never delays the caller
    // beyond the measure itself.
    double Wait();
    // Waits for the job and drops its result; for leaving on an error.
    void Settle() noexcept;

private:
    enum class TJob { None, Posted, Running, Done };
    void Run();
    void Measure(std::unique_lock<std::mutex>& lock);
    static void CopyRows(const TRowCopy& copy);

    std::thread thread_;             // the owner's thread starts and joins it
    std::mutex mutex_;
    std::condition_variable posted_; // a job or the stop for the thread
    std::condition_variable done_;   // the job's end for Wait
    TJob job_ = TJob::None;          // mutex_
    bool stop_ = false;              // mutex_
    // The job: written by Start under mutex_, used by whoever took it.
    const TIEBitmap* first_ = nullptr;
    const TIEBitmap* second_ = nullptr;
    TIEBitmap* map_ = nullptr;
    TRowCopy copy_;
    double result_ = 0.0;            // mutex_, once Done
    std::exception_ptr error_;       // mutex_, once Done
};

} // namespace lumora::image
