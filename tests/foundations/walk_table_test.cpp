#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "foundations/detail/walk_table.h"

namespace Vornix::Tests {
namespace {

using Vornix::Rendering::detail::WalkTable;

struct Entry {
    std::uint64_t tag = 0;
    std::uint32_t value = 0;
};

// A memo of f over a table: what a walk's memo does with it.
template <bool Spread>
class Memo {
public:
    std::uint32_t Get(std::uint32_t key) {
        Entry* e = &m_table.Slot(key);
        if (!m_table.Holds(*e, key)) {
            ++computed;
            e = &m_table.Miss(key);
            e->value = F(key);
            m_table.Claim(*e, key);
        }
        return e->value;
    }
    static std::uint32_t F(std::uint32_t key) { return key * 7u + 1u; }

    WalkTable<Entry, 2, 10, Spread> m_table;
    std::size_t computed = 0;
};

// Windows of nearby keys and keys from anywhere, across walks (Clear), growth, Release and
// copies: every answer is f's, a key is worked out again after Clear, and a window that fits
// the grown table is worked out once.
template <bool Spread>
void CheckMemo() {
    Memo<Spread> memo;
    std::mt19937 random(7);
    auto next = [&random] { return static_cast<std::uint32_t>(random()); };
    for (int walk = 0; walk < 50; ++walk) {
        std::uint32_t const base = next() % 100000;
        for (int i = 0; i < 3000; ++i) {
            std::uint32_t const key = i % 3 == 0 ? next() : base + next() % 200;
            ASSERT_EQ(memo.Get(key), Memo<Spread>::F(key)) << "walk " << walk << ", key " << key;
        }
        memo.m_table.Clear();
        std::size_t const before = memo.computed;
        memo.Get(base);
        EXPECT_EQ(memo.computed, before + 1) << "a key of the walk before is not forgotten";
        if (walk % 10 == 9) memo.m_table.Release();
        if (walk % 10 == 4) {
            Memo<Spread> copy = memo;
            EXPECT_EQ(copy.Get(base), Memo<Spread>::F(base));
            EXPECT_EQ(copy.computed, memo.computed + 1) << "a copy starts empty";
        }
    }
    // A window of 100 consecutive keys, walked over and over, is worked out once (without
    // Spread) once the table has grown.
    memo.m_table.Clear();
    for (std::uint32_t k = 0; k < 2000; ++k) memo.Get(k);
    memo.m_table.Clear();
    std::size_t const before = memo.computed;
    for (int round = 0; round < 10; ++round) {
        for (std::uint32_t k = 500; k < 600; ++k) ASSERT_EQ(memo.Get(k), Memo<Spread>::F(k));
    }
    if (!Spread) {
        EXPECT_EQ(memo.computed, before + 100);
    }
}

TEST(WalkTable, AMemoOnItGivesTheFunctionsValuesAcrossWalks) {
    CheckMemo<false>();
    CheckMemo<true>();
}

}  // namespace
}  // namespace Vornix::Tests
