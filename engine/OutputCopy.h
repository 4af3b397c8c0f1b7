// The copy of the converter's output to our own standard output, where we
// were given one: written by a thread of its own from a bounded queue. A
// console held in a QuickEdit selection, or a pipe that nobody drains,
// blocks that thread alone; the worker never waits for it, and what does
// not fit the queue meanwhile is dropped.
#pragma once

#include "win/Scoped.h"

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace engine {

class OutputCopy {
public:
    static constexpr size_t kQueueBytes = 64 * 1024;
    // How long the end waits for the writer to empty the queue.
    static constexpr DWORD kDrainMs = 100;

    // Copies to `target`; copies nothing when it is null or invalid.
    explicit OutputCopy(HANDLE target);
    // Lets the writer finish the queue for up to kDrainMs; a writer still
    // blocked then is left behind, ending with the process.
    ~OutputCopy();
    OutputCopy(const OutputCopy&) = delete;
    OutputCopy& operator=(const OutputCopy&) = delete;

    // Queues a copy of `chunk`; never waits. False when it was dropped.
    bool push(std::string_view chunk);
    // Bytes dropped so far.
    size_t dropped() const;

private:
    struct Queue;
    static DWORD WINAPI writer(LPVOID parameter);
    std::shared_ptr<Queue> queue_;
    win::UniqueHandle thread_;
};

}  // namespace engine
