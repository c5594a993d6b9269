#include "vornix/rendering/transient_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace {

using namespace Vornix::Rendering;

// Blocks on both sides of the size where they start to come straight from the system: each is
// aligned for any type and holds what is written into every byte of it.
TEST(TransientMemory, BlocksOfEverySizeHoldWhatIsWritten) {
    for (std::size_t bytes : {std::size_t{1}, std::size_t{4096}, (std::size_t{1} << 20) - 1, std::size_t{1} << 20,
                              (std::size_t{3} << 20) + 5}) {
        SCOPED_TRACE(bytes);
        auto* block = static_cast<unsigned char*>(ReserveTransientMemory(bytes));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
        for (std::size_t i = 0; i < bytes; ++i) block[i] = static_cast<unsigned char>(i * 7);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < bytes; ++i) wrong += block[i] != static_cast<unsigned char>(i * 7);
        EXPECT_EQ(wrong, 0u);
        ReleaseTransientMemory(block, bytes);
    }
}

TEST(TransientMemory, NothingAskedIsNullAndNullIsIgnored) {
    EXPECT_EQ(ReserveTransientMemory(0), nullptr);
    ReleaseTransientMemory(nullptr, 0);
    ReleaseTransientMemory(nullptr, std::size_t{8} << 20);
}

// The block kept between calls: the last one released, handed out again for a request of the
// same rounded length only, whole, and to one taker at a time.
TEST(TransientMemory, TheLastReleasedChunkIsHandedOutAgain) {
    std::size_t const bytes = (std::size_t{8} << 20) - 12;
    TrimTransientMemory();
    auto* first = static_cast<unsigned char*>(ReserveTransientMemory(bytes));
    auto* second = static_cast<unsigned char*>(ReserveTransientMemory(bytes));
    ASSERT_NE(first, second);
    first[bytes - 1] = 42;
    ReleaseTransientMemory(second, bytes);
    ReleaseTransientMemory(first, bytes);  // replaces `second` as the kept block
    auto* again = static_cast<unsigned char*>(ReserveTransientMemory(bytes - 1000));
    EXPECT_EQ(again, first);
    EXPECT_EQ(again[bytes - 1], 42) << "kept with its pages";
    auto* fresh = static_cast<unsigned char*>(ReserveTransientMemory(bytes));
    EXPECT_NE(fresh, again) << "handed out twice";
    fresh[bytes - 1] = 1;
    ReleaseTransientMemory(fresh, bytes);
    // Another length does not take the kept block (nor is it left with a wrong length).
    auto* other = static_cast<unsigned char*>(ReserveTransientMemory(std::size_t{16} << 20));
    other[(std::size_t{16} << 20) - 1] = 1;
    ReleaseTransientMemory(other, std::size_t{16} << 20);
    ReleaseTransientMemory(again, bytes - 1000);
    TrimTransientMemory();
    TrimTransientMemory();
}

TEST(TransientMemory, AnImpossibleSizeThrows) { EXPECT_THROW(ReserveTransientMemory(SIZE_MAX - 4096), std::bad_alloc); }

}  // namespace
