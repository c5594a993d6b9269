#pragma once

// An exception must not unwind through expat's C frames. A handler runs its work through
// CallFromParser: the first exception is kept in `failure` and the parser stopped; later
// handlers do nothing. The caller rethrows `failure` once XML_Parse has returned.

#include <expat.h>

#include <exception>
#include <utility>

namespace Vornix::Triangles::IO::detail {

template <class Work>
void CallFromParser(XML_Parser parser, std::exception_ptr& failure, Work&& work) noexcept {
    if (failure) return;
    try {
        std::forward<Work>(work)();
    } catch (...) {
        failure = std::current_exception();
        XML_StopParser(parser, XML_FALSE);
    }
}

}  // namespace Vornix::Triangles::IO::detail
