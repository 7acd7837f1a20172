#pragma once

// Another writer of a shared data directory: a sync engine or another copy
// of the program puts a new file in place by a rename; an editor writes
// into the file itself.

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

namespace testing_support {

enum class OtherWriter
{
    kRename,   // a new file beside it, renamed over it
    kInPlace,  // the file truncated and written
};

inline const char* Name(OtherWriter how)
{
    return how == OtherWriter::kRename ? "ReplacedByRename" : "WrittenInPlace";
}

// Names the writer in test listings, instead of its bytes.
inline void PrintTo(OtherWriter how, std::ostream* out)
{
    *out << Name(how);
}

inline void WriteAsOther(const std::string& path, const std::string& bytes, OtherWriter how)
{
    const std::string target = how == OtherWriter::kRename ? path + ".other-writer" : path;
    {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (how == OtherWriter::kRename)
        std::rename(target.c_str(), path.c_str());
}

}  // namespace testing_support
