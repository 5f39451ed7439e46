/*
 * Reads and changes the scheduling of every thread of the process. GetProcessPriority snapshots
 * the calling thread, SetPriorityClass raises all threads, and RestoreProcessPriority pushes a
 * snapshot back onto all of them. A refused request falls back to the nearest nice value the
 * process may take, and otherwise fails without an error.
 */
#include "server/ProcessPriority.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace lumora {
namespace {

constexpr int HighNice = -10;
constexpr int RealTimeNice = -20; // the fallback when no real-time policy is allowed

void ForEachThread(const std::function<void(pid_t)>& fn)
{
    DIR* dir = opendir("/proc/self/task");
    // Without /proc only the calling thread is changed, found by its kernel thread id.
    if (dir == nullptr) {
        fn(static_cast<pid_t>(syscall(SYS_gettid)));
        return;
    }
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        long tid = std::strtol(e->d_name, &end, 10);
        // Entries such as "." and ".." parse no digits, so end stays at d_name and they are
        // skipped.
        if (end != e->d_name && *end == '\0')
            fn(static_cast<pid_t>(tid));
    }
    closedir(dir);
}

int CurrentNice()
{
    // getpriority may legitimately return -1, so only a set errno marks failure, and a failure
    // reads as 0.
    errno = 0;
    int n = getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? n : 0;
}

// The lowest nice value from target upwards that the process may take.
void LowerNice(int target)
{
    int current = CurrentNice();
    // Tries target, then each higher value below current. With current 0 and target -10 it stops
    // at the first of -10..-1 that every thread took. Nothing is tried when target is not below
    // current.
    for (int n = target; n < current; ++n) {
        bool all = true;
        // setpriority comes before && all, so every thread is still tried after one refuses.
        ForEachThread([&](pid_t tid) { all = setpriority(PRIO_PROCESS, static_cast<id_t>(tid), n) == 0 && all; });
        if (all)
            return;
    }
}

} // namespace

TProcessPriority GetProcessPriority()
{
    TProcessPriority p;
    p.Nice = CurrentNice();
    int policy = sched_getscheduler(0);
    p.Policy = policy >= 0 ? policy : SCHED_OTHER;
    sched_param param{};
    if (sched_getparam(0, &param) == 0)
        p.RtPriority = param.sched_priority;
    return p;
}

void SetPriorityClass(TPriorityClass priorityClass)
{
    switch (priorityClass) {
    case TPriorityClass::Normal:
        return;
    case TPriorityClass::High:
        LowerNice(HighNice);
        return;
    case TPriorityClass::RealTime: {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        bool all = true;
        ForEachThread([&](pid_t tid) { all = sched_setscheduler(tid, SCHED_RR, &param) == 0 && all; });
        // Threads that took the policy keep it. When any thread refused, every thread gets the
        // lowest nice value allowed from -20 upwards.
        if (!all)
            LowerNice(RealTimeNice);
        return;
    }
    }
}

void RestoreProcessPriority(const TProcessPriority& saved)
{
    sched_param param{};
    param.sched_priority = saved.RtPriority;
    ForEachThread([&](pid_t tid) {
        // Results are ignored: each thread gets whatever of the snapshot it accepts, policy first,
        // then nice value.
        sched_setscheduler(tid, saved.Policy, &param);
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), saved.Nice);
    });
}

} // namespace lumora
