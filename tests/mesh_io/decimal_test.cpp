// The plain-number readers of the 3MF reader against std::from_chars: every text they take
// must give the same value, bit for bit; hard cases by name, then random texts.

#include "detail/decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace Vornix::Tests {
namespace {

using Vornix::Triangles::IO::detail::ParsePlainDecimal;
using Vornix::Triangles::IO::detail::ParsePlainIndex;

// Whether the plain reader takes `text`; when it does, its value has the bits of from_chars's.
bool TakenAlike(std::string const& text) {
    double fast = 0.0;
    if (!ParsePlainDecimal(text, fast)) return false;
    double general = 0.0;
    auto const [stop, error] = std::from_chars(text.data(), text.data() + text.size(), general);
    EXPECT_EQ(error, std::errc{}) << text;
    EXPECT_EQ(stop, text.data() + text.size()) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(general)) << text;
    return true;
}

TEST(PlainDecimal, HardCasesReadAsFromCharsReadsThem) {
    struct Case {
        char const* text;
        bool taken;  // read by the plain reader (else left to the general one)
    };
    Case const cases[] = {
        {"0", true},
        {"-0", true},  // negative zero
        {"-0.0", true},
        {"0.1", true},
        {"0.3", true},
        {"-12.625", true},
        {"4.35", true},
        {"0.30000000000000004", false},  // 17 digits, beyond 2^53
        {"9007199254740992", true},      // 2^53: the largest integer of digits taken
        {"9007199254740993", false},     // 2^53 + 1 needs rounding of its own
        {"900719925474099.2", true},
        {"900719925474099.3", false},
        {"0.000000000000000001", true},    // 19 digits, 18 after the point
        {"0.0000000000000000001", false},  // 20 digits
        {"1234567890123456789", false},    // 19 digits, beyond 2^53
        {"00000000000000000001", false},   // 20 digits
        {"0000000000000000001", true},     // 19
        {"1.7976931348623157", false},
        {"8.988465674311579", true},
        {"0.0000000000000000009", false},
        {"123456.789", true},
        {"1e5", false},
        {"1E-5", false},
        {".5", false},
        {"5.", false},
        {"-.5", false},
        {"+1", false},
        {"", false},
        {"-", false},
        {"--1", false},
        {"1.2.3", false},
        {"1-2", false},
        {" 1", false},
        {"1 ", false},
        {"inf", false},
        {"nan", false},
        {"0x1p3", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TakenAlike(c.text), c.taken);
    }
}

TEST(PlainDecimal, RandomTextsReadAsFromCharsReadsThem) {
    std::mt19937_64 random(20261213);
    // Plain decimals of every length and point position: nearly all are taken.
    int taken = 0;
    constexpr int Plain = 200000;
    for (int k = 0; k < Plain; ++k) {
        int const length = 1 + static_cast<int>(random() % 17);
        std::string text = random() % 2 ? "-" : "";
        std::string digits;
        for (int d = 0; d < length; ++d) digits += static_cast<char>('0' + random() % 10);
        auto const point = static_cast<std::size_t>(random() % static_cast<unsigned>(length));
        if (point > 0) digits.insert(point, ".");
        text += digits;
        if (TakenAlike(text)) ++taken;
    }
    EXPECT_GT(taken, Plain * 9 / 10);
    // Texts of the characters numbers are made of, in any order: whatever is taken is alike.
    constexpr std::string_view Alphabet = "0123456789012345678901234567890123456789.-+eE";
    for (int k = 0; k < 200000; ++k) {
        std::string text;
        int const length = static_cast<int>(random() % 26);
        for (int c = 0; c < length; ++c) text += Alphabet[random() % Alphabet.size()];
        TakenAlike(text);
    }
}

TEST(PlainIndex, TakesOneToNineDigitsAsFromCharsReadsThem) {
    struct Case {
        char const* text;
        bool taken;
    };
    Case const cases[] = {{"0", true},           {"7", true},           {"000000012", true}, {"999999999", true},
                          {"1000000000", false}, {"2147483647", false}, {"", false},         {"-1", false},
                          {"+1", false},         {"1.0", false},        {"1 ", false},       {"12a", false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        std::string_view const text = c.text;
        std::uint32_t fast = 0;
        ASSERT_EQ(ParsePlainIndex(text, fast), c.taken);
        if (!c.taken) continue;
        std::uint32_t general = 0;
        auto const [stop, error] = std::from_chars(text.data(), text.data() + text.size(), general);
        EXPECT_EQ(error, std::errc{});
        EXPECT_EQ(stop, text.data() + text.size());
        EXPECT_EQ(fast, general);
    }
}

}  // namespace
}  // namespace Vornix::Tests
