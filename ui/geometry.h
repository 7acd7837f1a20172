#pragma once

#include <algorithm>

namespace ui {

// Geometry values as the window system takes them: widths and heights are
// limited to 0 … kMaxExtent, lefts and tops to -kMaxExtent … kMaxExtent.
inline constexpr int kMaxExtent = 32627;

constexpr int ClampPosition(int value)
{
    return std::clamp(value, -kMaxExtent, kMaxExtent);
}

constexpr int ClampExtent(int value)
{
    return std::clamp(value, 0, kMaxExtent);
}

}  // namespace ui
