#pragma once

// The calls that tools/fs_refusals.cpp makes the file system refuse while
// the environment variable TOVRIMO_REFUSE names them: "rename",
// "rename-drops", "file-sync", "folder-sync", "write-open", "xattr-list",
// "notify". Test binaries that include this link that library.

#include <cstdlib>
#include <string>

extern "C" unsigned long tovrimo_refused_calls(const char* kind);

namespace testing_support {

// While this lives, the calls of the kinds (comma separated) are refused.
class RefusedCalls
{
public:
    explicit RefusedCalls(const std::string& kinds) { ::setenv("TOVRIMO_REFUSE", kinds.c_str(), 1); }
    ~RefusedCalls() { ::unsetenv("TOVRIMO_REFUSE"); }
    RefusedCalls(const RefusedCalls&) = delete;
    RefusedCalls& operator=(const RefusedCalls&) = delete;
};

// How many calls of the kind have been refused in this process so far.
inline unsigned long RefusedSoFar(const char* kind)
{
    return tovrimo_refused_calls(kind);
}

}  // namespace testing_support
