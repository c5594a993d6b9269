#include "foundations/detail/fan_sums.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Vornix::Rendering::detail {

namespace {

float Component(Vornix::Math::point<float, 3> const& p, int axis) noexcept {
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

// How far the float dot product of two normals of length at most 1 may lie from the exact
// dot product of the same floats (three roundings of at most 2^-24 each, and the sums),
// many times over.
constexpr double DotMargin = 1e-5;

}  // namespace

bool AllWithinAngleOfEach(point<float, 3> const* normals, std::uint32_t count, point<float, 3> const& sum,
                          double cosAngle) noexcept {
    // The cone: unit normals within angle phi of one axis lie within 2 phi of each other, and
    // cos(2 phi) = 2 cos(phi)^2 - 1. Normals whose length is not 1 within float rounding (those
    // of degenerate triangles) leave it to the pairs.
    double const length = std::sqrt(double{sum.x} * sum.x + double{sum.y} * sum.y + double{sum.z} * sum.z);
    if (length > 0.0 && count > 0) {
        double const axis[3] = {sum.x / length, sum.y / length, sum.z / length};
        double lowest = 1.0, farthest = 0.0;  // the least cosine to the axis, the worst length
        for (std::uint32_t j = 0; j < count; ++j) {
            auto const& n = normals[j];
            double const squared = double{n.x} * n.x + double{n.y} * n.y + double{n.z} * n.z;
            farthest = std::max(farthest, std::fabs(squared - 1.0));
            lowest = std::min(lowest, n.x * axis[0] + n.y * axis[1] + n.z * axis[2]);
        }
        if (farthest < 1e-6 && lowest > 0.0 && 2.0 * lowest * lowest - 1.0 - DotMargin > cosAngle) return true;
    }
    // Pair by pair; the float dot product is symmetric, so each pair is tested once.
    for (std::uint32_t j = 0; j < count; ++j) {
        for (std::uint32_t l = 0; l <= j; ++l) {
            if (!WithinAngle(normals[l], normals[j], cosAngle)) return false;
        }
    }
    return true;
}

void NormalCapTree::Build(std::vector<Vornix::Math::point<float, 3>> const& normals) {
    m_nodes.clear();
    m_normals = normals;
    if (m_normals.empty()) return;
    m_nodes.reserve(4 * (m_normals.size() / LeafSize + 1));
    Make(0, static_cast<std::uint32_t>(m_normals.size()), 0);
}

std::uint32_t NormalCapTree::Make(std::uint32_t begin, std::uint32_t end, unsigned depth) {
    auto const self = static_cast<std::uint32_t>(m_nodes.size());
    m_nodes.emplace_back();
    Node node{};
    node.begin = begin;
    node.end = end;
    for (int a = 0; a < 3; ++a) {
        node.low[a] = Component(m_normals[begin], a);
        node.high[a] = node.low[a];
    }
    for (std::uint32_t i = begin; i < end; ++i) {
        auto const& n = m_normals[i];
        for (int a = 0; a < 3; ++a) {
            node.low[a] = std::min(node.low[a], Component(n, a));
            node.high[a] = std::max(node.high[a], Component(n, a));
        }
        node.sum[0] += n.x;
        node.sum[1] += n.y;
        node.sum[2] += n.z;
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
        if (node.high[a] - node.low[a] > node.high[axis] - node.low[axis]) axis = a;
    }
    // Copies of one normal need no splitting: such a node is wholly in or out.
    if (end - begin > LeafSize && depth < 64 && node.high[axis] > node.low[axis]) {
        std::uint32_t const middle = begin + (end - begin) / 2;
        std::nth_element(m_normals.begin() + begin, m_normals.begin() + middle, m_normals.begin() + end,
                         [axis](auto const& a, auto const& b) { return Component(a, axis) < Component(b, axis); });
        node.left = Make(begin, middle, depth + 1);
        node.right = Make(middle, end, depth + 1);
    }
    m_nodes[self] = node;
    return self;
}

Vornix::Math::point<float, 3> NormalCapTree::SumWithin(Vornix::Math::point<float, 3> const& reference,
                                                       double cosAngle) const {
    double sum[3] = {0.0, 0.0, 0.0};
    if (m_nodes.empty()) return {0.0f, 0.0f, 0.0f};
    double const r[3] = {reference.x, reference.y, reference.z};
    std::uint32_t stack[2 * 64 + 2];
    std::uint32_t depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        Node const& node = m_nodes[stack[--depth]];
        // The exact dot products of the box's points with the reference lie in [low, high].
        double low = 0.0, high = 0.0;
        for (int a = 0; a < 3; ++a) {
            double const l = r[a] * node.low[a], h = r[a] * node.high[a];
            low += std::min(l, h);
            high += std::max(l, h);
        }
        if (high + DotMargin <= cosAngle) continue;  // none is within
        if (low - DotMargin > cosAngle) {            // all are
            for (int a = 0; a < 3; ++a) sum[a] += node.sum[a];
            continue;
        }
        if (node.left != 0) {
            stack[depth++] = node.right;
            stack[depth++] = node.left;
            continue;
        }
        if (node.low[0] == node.high[0] && node.low[1] == node.high[1] && node.low[2] == node.high[2]) {
            // Copies of one normal: one dot product decides for all of them.
            if (WithinAngle(m_normals[node.begin], reference, cosAngle)) {
                for (int a = 0; a < 3; ++a) sum[a] += node.sum[a];
            }
            continue;
        }
        for (std::uint32_t i = node.begin; i < node.end; ++i) {
            auto const& n = m_normals[i];
            if (WithinAngle(n, reference, cosAngle)) {
                sum[0] += n.x;
                sum[1] += n.y;
                sum[2] += n.z;
            }
        }
    }
    return {static_cast<float>(sum[0]), static_cast<float>(sum[1]), static_cast<float>(sum[2])};
}

void LargeFan::MakeCone() {
    // The axis: the direction of the sum of the normals; the spread: the largest angle
    // between it and a normal. Zero normals (degenerate triangles) add nothing to any sum and
    // are left out.
    double axis[3] = {0.0, 0.0, 0.0};
    for (auto const& n : m_normals) {
        axis[0] += n.x;
        axis[1] += n.y;
        axis[2] += n.z;
    }
    double const length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    m_spread = 4.0;
    if (!(length > 1e-6)) return;
    for (double& a : axis) a /= length;
    double spread = 0.0;
    for (auto const& n : m_normals) {
        double const l = std::sqrt(double{n.x} * n.x + double{n.y} * n.y + double{n.z} * n.z);
        if (l == 0.0) continue;
        double const c = (n.x * axis[0] + n.y * axis[1] + n.z * axis[2]) / l;
        spread = std::max(spread, std::acos(std::clamp(c, -1.0, 1.0)));
    }
    std::copy(axis, axis + 3, m_axis);
    m_spread = spread;
}

point<float, 3> LargeFan::SumWithin(point<float, 3> const& reference, double cosAngle) const {
    // Every normal n lies within the spread of the axis and the reference within its own
    // angle to it, so their angle is at most the two together. The float products of unit
    // vectors lie within 1e-6 of the true cosine; the margin covers that many times over.
    double const l = std::sqrt(double{reference.x} * reference.x + double{reference.y} * reference.y +
                               double{reference.z} * reference.z);
    if (l > 0.5 && m_spread <= std::numbers::pi) {
        double const c = (reference.x * m_axis[0] + reference.y * m_axis[1] + reference.z * m_axis[2]) / l;
        double const apart = std::acos(std::clamp(c, -1.0, 1.0)) + m_spread;
        if (apart < std::numbers::pi && std::cos(apart) - 1e-5 > cosAngle) return m_sum;
    }
    if (!m_tree.Empty()) return m_tree.SumWithin(reference, cosAngle);
    return SumWithinAngle(
        static_cast<std::uint32_t>(m_normals.size()), [this](std::uint32_t j) { return m_normals[j]; }, reference,
        cosAngle);
}

void SumsWithinAngleOfEach(std::vector<point<float, 3>> const& normals, double cosAngle,
                           std::vector<point<float, 3>>& sums, NormalCapTree& tree) {
    auto const count = static_cast<std::uint32_t>(normals.size());
    if (count > ExactFanLimit) {
        // Each corner: its own normal and the others within the angle, in double.
        tree.Build(normals);
        sums.resize(count);
        for (std::uint32_t j = 0; j < count; ++j) {
            auto const& own = normals[j];
            auto sum = tree.SumWithin(own, cosAngle);
            if (!WithinAngle(own, own, cosAngle)) Add(sum, own);
            sums[j] = sum;
        }
        return;
    }
    sums = normals;
    // Each sum: its own normal, then the others within the angle in fan order. The test is
    // symmetric, so each pair is tested once.
    for (std::uint32_t j = 0; j < count; ++j) {
        for (std::uint32_t l = j + 1; l < count; ++l) {
            if (WithinAngle(normals[j], normals[l], cosAngle)) {
                Add(sums[j], normals[l]);
                Add(sums[l], normals[j]);
            }
        }
    }
}

}  // namespace Vornix::Rendering::detail
