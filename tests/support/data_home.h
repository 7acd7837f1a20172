#pragma once

// The data directory of a storage test: XDG_DATA_HOME names the test's own
// folder for as long as this lives, and the settings path and the data path
// are computed from it, as the program's start computes them (which makes
// DATA in the folder). Afterwards the paths are forgotten and XDG_DATA_HOME
// is as it was.

#include <cstdlib>
#include <optional>
#include <string>

#include "storage/paths.h"

namespace testing_support {

class DataHome
{
public:
    explicit DataHome(const std::string& home)
    {
        if (const char* previous = std::getenv("XDG_DATA_HOME"))
            m_previous = previous;
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        storage::InitPaths();
    }
    ~DataHome()
    {
        storage::ReleasePaths();
        if (m_previous)
            ::setenv("XDG_DATA_HOME", m_previous->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

private:
    std::optional<std::string> m_previous;
};

}  // namespace testing_support
