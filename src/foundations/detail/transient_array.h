#pragma once

// A list of trivially copyable records with a capacity fixed when it is made, in transient
// memory (vornix/rendering/transient_memory.h): for large lists that one call fills and
// frees, where a growing vector would copy on every doubling and fault in fresh pages each
// time. Pages beyond what is written are never touched.

#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "vornix/rendering/transient_memory.h"

namespace Vornix::Rendering::detail {

template <class T>
class TransientArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    TransientArray() noexcept = default;
    // Room for `capacity` records; std::bad_alloc when it cannot be had.
    explicit TransientArray(std::size_t capacity) : m_capacity(capacity) {
        if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        m_data = static_cast<T*>(ReserveTransientMemory(capacity * sizeof(T)));
    }
    TransientArray(TransientArray&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)),
          m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)) {}
    TransientArray& operator=(TransientArray&& other) noexcept {
        if (this != &other) {
            Release();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
        }
        return *this;
    }
    TransientArray(TransientArray const&) = delete;
    TransientArray& operator=(TransientArray const&) = delete;
    ~TransientArray() { Release(); }

    // Appends; the caller keeps within the capacity.
    void PushBack(T const& value) noexcept { m_data[m_size++] = value; }
    // Sets the size to `count` (at most the capacity), every record `value`.
    void Assign(std::size_t count, T const& value) noexcept {
        for (std::size_t i = 0; i < count; ++i) m_data[i] = value;
        m_size = count;
    }

    T* Data() noexcept { return m_data; }
    T const* Data() const noexcept { return m_data; }
    std::size_t Size() const noexcept { return m_size; }
    std::size_t Capacity() const noexcept { return m_capacity; }
    T& operator[](std::size_t i) noexcept { return m_data[i]; }
    T const& operator[](std::size_t i) const noexcept { return m_data[i]; }

private:
    void Release() noexcept {
        ReleaseTransientMemory(m_data, m_capacity * sizeof(T));
        m_data = nullptr;
        m_size = m_capacity = 0;
    }

    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace Vornix::Rendering::detail
