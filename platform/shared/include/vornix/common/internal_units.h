#pragma once

#include <atomic>

#include "vornix/common/export.h"

namespace Vornix::Common {

// The process-wide scale of mesh coordinates: how many internal units make one millimetre.
// A length in millimetres is a length in internal units divided by Get().
class VORNIX_COMMON_API KInternalUnits {
public:
    // The scale a process starts with.
    static constexpr double Default = 10000.0;

    // The scale now; safe to call from any thread.
    static double Get() noexcept { return s_unitsPerMillimetre.load(std::memory_order_relaxed); }

    // Throws std::invalid_argument unless unitsPerMillimetre is finite and positive.
    static void Set(double unitsPerMillimetre);

private:
    static std::atomic<double> s_unitsPerMillimetre;
};

// Sets the scale for the lifetime of a scope and restores the previous one after.
class KInternalUnitsScope {
public:
    // Throws as KInternalUnits::Set, and then changes nothing.
    explicit KInternalUnitsScope(double unitsPerMillimetre) : m_previous(KInternalUnits::Get()) {
        KInternalUnits::Set(unitsPerMillimetre);
    }
    ~KInternalUnitsScope() { KInternalUnits::Set(m_previous); }
    KInternalUnitsScope(KInternalUnitsScope const&) = delete;
    KInternalUnitsScope& operator=(KInternalUnitsScope const&) = delete;

private:
    double m_previous;
};

}  // namespace Vornix::Common
