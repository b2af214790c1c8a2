#pragma once
// Work cut into shares run side by side: share 0 on the calling thread, the others on
// threads of their own, all finished when the call returns.

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace velm {

// How many shares make sense for `pieces` pieces of work on this machine, at most
// `most`: one per processor, and at least one.
inline std::size_t sharesFor(std::size_t pieces, std::size_t most)
{
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min({pieces, processors, most}));
}

// Calls `work(share)` for every share from 0 to `shares` − 1 at once.
template <typename Work>
void runShares(std::size_t shares, const Work &work)
{
    std::vector<std::thread> helpers;
    for (std::size_t share = 1; share < shares; ++share)
        helpers.emplace_back([&work, share] { work(share); });
    work(0);
    for (std::thread &helper : helpers)
        helper.join();
}

} // namespace velm
