#pragma once

// Numbers of the plainest decimal forms, read faster than std::from_chars and to the same
// values. Each function takes only text of its one form and returns false for anything else,
// which the caller then reads the general way; so a text read here gives the value, bit for
// bit, that std::from_chars gives for it.

#include <cstdint>
#include <string_view>

namespace Vornix::Triangles::IO::detail {

// A decimal of the form -?D+(.D+)? with at most 19 digits in all (so at most 18 after the
// point), whose digits read as one integer are at most 2^53. Such a number is the quotient of
// two doubles that hold their values exactly (the integer and a power of ten up to 10^18), and
// one division rounds that quotient correctly, as std::from_chars rounds the decimal.
inline bool ParsePlainDecimal(std::string_view text, double& value) noexcept {
    static constexpr double Powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                        1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    char const* c = text.data();
    char const* const end = c + text.size();
    bool const negative = c != end && *c == '-';
    if (negative) ++c;
    std::uint64_t digits = 0;  // wraps for long texts, which are refused below
    auto readDigits = [&] {
        char const* const start = c;
        while (c != end) {
            unsigned const d = static_cast<unsigned>(static_cast<unsigned char>(*c)) - unsigned{'0'};
            if (d >= 10) break;
            digits = digits * 10 + d;
            ++c;
        }
        return c - start;
    };
    auto const whole = readDigits();
    if (whole == 0) return false;
    decltype(readDigits()) fraction = 0;
    if (c != end && *c == '.') {
        ++c;
        fraction = readDigits();
        if (fraction == 0) return false;
    }
    if (c != end || whole + fraction > 19 || digits > (std::uint64_t{1} << 53)) return false;
    double const magnitude = static_cast<double>(digits) / Powers[fraction];
    value = negative ? -magnitude : magnitude;
    return true;
}

// 1 to 9 decimal digits: an index below 10^9, and so below 2^31.
inline bool ParsePlainIndex(std::string_view text, std::uint32_t& value) noexcept {
    if (text.empty() || text.size() > 9) return false;
    std::uint32_t v = 0;
    for (char const ch : text) {
        unsigned const d = static_cast<unsigned>(static_cast<unsigned char>(ch)) - unsigned{'0'};
        if (d >= 10) return false;
        v = v * 10 + d;
    }
    value = v;
    return true;
}

}  // namespace Vornix::Triangles::IO::detail
