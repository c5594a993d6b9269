#pragma once

// Tokens and numbers of text formats, with the line they are on for error messages.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "detail/errors.h"

namespace Vornix::Triangles::IO::detail {

inline bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

inline bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

class TextCursor {
public:
    TextCursor(std::string_view text, std::string const& origin, std::size_t firstLine = 1)
        : m_text(text), m_origin(&origin), m_line(firstLine) {}

    std::size_t GetLine() const noexcept { return m_line; }
    std::size_t GetOffset() const noexcept { return m_pos; }
    std::size_t GetSize() const noexcept { return m_text.size(); }
    std::string const& GetOrigin() const noexcept { return *m_origin; }
    bool AtEnd() const noexcept { return m_pos >= m_text.size(); }

    // The next token, crossing line ends; empty at the end of the text.
    std::string_view NextToken() noexcept {
        while (m_pos < m_text.size()) {
            char const c = m_text[m_pos];
            if (c == '\n') {
                ++m_line;
                m_lineStart = m_pos + 1;
            } else if (!IsBlank(c)) {
                break;
            }
            ++m_pos;
        }
        return TakeToken();
    }

    // A backslash at the end of a line joins the next line to it (OBJ); off by default.
    void JoinContinuedLines() noexcept { m_continuation = true; }

    // The next token of the current line; empty at the line's end.
    std::string_view NextTokenOnLine() noexcept {
        for (;;) {
            while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
            std::size_t const next = ContinuationEnd(m_pos);
            if (next == m_pos) break;
            m_pos = next;
            ++m_line;
            m_lineStart = m_pos;
        }
        return TakeToken();
    }

    // The rest of the current line without its end and surrounding blanks; stays on the line.
    std::string_view RestOfLine() noexcept {
        while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
        std::size_t const start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] != '\n') ++m_pos;
        std::size_t end = m_pos;
        while (end > start && IsBlank(m_text[end - 1])) --end;
        return m_text.substr(start, end - start);
    }

    // The rest of the current line like RestOfLine, but with lines continued by a backslash
    // joined, one blank between the pieces; stays on the last of them.
    std::string RestOfJoinedLine() {
        std::string joined;
        for (;;) {
            while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
            std::size_t const start = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] != '\n' && ContinuationEnd(m_pos) == m_pos) ++m_pos;
            std::size_t end = m_pos;
            while (end > start && IsBlank(m_text[end - 1])) --end;
            if (!joined.empty() && end > start) joined += ' ';
            joined.append(m_text.substr(start, end - start));
            std::size_t const next = ContinuationEnd(m_pos);
            if (next == m_pos) break;
            m_pos = next;
            ++m_line;
            m_lineStart = m_pos;
        }
        return joined;
    }

    // Moves past the end of the current line.
    void SkipLine() noexcept {
        for (;;) {
            while (m_pos < m_text.size() && m_text[m_pos] != '\n' && ContinuationEnd(m_pos) == m_pos) ++m_pos;
            std::size_t const next = ContinuationEnd(m_pos);
            if (next == m_pos) break;
            m_pos = next;
            ++m_line;
            m_lineStart = m_pos;
        }
        if (m_pos < m_text.size()) {
            ++m_pos;
            ++m_line;
            m_lineStart = m_pos;
        }
    }

    [[noreturn]] void Fail(std::string const& what) const { FailAtLine(*m_origin, m_line, what); }

    // "line N, column C: what", C the column (from 1) where `token`, a part of the current
    // line, starts; an empty token is placed where the cursor stands.
    [[noreturn]] void FailAt(std::string_view token, std::string const& what) const {
        std::size_t at = m_pos;
        if (!token.empty() && token.data() >= m_text.data() && token.data() <= m_text.data() + m_text.size())
            at = static_cast<std::size_t>(token.data() - m_text.data());
        std::size_t const column = at >= m_lineStart ? at - m_lineStart + 1 : 1;
        throw KStlDataError(*m_origin + ": line " + std::to_string(m_line) + ", column " + std::to_string(column) +
                            ": " + what);
    }

    // The token as a number; a message naming `what` and the token's column otherwise.
    double ParseDouble(std::string_view token, char const* what) const {
        double value = 0.0;
        if (!ParseNumber(token, value)) FailAt(token, Expected(what, token));
        return value;
    }
    std::int64_t ParseInteger(std::string_view token, char const* what) const {
        std::int64_t value = 0;
        if (!ParseNumber(token, value)) FailAt(token, Expected(what, token));
        return value;
    }

    template <class T>
    static bool ParseNumber(std::string_view token, T& value) noexcept {
        if (!token.empty() && token.front() == '+') token.remove_prefix(1);
        if (token.empty()) return false;
        auto const [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        return error == std::errc{} && end == token.data() + token.size();
    }

private:
    static std::string Expected(char const* what, std::string_view token) {
        if (token.empty()) return std::string("expected ") + what + " but the line ends";
        return std::string("expected ") + what + ", found \"" + std::string(token.substr(0, 40)) + "\"";
    }
    std::string_view TakeToken() noexcept {
        std::size_t const start = m_pos;
        while (m_pos < m_text.size() && !IsBlank(m_text[m_pos]) && m_text[m_pos] != '\n' &&
               ContinuationEnd(m_pos) == m_pos)
            ++m_pos;
        return m_text.substr(start, m_pos - start);
    }
    // Past "\\\n" or "\\\r\n" at `at` when lines are joined; `at` otherwise.
    std::size_t ContinuationEnd(std::size_t at) const noexcept {
        if (!m_continuation || at >= m_text.size() || m_text[at] != '\\') return at;
        std::size_t next = at + 1;
        if (next < m_text.size() && m_text[next] == '\r') ++next;
        return next < m_text.size() && m_text[next] == '\n' ? next + 1 : at;
    }

    std::string_view m_text;
    std::string const* m_origin;
    std::size_t m_pos = 0;
    std::size_t m_line;
    std::size_t m_lineStart = 0;  // offset of the current line's first character
    bool m_continuation = false;
};

}  // namespace Vornix::Triangles::IO::detail
