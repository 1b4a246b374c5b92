#pragma once
// Waits, polling, for a condition that another thread makes true.

#include <chrono>
#include <thread>

namespace comdebug::testing {

template <class Predicate>
bool eventually(Predicate done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace comdebug::testing
