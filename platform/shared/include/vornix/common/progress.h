#pragma once

#include <memory>

#include "vornix/common/export.h"

namespace Vornix::Common {

// Receives the progress of a long operation. Calls come from the thread doing the work.
class VORNIX_COMMON_API IProgressDelegate {
public:
    virtual ~IProgressDelegate();
    // fraction runs from 0 to 1; what names the step in a few words.
    virtual void Report(double fraction, char const* what) = 0;
};

// Reports to a delegate that may be empty.
inline void ReportProgress(std::shared_ptr<IProgressDelegate> const& delegate, double fraction, char const* what) {
    if (delegate) delegate->Report(fraction, what);
}

}  // namespace Vornix::Common
