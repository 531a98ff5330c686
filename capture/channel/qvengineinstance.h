#pragma once
// The capture engine's single-instance lock: "QvCaptureEngine.lock" in the
// runtime directory, held exclusively by the one engine for its whole life
// and recording its process id. The engine takes it before it opens the
// command channel, so only the holder ever serves commands. The lock file
// is opened only as a regular file of this user, never through a symbolic
// link.
//
// Whoever names the engine by its recorded id (to watch it or to end it)
// gets a process handle, and only once the system confirms that the process
// with that id holds the lock: a record that someone else wrote, or that
// an engine which ended left behind, names nobody.
//
// The engine's pulse: a counter with the engine's process id beside it, in
// memory that lives in memory alone (qvplat::PrivateMemory), which a thread
// of the engine advances every kPulsePeriodMs. That thread does nothing else
// (no lock, no file system, no other call), so only a process that is not
// running at all (stopped, or gone) leaves the counter still; a busy machine,
// a write that waits for a slow disk, or a frozen file system does not. The
// named memory "QvCaptureEnginePulse" of the runtime directory records which
// engine beats and the name of its pulse memory, written once when the pulse
// starts. An engine clears its id from the record when it stops beating, and
// removes its pulse memory; the next engine removes one that an engine which
// was killed left behind.

#include "platform/file.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/thread.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct QvEnginePulseBlock
{
    std::int32_t pid;    // the engine that advances the counter
    std::uint32_t count; // advanced every kPulsePeriodMs
};

// The record in the named memory kPulseName.
struct QvEnginePulseRecord
{
    std::int32_t pid; // the engine that beats; 0 while none does
    char memory[44];  // the name of its pulse memory, NUL-terminated
};

class QvEngineInstance
{
public:
    static constexpr const char* kLockName = "QvCaptureEngine.lock";
    static constexpr const char* kPulseName = "QvCaptureEnginePulse";
    static constexpr std::uint32_t kPulsePeriodMs = 250;

    enum class Result {
        Acquired,
        HeldElsewhere,
        Failed, // no runtime directory, or the system refused
    };

    QvEngineInstance() = default;
    ~QvEngineInstance() { Release(); }
    QvEngineInstance(const QvEngineInstance&) = delete;
    QvEngineInstance& operator=(const QvEngineInstance&) = delete;

    // Takes the lock, waiting at most waitMs for a holder that is ending,
    // and records this process in it. An engine whose pulse still beats
    // holds it too (HeldElsewhere), also when its lock file was removed
    // and the lock taken here is one on a new file.
    Result Acquire(std::uint32_t waitMs);
    // Starts the pulse (the lock held); false when its memory or thread
    // cannot be had. Threads started here inherit the caller's signal mask.
    bool StartPulse();
    // Stops the pulse and lets the lock go (the record is cleared first).
    void Release();

    // The path of the lock file; "" without a runtime directory.
    static std::string LockPath();
    // Some process holds the lock: an engine is alive.
    static bool IsHeld();
    // A handle on the process that holds the lock, opened on the recorded
    // id and confirmed to hold it; false when nobody holds it, the record
    // names another process or the lock file is not a regular file of
    // this user.
    static bool OpenHolder(qvplat::ProcessHandle& holder);
    // The id of that process; 0 when it cannot be confirmed.
    static int HolderPid();
    // Asks the confirmed holder to end (SIGTERM); false when there is none.
    static bool TerminateHolder();

    // The pulse as a control sees it.
    class PulseView
    {
    public:
        PulseView();
        // The engine that beats and its count: pid 0 when none does, or
        // when the record and the pulse memory it names disagree on it.
        QvEnginePulseBlock Read() const;

    private:
        mutable std::mutex m_lock;
        mutable qvplat::SharedMemory m_record; // opened again while it fails
        mutable qvplat::PrivateMemory m_memory; // the one last named
    };

private:
    // Another live process beats the pulse (looked at for up to three
    // periods).
    static bool AnotherEngineBeats();
    void StopPulse();

    qvplat::File m_lock;
    bool m_held = false;
    qvplat::SharedMemory m_pulseRecord;
    qvplat::PrivateMemory m_pulse;
    std::unique_ptr<qvplat::Event> m_pulseStop;
    qvplat::Thread m_pulseThread;
};
