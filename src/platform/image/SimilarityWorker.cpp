#include "platform/image/SimilarityWorker.h"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <utility>

namespace lumora::image {

TSimilarityWorker::~TSimilarityWorker()
{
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
    Settle(); // one job at a time
    {
        std::lock_guard lock(mutex_);
        first_ = &first;
        second_ = &second;
        map_ = map;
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

void TSimilarityWorker::Measure(std::unique_lock<std::mutex>& lock)
{
    job_ = TJob::Running;
    lock.unlock();
    double result = 0.0;
    std::exception_ptr error;
    try {
        result = ImageSimilarity(*first_, *second_, map_);
    } catch (...) {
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
        if (job_ != TJob::Posted)
            continue;
        Measure(lock);
        done_.notify_one();
    }
}

double TSimilarityWorker::Wait()
{
    std::unique_lock lock(mutex_);
    if (job_ == TJob::Posted)
        Measure(lock);
    done_.wait(lock, [this] { return job_ == TJob::Done || job_ == TJob::None; });
    job_ = TJob::None;
    if (error_)
        std::rethrow_exception(std::exchange(error_, nullptr));
    return result_;
}

void TSimilarityWorker::Settle() noexcept
{
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return job_ != TJob::Running; });
    job_ = TJob::None;
    error_ = nullptr;
}

} // namespace lumora::image
