#include "ui/layout.h"

#include <algorithm>
#include <limits>

#include "ui/geometry.h"

namespace ui {

namespace {

// Truncates toward zero a value computed in double precision. Out of the
// range of int it gives the nearest end; every value is clamped further.
int Trunc(double value)
{
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

// A left or top, and a width or height, as a control applies them.
int Position(double value)
{
    return ClampPosition(Trunc(value));
}

int Extent(double value)
{
    return ClampExtent(Trunc(value));
}

}  // namespace

ControlGeometry DesignGeometry()
{
    ControlGeometry design;
    design[Control::EntryList] = {16, 40, 808, 560};
    design[Control::PromotionLabel] = {848, 8, 176, 24};
    design[Control::ModifyButton] = {920, 32, 72, 32};
    design[Control::ContentBox] = {840, 72, 184, 416};
    design[Control::AddButton] = {840, 32, 72, 32};
    design[Control::FolderTabs] = {8, 8, 824, 600};
    return design;
}

// The fifteen values in order; each step reads what earlier steps left, as
// it was applied. Integer operands are converted to double, every
// intermediate result is a double, and only the final value is truncated:
// 600 x 0.98 gives exactly 588.0 in double, so a 600-wide folder tabs give
// a 588-wide entry list.
ControlGeometry ProportionalLayout(int width, int height)
{
    ControlGeometry layout = DesignGeometry();
    QRect& tabs = layout[Control::FolderTabs];
    QRect& list = layout[Control::EntryList];
    QRect& box = layout[Control::ContentBox];
    QRect& add = layout[Control::AddButton];
    QRect& modify = layout[Control::ModifyButton];
    QRect& label = layout[Control::PromotionLabel];
    const double w = width;
    const double h = height;

    // The folder tabs fill the left three quarters, with a small margin.
    tabs.moveTop(Position(h * 0.01));
    tabs.moveLeft(Position(w * 0.01));
    tabs.setHeight(Extent(h * 0.93));
    tabs.setWidth(Extent(w * 0.75));
    // The entry list lies over their page area.
    list.setHeight(Extent(double(tabs.height()) - 50));
    list.setWidth(Extent(double(tabs.width()) * 0.98));
    // The column on the right: the content box, the two buttons above it
    // and the promotion label at the top.
    box.moveLeft(Position(double(tabs.left()) + double(tabs.width()) + 10));
    box.setWidth(Extent(w - double(box.left()) - 25));
    box.setHeight(Extent(h - double(box.top()) - 40));
    add.moveLeft(box.left());
    add.setWidth(Extent((w - double(add.left())) / 4));
    modify.moveLeft(Position(double(add.left()) + double(add.width()) + 10));
    modify.setWidth(add.width());
    modify.moveTop(add.top());
    label.moveLeft(add.left());
    return layout;
}

}  // namespace ui
