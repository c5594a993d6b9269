#pragma once

// Data masks: per-element records kept beside a container of elements (the triangles of a
// mesh). The container is the mask owner; it sizes each mask when the mask is registered
// and calls the mask's slots whenever elements are added, removed, moved or swapped, so
// that a record always belongs to the same element.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "vornix/common/export.h"

namespace Vornix::Common {

// Base of every element that masks can describe: its dense index in all masks of its owner.
class KDataMaskIndex {
public:
    // Its index in every mask of its owner, below the owner's GetNumberOfElements().
    std::uint32_t GetMaskIndex() const noexcept { return m_maskIndex; }

protected:
    // Index 0 or `index`; the owner sets it and keeps it equal to the element's position.
    KDataMaskIndex() noexcept = default;
    explicit KDataMaskIndex(std::uint32_t index) noexcept : m_maskIndex(index) {}

    std::uint32_t m_maskIndex = 0;  // the index GetMaskIndex() returns
};

class IDataMaskOwner;

// What an owner calls on a registered mask. The slot order is fixed.
class VORNIX_COMMON_API IDataMask {
public:
    // Removes the mask from its owner if it is still registered.
    virtual ~IDataMask();
    // Copies the record of element `from` to element `to`.
    virtual void CopyInfo(KDataMaskIndex const& from, KDataMaskIndex const& to) = 0;
    virtual void CopyInfo(std::size_t from, std::size_t to) = 0;
    // Exchanges the records of elements `a` and `b`.
    virtual void SwapInfo(KDataMaskIndex const& a, KDataMaskIndex const& b) = 0;
    virtual void SwapInfo(std::size_t a, std::size_t b) = 0;
    // Grows (new records take the default) or shrinks to `count` records.
    virtual void Resize(std::size_t count) = 0;
    // Sets the record of element `index` to the default.
    virtual void SetDefault(std::size_t index) = 0;
    // Copies storage, count and default record of another mask of the same type;
    // throws std::invalid_argument for a mask of another type.
    virtual void CopyFrom(IDataMask const& other) = 0;

    // The owner this mask is registered with, or null.
    IDataMaskOwner* GetRegisteredOwner() const noexcept { return m_registeredWith; }

protected:
    IDataMask() noexcept = default;
    IDataMask(IDataMask const&) = delete;
    IDataMask& operator=(IDataMask const&) = delete;

private:
    friend class KDataMaskRegistry;
    IDataMaskOwner* m_registeredWith = nullptr;
};

// A container of elements that keeps masks in step with its elements.
class VORNIX_COMMON_API IDataMaskOwner {
public:
    virtual ~IDataMaskOwner();
    // The number of elements, and so of records in every registered mask.
    virtual std::size_t GetNumberOfElements() const = 0;
    // Sizes the mask to GetNumberOfElements() and keeps it in step from now on.
    // A mask is registered with one owner at most.
    virtual void RegisterMask(IDataMask& mask) = 0;
    // Forgets the mask; does nothing for a mask that is not registered here.
    virtual void UnregisterMask(IDataMask& mask) noexcept = 0;
};

// An owner's bookkeeping of its masks. When the registry dies first, its masks are
// detached and live on unregistered. Concurrent readers of the owner may register and
// unregister masks of their own at once; changes of the owner's elements (which walk the
// masks) are not safe beside them.
class VORNIX_COMMON_API KDataMaskRegistry : public IDataMaskOwner {
public:
    KDataMaskRegistry() = default;
    KDataMaskRegistry(KDataMaskRegistry const&) = delete;
    KDataMaskRegistry& operator=(KDataMaskRegistry const&) = delete;
    ~KDataMaskRegistry() override;

    void RegisterMask(IDataMask& mask) override;
    void UnregisterMask(IDataMask& mask) noexcept override;

    // The number of masks registered now.
    std::size_t GetNumberOfMasks() const noexcept { return m_masks.size(); }

    // Calls f(mask) for every registered mask, in registration order.
    template <class F>
    void ForEachMask(F&& f) const {
        for (IDataMask* mask : m_masks) f(*mask);
    }

private:
    std::mutex m_mutex;  // guards m_masks against readers registering at once
    std::vector<IDataMask*> m_masks;
};

// A mask over elements of type T, constructed on the owner it will be registered with.
template <class T>
class KDataMaskBase : public IDataMask {
public:
    // A mask meant for `owner`, not registered yet; `owner` must outlive it.
    explicit KDataMaskBase(IDataMaskOwner& owner) noexcept : m_owner(&owner) {}

    // The owner given at construction, registered or not.
    IDataMaskOwner& GetOwner() const noexcept { return *m_owner; }
    // Registers with the owner given at construction, which sizes the mask.
    void Register() { m_owner->RegisterMask(*this); }

private:
    IDataMaskOwner* m_owner;
};

// Whether records of type V lie in blocks: a record type that names
// `static constexpr std::size_t DataMaskBlockRecords` (a power of two) has its records in
// blocks of that many, so that a mask of tens of millions of elements needs no single huge
// allocation and growing it copies nothing; any other type has them in one vector.
template <class V>
concept BlockedMaskRecord = requires {
    { V::DataMaskBlockRecords } -> std::convertible_to<std::size_t>;
}
&&(V::DataMaskBlockRecords > 0) && ((V::DataMaskBlockRecords & (V::DataMaskBlockRecords - 1)) == 0);

// A mask holding one record of type V per element of type T: in a plain vector, or in blocks
// for a record type that asks for them (BlockedMaskRecord): record i then lies in block
// i / DataMaskBlockRecords at place i % DataMaskBlockRecords.
template <class T, class V>
class KDataMask : public KDataMaskBase<T> {
public:
    // A mask for `owner` with no records until Register() sizes it; new records take
    // `defaultValue`.
    explicit KDataMask(IDataMaskOwner& owner, V defaultValue = V{})
        : KDataMaskBase<T>(owner), m_default(std::move(defaultValue)) {}

    // Each member below has a comment of its own, so that the reference shows it in the masks
    // derived from an instance of this template too.

    // The record of an element or index, unchecked (index below GetSize()): masks are read once
    // per element in the walks.
    V const& GetInfo(T const& element) const { return At(element.GetMaskIndex()); }
    // The record of element `index`, unchecked.
    V const& GetInfo(std::size_t index) const { return At(index); }
    // Sets the record of an element, unchecked.
    void SetInfo(T const& element, V value) { At(element.GetMaskIndex()) = std::move(value); }
    // Sets the record of element `index`, unchecked.
    void SetInfo(std::size_t index, V value) { At(index) = std::move(value); }
    // The record of element `index` to write in place, unchecked: threads may write distinct
    // parts of one record at once.
    V& GetInfoToWrite(std::size_t index) { return At(index); }

    // The number of records (the owner's element count once registered).
    std::size_t GetSize() const noexcept { return m_count; }
    // The number of records the mask has room for without allocating.
    std::size_t GetCapacity() const noexcept {
        if constexpr (Blocked) {
            return m_blocks.size() * BlockRecords;
        } else {
            return m_records.capacity();
        }
    }
    // The record new elements get.
    V const& GetDefault() const noexcept { return m_default; }

    // The owner's slots (IDataMask), on indices below GetSize(), unchecked.
    void CopyInfo(KDataMaskIndex const& from, KDataMaskIndex const& to) override {
        CopyInfo(std::size_t{from.GetMaskIndex()}, std::size_t{to.GetMaskIndex()});
    }
    // Copies the record of element `from` to element `to`.
    void CopyInfo(std::size_t from, std::size_t to) override { At(to) = At(from); }
    // Exchanges the records of two elements.
    void SwapInfo(KDataMaskIndex const& a, KDataMaskIndex const& b) override {
        SwapInfo(std::size_t{a.GetMaskIndex()}, std::size_t{b.GetMaskIndex()});
    }
    // Exchanges the records of elements `a` and `b`.
    void SwapInfo(std::size_t a, std::size_t b) override {
        using std::swap;
        swap(At(a), At(b));
    }
    // Grows (new records take the default) or shrinks to `count` records; blocks beyond the
    // last record are freed.
    void Resize(std::size_t count) override {
        if constexpr (Blocked) {
            std::size_t const blocks = (count + BlockRecords - 1) / BlockRecords;
            if (blocks < m_blocks.size()) m_blocks.resize(blocks);
            while (m_blocks.size() < blocks) m_blocks.push_back(std::make_unique<Block>());
            for (std::size_t i = m_count; i < count; ++i) At(i) = m_default;
        } else {
            m_records.resize(count, m_default);
        }
        m_count = count;
    }
    // Sets the record of element `index` to the default.
    void SetDefault(std::size_t index) override { At(index) = m_default; }
    // Copies records and default of another KDataMask<T, V>; throws std::invalid_argument
    // for a mask of another type.
    void CopyFrom(IDataMask const& other) override {
        auto const* same = dynamic_cast<KDataMask const*>(&other);
        if (same == nullptr) throw std::invalid_argument("KDataMask::CopyFrom: the other mask is of another type");
        if constexpr (Blocked) {
            std::vector<std::unique_ptr<Block>> blocks;
            blocks.reserve(same->m_blocks.size());
            for (auto const& block : same->m_blocks) blocks.push_back(std::make_unique<Block>(*block));
            m_blocks = std::move(blocks);
        } else {
            m_records = same->m_records;
        }
        m_count = same->m_count;
        m_default = same->m_default;
    }

private:
    static constexpr bool Blocked = BlockedMaskRecord<V>;
    static constexpr std::size_t BlockRecords = [] {
        if constexpr (BlockedMaskRecord<V>) {
            return std::size_t{V::DataMaskBlockRecords};
        } else {
            return std::size_t{1};
        }
    }();
    using Block = std::array<V, BlockRecords>;

    V& At(std::size_t i) noexcept {
        if constexpr (Blocked) {
            return (*m_blocks[i / BlockRecords])[i % BlockRecords];
        } else {
            return m_records[i];
        }
    }
    V const& At(std::size_t i) const noexcept {
        if constexpr (Blocked) {
            return (*m_blocks[i / BlockRecords])[i % BlockRecords];
        } else {
            return m_records[i];
        }
    }

    std::vector<V> m_records;                      // vector storage
    std::vector<std::unique_ptr<Block>> m_blocks;  // block storage
    std::size_t m_count = 0;
    V m_default;
};

}  // namespace Vornix::Common
