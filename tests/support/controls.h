#pragma once

// What the widget tests ask of the controls beyond what the program does.

#include <memory>
#include <string>
#include <vector>

#include "support/rows.h"
#include "ui/foldertabs.h"

namespace testing_support {

// Appends rows of the test's own to the entry list or to its model, as one
// change, the way a folder read from its file comes in: as views into bytes
// that the list keeps alive.
template <typename List>
void AppendRows(List& list, std::vector<std::string> rows)
{
    auto bytes = std::make_shared<const std::vector<std::string>>(std::move(rows));
    list.AppendRows(bytes, Views(*bytes));
}

// The first header shown at the left end of the row: those before it are
// scrolled out. -1 when none is shown.
inline int FirstShownTab(const ui::FolderTabs& tabs)
{
    for (int i = 0; i < tabs.TabCount(); ++i) {
        if (!tabs.HeaderRect(i).isEmpty())
            return i;
    }
    return -1;
}

}  // namespace testing_support
