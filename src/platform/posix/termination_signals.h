// SIGINT, SIGTERM and SIGHUP taken by one thread of their own, so that a
// program asked to end can let its devices go in an orderly way instead of
// dying with them claimed: the kernel drops a dead process's claim on a USB
// interface but binds no driver to it again, and the box would stay
// without its serial driver until it is plugged in again.
#pragma once

#include <functional>

namespace kalvi {

// Blocks the three signals in the calling thread and starts the thread
// that takes them and calls onSignal(signal) for each, there (not in a
// signal handler: it may do anything). Call it first thing in main, before
// any other thread starts: threads inherit the block, so none of them is
// interrupted by these signals.
void WatchTerminationSignals(std::function<void(int)> onSignal);

// Ends the process as the signal's default action does, so that whoever
// sent it sees the process end by it. Only from the watching thread.
[[noreturn]] void EndBySignal(int signal);

}  // namespace kalvi
