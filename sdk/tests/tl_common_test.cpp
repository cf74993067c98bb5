// The shared error helper and the file helpers: messages and kinds by code, saves that leave the target
// alone on failure, streaming temporary files, bounded reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <functional>
#include <sstream>

#include "common/errors.h"
#include "common/file_io.h"

namespace {

using pelkora_sdk::GenTLCode;

// A missing file reads as an empty string, so a failed first save would show as a mismatch, not as
// a crash.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// This returns the exception kind and description, or "" when fn returns normally. Exceptions
// outside the GenICam hierarchy are not caught.
std::string kind_and_text(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const GenICam::GenericException& e) {
        return std::string(e.GetExceptionType()) + ": " + e.GetDescription();
    }
    return "";
}

TEST(TLCommon, TLCodePicksTheKind) {
    const std::pair<GenTLCode, std::string> cases[] = {
        {GenTLCode::NotInitialized, "LogicalErrorException: I::Op: what [ErrNotInitialized -1002]"},
        {GenTLCode::ResourceInUse, "RuntimeException: I::Op: what [ErrResourceInUse -1004]"},
        {GenTLCode::AccessDenied, "AccessException: I::Op: what [ErrAccessDenied -1005]"},
        {GenTLCode::InvalidHandle, "LogicalErrorException: I::Op: what [ErrInvalidHandle -1006]"},
        {GenTLCode::InvalidParameter, "InvalidArgumentException: I::Op: what [ErrInvalidParameter -1009]"},
        {GenTLCode::IO, "RuntimeException: I::Op: what [ErrIO -1010]"},
        {GenTLCode::Timeout, "TimeoutException: I::Op: what [ErrTimeout -1011]"},
        {GenTLCode::Abort, "RuntimeException: I::Op: what [ErrAbort -1012]"},
        {GenTLCode::NotAvailable, "RuntimeException: I::Op: what [ErrNotAvailable -1014]"},
        {GenTLCode::InvalidIndex, "OutOfRangeException: I::Op: what [ErrInvalidIndex -1017]"},
        {GenTLCode::ResourceExhausted, "RuntimeException: I::Op: what [ErrResourceExhausted -1020]"},
        {GenTLCode::None, "RuntimeException: I::Op: what"},
    };
    // Each code picks the exception kind. GenTLCode::None adds no bracketed name and number.
    for (const auto& [code, text] : cases)
        EXPECT_EQ(kind_and_text([&] { pelkora_sdk::fail("I::Op", "what", code); }), text);
    // check_range is inclusive at both ends, while check_index is half-open. The index ~0 prints
    // as 18446744073709551615.
    EXPECT_EQ(kind_and_text([] { pelkora_sdk::check_range("I::Op", -1, 0, 3); }),
              "InvalidArgumentException: I::Op: -1 out of range [0, 3] [ErrInvalidParameter -1009]");
    EXPECT_EQ(kind_and_text([] { pelkora_sdk::check_index("I::Op", ~uint64_t{0}, 2); }),
              "OutOfRangeException: I::Op: index 18446744073709551615 out of range [0, 2) [ErrInvalidIndex -1017]");
}

TEST(TLCommon, TLFailedSaveLeavesTheTargetAlone) {
    const std::string path = ::testing::TempDir() + "tl_common_save.bin";
    pelkora_sdk::save_bytes("I::Save", path, "first", 5);
    EXPECT_EQ(slurp(path), "first");
    // The next file write fails with the injected errno, and the strerror text of that errno
    // appears in the message.
    pelkora_sdk::fail_next_file_write(ENOSPC);
    const std::string err = kind_and_text([&] { pelkora_sdk::save_bytes("I::Save", path, "second", 6); });
    EXPECT_EQ(err,
              "RuntimeException: I::Save: cannot write '" + path + "': " + std::strerror(ENOSPC) + " [ErrIO -1010]");
    // After the failed write, the earlier contents remain.
    EXPECT_EQ(slurp(path), "first");
    // A writer that throws leaves no temporary file and no change either.
    EXPECT_THROW(pelkora_sdk::save_file("I::Save", path, [](std::FILE*) { throw GenICam::RuntimeException("no"); }),
                 GenICam::RuntimeException);
    EXPECT_EQ(slurp(path), "first");
    // A path in a directory that does not exist fails. Only non-empty is checked.
    EXPECT_FALSE(kind_and_text([] { pelkora_sdk::save_bytes("I::Save", "/nonexistent-dir/x.bin", "x", 1); }).empty());
    // A name holding a NUL is refused, and the message shows the whole name.
    EXPECT_EQ(
        kind_and_text([] { pelkora_sdk::save_bytes("I::Save", std::string("a\0b", 3), "x", 1); }),
        std::string("RuntimeException: I::Save: cannot write 'a\\0b': ") + std::strerror(EINVAL) + " [ErrIO -1010]");
    std::remove(path.c_str());
}

TEST(TLCommon, TLTempFileCommitsOrDiscards) {
    const std::string path = ::testing::TempDir() + "tl_common_stream.bin";
    {
        pelkora_sdk::TempFile f("I::Write", path, GenTLCode::None);
        f.Write("abcdef", 6);
        // WriteAt overwrites bytes 2 and 3 without growing the file, so the size stays 6.
        f.WriteAt(2, "XY", 2);
        EXPECT_EQ(f.Size(), 6u);
        f.Commit();
    }
    EXPECT_EQ(slurp(path), "abXYef");
    {
        pelkora_sdk::TempFile f("I::Write", path, GenTLCode::None);
        f.Write("zzz", 3);
        pelkora_sdk::fail_next_file_write(EIO);
        // With GenTLCode::None, the message has no bracketed code suffix.
        EXPECT_EQ(kind_and_text([&] { f.Write("q", 1); }),
                  "RuntimeException: I::Write: cannot write '" + path + "': " + std::strerror(EIO));
    }  // discarded by its destructor
    EXPECT_EQ(slurp(path), "abXYef");
    // read_file is given a limit of 6 for a 6-byte file and succeeds. A limit of 5 is refused
    // without a partial read.
    EXPECT_EQ(pelkora_sdk::read_file("I::Read", path, 6), "abXYef");
    EXPECT_FALSE(kind_and_text([&] { pelkora_sdk::read_file("I::Read", path, 5); }).empty());  // refused before reading
    // Neither a FIFO (would block for ever) nor a device (never ends) is read.
    const std::string fifo = ::testing::TempDir() + "tl_common_fifo";
    std::remove(fifo.c_str());
    // The FIFO must be refused with EINVAL rather than opened.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(kind_and_text([&] { pelkora_sdk::read_file("I::Read", fifo, 100, GenTLCode::None); }),
              "RuntimeException: I::Read: cannot read '" + fifo + "': " + std::strerror(EINVAL));
    std::remove(fifo.c_str());
    // /dev/zero never reaches end of file, so it must be refused rather than read up to the limit.
    EXPECT_FALSE(kind_and_text([&] { pelkora_sdk::read_file("I::Read", "/dev/zero", 100); }).empty());
    std::remove(path.c_str());
}

}  // namespace
