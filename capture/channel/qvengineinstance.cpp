#include "capture/channel/qvengineinstance.h"

#include "platform/paths.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

std::string QvEngineInstance::LockPath()
{
    const std::string dir = qvplat::RuntimeDirectory();
    return dir.empty() ? std::string() : dir + "/" + kLockName;
}

QvEngineInstance::Result QvEngineInstance::Acquire(std::uint32_t waitMs)
{
    Release();
    const std::string path = LockPath();
    if (path.empty() || !m_lock.OpenLockFile(path)) {
        return Result::Failed;
    }
    switch (m_lock.Lock(qvplat::LockMode::Exclusive, waitMs)) {
    case qvplat::LockResult::Acquired:
        if (AnotherEngineBeats()) {
            m_lock.Close(); // a lock file that took the place of a removed one
            return Result::HeldElsewhere;
        }
        m_held = true;
        m_lock.WritePid();
        return Result::Acquired;
    case qvplat::LockResult::Busy:
        m_lock.Close();
        return Result::HeldElsewhere;
    default:
        m_lock.Close();
        return Result::Failed;
    }
}

namespace {

std::string RecordedMemory(const QvEnginePulseRecord& record)
{
    return std::string(record.memory, ::strnlen(record.memory, sizeof record.memory));
}

// Removes the pulse memory of engines that were killed and whose runtime
// directory no engine used again (each would otherwise stay until the
// machine restarts): the process that a memory names has ended.
void RemoveMemoryOfEndedEngines()
{
    for (const std::string& name : qvplat::PrivateMemory::Names()) {
        qvplat::PrivateMemory memory;
        if (!memory.Open(name, sizeof(QvEnginePulseBlock))) {
            continue;
        }
        const auto* block = static_cast<QvEnginePulseBlock*>(memory.Data());
        const std::int32_t pid =
            std::atomic_ref<std::int32_t>(const_cast<QvEnginePulseBlock*>(block)->pid).load();
        qvplat::ProcessHandle process;
        if (pid > 0 && !process.Open(pid) && errno == ESRCH) {
            qvplat::PrivateMemory::Remove(name);
        }
    }
}

} // namespace

bool QvEngineInstance::StartPulse()
{
    if (!m_held || m_pulseThread.IsValid()) {
        return false;
    }
    if (!m_pulseRecord.Create(kPulseName, sizeof(QvEnginePulseRecord))) {
        return false;
    }
    auto* record = static_cast<QvEnginePulseRecord*>(m_pulseRecord.Data());
    const std::atomic_ref<std::int32_t> recordedPid(record->pid);
    // This engine holds the lock, so the memory that the record names is
    // that of one which ended without removing it.
    qvplat::PrivateMemory::Remove(RecordedMemory(*record));
    RemoveMemoryOfEndedEngines();
    recordedPid.store(0);
    if (!m_pulse.Create(sizeof(QvEnginePulseBlock)) ||
        m_pulse.Name().size() >= sizeof record->memory) {
        qvplat::PrivateMemory::Remove(m_pulse.Name());
        m_pulse.Close();
        m_pulseRecord.Close();
        return false;
    }
    const auto self = static_cast<std::int32_t>(::getpid());
    auto* block = static_cast<QvEnginePulseBlock*>(m_pulse.Data());
    std::atomic_ref<std::int32_t>(block->pid).store(self);
    std::memset(record->memory, 0, sizeof record->memory);
    std::memcpy(record->memory, m_pulse.Name().data(), m_pulse.Name().size());
    recordedPid.store(self); // the name is whole before the id appears
    m_pulseStop = std::make_unique<qvplat::Event>(qvplat::Event::Mode::ManualReset);
    qvplat::Event* stop = m_pulseStop.get();
    if (!m_pulseThread.Start([block, stop] {
            do {
                std::atomic_ref<std::uint32_t>(block->count).fetch_add(1);
            } while (stop->Wait(kPulsePeriodMs) == qvplat::WaitResult::Timeout);
        })) {
        m_pulseStop.reset();
        StopPulse();
        return false;
    }
    return true;
}

bool QvEngineInstance::AnotherEngineBeats()
{
    const PulseView pulse;
    const QvEnginePulseBlock seen = pulse.Read();
    qvplat::ProcessHandle beater;
    if (seen.pid <= 0 || seen.pid == ::getpid() || !beater.Open(seen.pid)) {
        return false; // none, or one that has ended
    }
    // A few periods: an engine beats within them, a process that merely
    // took over the id of an ended one never does.
    for (int period = 0; period < 3; ++period) {
        if (beater.WaitForExit(kPulsePeriodMs)) {
            return false;
        }
        const QvEnginePulseBlock now = pulse.Read();
        if (now.pid != seen.pid) {
            return false;
        }
        if (now.count != seen.count) {
            return true;
        }
    }
    return false;
}

void QvEngineInstance::StopPulse()
{
    if (m_pulseThread.IsValid()) {
        m_pulseStop->Set();
        m_pulseThread.Join();
        m_pulseThread = qvplat::Thread();
    }
    m_pulseStop.reset();
    if (m_pulse.IsOpen()) {
        // The next engine need not look whether this one still beats.
        auto* record = static_cast<QvEnginePulseRecord*>(m_pulseRecord.Data());
        std::int32_t self = static_cast<std::int32_t>(::getpid());
        if (std::atomic_ref<std::int32_t>(record->pid).compare_exchange_strong(self, 0)) {
            std::memset(record->memory, 0, sizeof record->memory);
        }
        qvplat::PrivateMemory::Remove(m_pulse.Name());
    }
    m_pulse.Close();
    m_pulseRecord.Close();
}

void QvEngineInstance::Release()
{
    StopPulse();
    if (m_held) {
        m_lock.Truncate(0); // a later holder's record only
        m_held = false;
    }
    m_lock.Close();
}

bool QvEngineInstance::IsHeld()
{
    const std::string path = LockPath();
    qvplat::File probe;
    if (path.empty() || !probe.OpenReadRegular(path, qvplat::FinalLink::Refuse) ||
        !probe.IsOwnedByUser()) {
        return false;
    }
    // A shared lock is refused only while the engine holds its exclusive
    // one; the engine waits a moment for its lock, so this probe cannot
    // turn it away.
    return probe.Lock(qvplat::LockMode::Shared, 0) == qvplat::LockResult::Busy;
}

bool QvEngineInstance::OpenHolder(qvplat::ProcessHandle& holder)
{
    holder.Close();
    const std::string path = LockPath();
    qvplat::File lock;
    if (path.empty() || !lock.OpenReadRegular(path, qvplat::FinalLink::Refuse) ||
        !lock.IsOwnedByUser()) {
        return false;
    }
    // The handle first, the check after: should the recorded process end
    // and its id pass to the lock's next holder in between, the handle
    // still names the one that ended and reaches nobody.
    if (!holder.Open(lock.ReadPid())) {
        return false;
    }
    if (lock.ExclusiveLockHolder() != holder.Pid()) {
        holder.Close();
        return false;
    }
    return true;
}

int QvEngineInstance::HolderPid()
{
    qvplat::ProcessHandle holder;
    return OpenHolder(holder) ? holder.Pid() : 0;
}

bool QvEngineInstance::TerminateHolder()
{
    qvplat::ProcessHandle holder;
    return OpenHolder(holder) && holder.Signal(SIGTERM);
}

QvEngineInstance::PulseView::PulseView()
{
    m_record.Create(kPulseName, sizeof(QvEnginePulseRecord));
}

QvEnginePulseBlock QvEngineInstance::PulseView::Read() const
{
    QvEnginePulseRecord* record = nullptr;
    {
        // A record that could not be opened before (its guard was busy, say)
        // is tried again: one failed look must not hide a live engine.
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_record.Data() == nullptr) {
            m_record.Create(kPulseName, sizeof(QvEnginePulseRecord));
        }
        record = static_cast<QvEnginePulseRecord*>(m_record.Data());
    }
    if (record == nullptr) {
        return {};
    }
    const std::atomic_ref<std::int32_t> recordedPid(record->pid);
    const std::int32_t pid = recordedPid.load();
    if (pid <= 0) {
        return {};
    }
    QvEnginePulseRecord seen{};
    std::memcpy(seen.memory, record->memory, sizeof seen.memory);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (recordedPid.load() != pid) {
        return {}; // rewritten meanwhile
    }
    const std::lock_guard<std::mutex> hold(m_lock);
    const std::string name = RecordedMemory(seen);
    if (name != m_memory.Name() && !m_memory.Open(name, sizeof(QvEnginePulseBlock))) {
        return {};
    }
    auto* block = static_cast<QvEnginePulseBlock*>(m_memory.Data());
    const QvEnginePulseBlock now{std::atomic_ref<std::int32_t>(block->pid).load(),
                                 std::atomic_ref<std::uint32_t>(block->count).load()};
    return now.pid == pid ? now : QvEnginePulseBlock{};
}
