// The threads of the test process, for tests of decoders that start workers: how many there are
// now, and how many once the ones that ended have gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

// Threads of this process, as Linux lists them (0 elsewhere).
inline size_t threads_now() {
#ifdef __linux__
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
#else
    return 0;
#endif
}

// A thread that was joined can still stand in /proc a moment longer: the count once it has held
// still for 20 ms (after a second, whatever it is).
inline size_t settled_threads() {
    size_t n = threads_now();
    for (int i = 0; i < 50; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const size_t now = threads_now();
        if (now == n) break;
        n = now;
    }
    return n;
}
