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

TEST(TransientMemory, AnImpossibleSizeThrows) { EXPECT_THROW(ReserveTransientMemory(SIZE_MAX - 4096), std::bad_alloc); }

}  // namespace
