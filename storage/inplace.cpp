#include "storage/inplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include "storage/datalock.h"
#include "storage/descriptor.h"
#include "storage/files.h"
#include "storage/writeall.h"

namespace storage {

namespace {

// Copies from's bytes, from its start, to the start of to: all of them when
// limit is -1, else the first limit. Gives 0 or the error, and in copied how
// many bytes went over.
int CopyBytes(int from, int to, std::int64_t limit, std::uint64_t& copied)
{
    copied = 0;
    off_t in = 0, out = 0;
    bool kernelCopy = true;
    std::unique_ptr<char[]> buffer;
    constexpr std::size_t kChunk = 1 << 20;
    for (;;) {
        std::size_t want = kChunk;
        if (limit >= 0)
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, static_cast<std::uint64_t>(limit) - copied));
        if (want == 0)
            return 0;
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(from, &in, to, &out, want, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                          errno == EBADF)) {
                kernelCopy = false;
                continue;
            }
        } else {
            if (!buffer)
                buffer.reset(new (std::nothrow) char[kChunk]);
            if (!buffer)
                return ENOMEM;
            n = ::pread(from, buffer.get(), want, in);
            if (n > 0) {
                if (!WriteAllAt(to, std::string_view(buffer.get(), static_cast<std::size_t>(n)), out))
                    return errno;
                in += n;
                out += n;
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return limit >= 0 && copied < static_cast<std::uint64_t>(limit) ? EIO : 0;
        copied += static_cast<std::uint64_t>(n);
    }
}

// A kept copy is the old content followed by this mark and the content's
// length (8 bytes, least significant first). Only a copy that ends so is
// whole; one without is a copy that a crash cut short, before the file it
// was made for was touched.
constexpr std::string_view kKeptCopyMark = "\ntovrimo:whole\n";
constexpr std::size_t kKeptCopyEnd = kKeptCopyMark.size() + 8;

std::string KeptCopyEnd(std::uint64_t length)
{
    std::string end(kKeptCopyMark);
    for (int i = 0; i < 8; ++i)
        end += static_cast<char>((length >> (8 * i)) & 0xFF);
    return end;
}

}  // namespace

std::optional<std::uint64_t> WholeCopyLength(int fd, std::uint64_t fileSize)
{
    if (fileSize < kKeptCopyEnd)
        return std::nullopt;
    char end[kKeptCopyEnd];
    std::size_t got = 0;
    while (got < kKeptCopyEnd) {
        const ssize_t n = ::pread(fd, end + got, kKeptCopyEnd - got, static_cast<off_t>(fileSize - kKeptCopyEnd + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    const std::uint64_t length = fileSize - kKeptCopyEnd;
    if (std::string_view(end, kKeptCopyEnd) != KeptCopyEnd(length))
        return std::nullopt;
    return length;
}

int PutBack(int copy, std::uint64_t length, int file)
{
    std::uint64_t copied = 0;
    if (const int error = CopyBytes(copy, file, static_cast<std::int64_t>(length), copied); error != 0)
        return error;
    if (::ftruncate(file, static_cast<off_t>(length)) != 0)
        return errno;
    return SyncData(file);
}

int WriteInPlace(const Resolved& where, int file, std::span<const std::string_view> pieces)
{
    std::string copyName;
    FileDescriptor copy;
    if (const int error = CreateKeptCopyFile(where.start.get(), where.startName, O_RDWR, 0600, copyName, copy);
        error != 0)
        return error;
    // Closed before it is removed: an SMB server removes no open file.
    auto dropCopy = [&] {
        copy.reset();
        RemoveWhenFree(where.start.get(), copyName.c_str());
    };

    // The copy is whole, and on disk, before the file is touched.
    std::uint64_t length = 0;
    int error = CopyBytes(file, copy.get(), -1, length);
    if (error == 0)
        error = SyncData(copy.get());
    if (error == 0 && !WriteAllAt(copy.get(), KeptCopyEnd(length), static_cast<off_t>(length)))
        error = errno;
    if (error == 0)
        error = SyncData(copy.get());
    if (error == 0)
        error = SyncFolder(where.start.get());
    if (error == 0 && !DataLockStillHeld())
        error = kLockTakenOver;
    if (error != 0) {
        dropCopy();
        return error;
    }

    std::uint64_t total = 0;
    for (const std::string_view piece : pieces)
        total += piece.size();
    if (::lseek(file, 0, SEEK_SET) != 0 || !WriteAll(file, pieces) || ::ftruncate(file, static_cast<off_t>(total)) != 0)
        error = errno;
    if (error == 0)
        error = SyncData(file);
    if (error != 0) {
        // The old content goes back at once; failing that, the next start
        // puts it back.
        if (PutBack(copy.get(), length, file) == 0)
            dropCopy();
        return error;
    }

    // Emptied first, so that nothing puts it back over the new content
    // should its removal fail (an empty copy is one a crash cut short, which
    // only goes); closed before it is removed, as an SMB server removes no
    // open file.
    const bool emptied = ::ftruncate(copy.get(), 0) == 0;
    copy.reset();
    if ((error = RemoveWhenFree(where.start.get(), copyName.c_str())) != 0 && !emptied)
        return error;
    return SyncFolder(where.start.get());
}

}  // namespace storage
