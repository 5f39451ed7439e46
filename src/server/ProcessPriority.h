#pragma once
// The process priority the stream runs at. "High" lowers the nice value to -10
// and "real time" asks for the round-robin real-time policy; each goes as far as
// the process is allowed and fails silently beyond that. Every thread of the
// process is changed, since Linux keeps priorities per thread.
namespace lumora {

enum class TPriorityClass { Normal = 0, High = 1, RealTime = 2 };

struct TProcessPriority {
    int Nice = 0;
    int Policy = 0;     // SCHED_OTHER
    int RtPriority = 0; // for a real-time policy
};

// The calling thread's priority: what a stop restores.
TProcessPriority GetProcessPriority();
// Normal leaves everything as it is.
void SetPriorityClass(TPriorityClass priorityClass);
void RestoreProcessPriority(const TProcessPriority& saved);

// The process priority as the stream control uses it.
class IProcessPriority {
public:
    virtual ~IProcessPriority() = default;
    virtual TProcessPriority Current() = 0;
    virtual void Set(TPriorityClass priorityClass) = 0;
    virtual void Restore(const TProcessPriority& saved) = 0;
};

// This process's own, through the functions above.
class TSystemPriority final : public IProcessPriority {
public:
    TProcessPriority Current() override { return GetProcessPriority(); }
    void Set(TPriorityClass priorityClass) override { SetPriorityClass(priorityClass); }
    void Restore(const TProcessPriority& saved) override { RestoreProcessPriority(saved); }
};

} // namespace lumora
