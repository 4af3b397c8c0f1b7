/*
 * Copies output chunks to a duplicated handle from a writer thread of their own, so callers never
 * wait on the target. push appends to a pending string under an SRW lock or counts the chunk as
 * dropped; the writer swaps that text out and writes it with the lock released. The Queue is
 * shared through shared_ptr, so a writer still blocked after the destructor's wait keeps its state
 * alive.
 */
#include "engine/OutputCopy.h"

#include "engine/Trace.h"

#include <string>

namespace engine {

// Shared by the owner and the writer thread, which may outlive the owner
// while a write blocks.
struct OutputCopy::Queue {
    explicit Queue(HANDLE t) : target(t) {}
    // Our own duplicate: the caller may close its handle while a write of
    // the writer still waits on it.
    const win::UniqueHandle target;
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    std::string pending;
    size_t dropped = 0;
    bool ending = false;
};

OutputCopy::OutputCopy(HANDLE target) {
    HANDLE own = nullptr;
    // A null or invalid handle, or a failed duplicate, leaves queue_ empty: push then returns
    // false and dropped() returns 0.
    if (target == nullptr || target == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), target, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return;
    queue_ = std::make_shared<Queue>(own);
    // The thread holds its own reference, released when it returns.
    auto* shared = new std::shared_ptr<Queue>(queue_);
    thread_.reset(CreateThread(nullptr, 0, writer, shared, 0, nullptr));
    if (!thread_) {
        traceFailure(L"CreateThread");
        delete shared;
        queue_.reset();
    }
}

OutputCopy::~OutputCopy() {
    if (!queue_)
        return;
    AcquireSRWLockExclusive(&queue_->lock);
    queue_->ending = true;
    WakeAllConditionVariable(&queue_->changed);
    ReleaseSRWLockExclusive(&queue_->lock);
    WaitForSingleObject(thread_.get(), kDrainMs);
}

bool OutputCopy::push(std::string_view chunk) {
    if (!queue_ || chunk.empty())
        return queue_ != nullptr;
    AcquireSRWLockExclusive(&queue_->lock);
    // A chunk is kept whole or dropped whole, e.g. 60 KiB pending plus a 5 KiB chunk passes 64
    // KiB, so all 5 KiB count as dropped.
    const bool fits = queue_->pending.size() + chunk.size() <= kQueueBytes;
    if (fits)
        queue_->pending.append(chunk);
    else
        queue_->dropped += chunk.size();
    WakeAllConditionVariable(&queue_->changed);
    ReleaseSRWLockExclusive(&queue_->lock);
    return fits;
}

size_t OutputCopy::dropped() const {
    if (!queue_)
        return 0;
    AcquireSRWLockShared(&queue_->lock);
    const size_t n = queue_->dropped;
    ReleaseSRWLockShared(&queue_->lock);
    return n;
}

DWORD WINAPI OutputCopy::writer(LPVOID parameter) {
    const std::unique_ptr<std::shared_ptr<Queue>> own(static_cast<std::shared_ptr<Queue>*>(parameter));
    Queue& queue = **own;
    std::string batch;
    AcquireSRWLockExclusive(&queue.lock);
    for (;;) {
        while (queue.pending.empty() && !queue.ending)
            SleepConditionVariableSRW(&queue.changed, &queue.lock, INFINITE, 0);
        // Reached empty only once ending is set, so whatever was pending at the end is still
        // written first.
        if (queue.pending.empty())
            break;
        // After the swap, pending holds the batch already written, so it is cleared before the
        // lock is released.
        batch.swap(queue.pending);
        queue.pending.clear();
        ReleaseSRWLockExclusive(&queue.lock);
        DWORD written = 0;
        const bool ok = WriteFile(queue.target.get(), batch.data(), static_cast<DWORD>(batch.size()), &written, nullptr);
        AcquireSRWLockExclusive(&queue.lock);
        if (!ok)
            queue.dropped += batch.size();
    }
    ReleaseSRWLockExclusive(&queue.lock);
    return 0;
}

}  // namespace engine
