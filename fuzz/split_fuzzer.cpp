// The split of a folder file against plain character stepping, on any bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "storage/entries.h"
#include "support/reference_split.h"
#include "support/rows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> entries = storage::SplitEntryViews(text);
    FUZZ_CHECK(testing_support::Strings(entries) == testing_support::ReferenceSplit(text));

    // Saving what was read and reading it again loses nothing more: the
    // entries of a file come back from their own saved form.
    const std::string saved = storage::JoinEntries(entries);
    FUZZ_CHECK(testing_support::Strings(storage::SplitEntryViews(saved)) == testing_support::ReferenceSplit(saved));
    return 0;
}
