/*
 * Defines the process-wide internal-unit scale and its checked setter, the out-of-line destructors
 * of the progress and data-mask interfaces, and the data-mask registry. A mask and its registry
 * link both ways: the mask's m_registeredWith names the registry, and the registry's m_masks lists
 * the mask. Whichever is destroyed first clears the other's side.
 */
#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

#include "vornix/common/data_mask.h"
#include "vornix/common/internal_units.h"
#include "vornix/common/progress.h"

namespace Vornix::Common {

std::atomic<double> KInternalUnits::s_unitsPerMillimetre{KInternalUnits::Default};

void KInternalUnits::Set(double unitsPerMillimetre) {
    // The negated test also rejects NaN; a rejected scale leaves the stored one unchanged.
    if (!std::isfinite(unitsPerMillimetre) || unitsPerMillimetre <= 0.0) {
        throw std::invalid_argument("KInternalUnits::Set: the scale must be finite and positive, got " +
                                    std::to_string(unitsPerMillimetre));
    }
    s_unitsPerMillimetre.store(unitsPerMillimetre, std::memory_order_relaxed);
}

IProgressDelegate::~IProgressDelegate() = default;

IDataMask::~IDataMask() {
    if (m_registeredWith != nullptr) m_registeredWith->UnregisterMask(*this);
}

IDataMaskOwner::~IDataMaskOwner() = default;

KDataMaskRegistry::~KDataMaskRegistry() {
    for (IDataMask* mask : m_masks) mask->m_registeredWith = nullptr;
}

void KDataMaskRegistry::RegisterMask(IDataMask& mask) {
    std::lock_guard const lock(m_mutex);
    // Registering with the same registry again does nothing.
    if (mask.m_registeredWith == this) return;
    if (mask.m_registeredWith != nullptr) {
        throw std::logic_error("KDataMaskRegistry::RegisterMask: the mask is registered with another owner");
    }
    // The mask is sized to the registry's element count before it is listed.
    mask.Resize(GetNumberOfElements());
    m_masks.push_back(&mask);
    mask.m_registeredWith = this;
}

void KDataMaskRegistry::UnregisterMask(IDataMask& mask) noexcept {
    std::lock_guard const lock(m_mutex);
    auto it = std::find(m_masks.begin(), m_masks.end(), &mask);
    // A mask not in the list is left as it is.
    if (it == m_masks.end()) return;
    m_masks.erase(it);
    mask.m_registeredWith = nullptr;
}

}  // namespace Vornix::Common
