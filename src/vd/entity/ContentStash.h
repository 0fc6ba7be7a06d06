#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

namespace vd {

// The registry of packages and their contents.
class ContentStash {
public:
    static constexpr std::uint32_t FIRST_CONTENT_ID = 5;

    ContentStash() = default;

    // Back to no contents: the id counter restarts.
    void reset();
    std::uint32_t getNextContentId() const { return m_nextContentId; }

private:
    std::uint32_t m_nextContentId = FIRST_CONTENT_ID;
};

// Registers ContentStash into the current scope.
void exportContentStash();

}  // namespace vd
