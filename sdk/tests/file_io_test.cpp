// Saves as the file system sees them: symbolic links followed to the file they name, targets that are not
// regular files refused untouched, the mode a new file gets, a recording's target fixed when it opens, and
// a finish that fails keeping what was written.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>

#include "common/file_io.h"
#include "fork_util.h"
#include "removal_trap.h"

namespace {

namespace fs = std::filesystem;
using pelkora_sdk::GenTLCode;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string failure(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const GenICam::GenericException& e) {
        return e.GetDescription();
    }
    return "";
}

struct Folder {
    fs::path dir = fs::path(::testing::TempDir()) / ("file_io_" + std::to_string(::getpid()));
    Folder() {
        fs::remove_all(dir);
        fs::create_directories(dir / "real");
    }
    ~Folder() { fs::remove_all(dir); }
    size_t entries(const fs::path& in) const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(in), {}));
    }
};

// Why: a save renamed its temporary file over the link itself, so the link became a file and the file it
// named kept the old content.
TEST(FileIO, ASaveFollowsSymbolicLinksToTheFileTheyName) {
    Folder f;
    std::ofstream(f.dir / "real" / "t.bin") << "old";
    fs::create_symlink("real/t.bin", f.dir / "near");        // relative to the link's folder
    fs::create_symlink(f.dir / "near", f.dir / "far");       // a chain
    fs::create_symlink("real/new.bin", f.dir / "dangling");  // names a file still to be made
    pelkora_sdk::save_bytes("I::Save", (f.dir / "far").string(), "new", 3);
    pelkora_sdk::save_bytes("I::Save", (f.dir / "dangling").string(), "made", 4);
    EXPECT_TRUE(fs::is_symlink(f.dir / "far") && fs::is_symlink(f.dir / "near") && fs::is_symlink(f.dir / "dangling"));
    EXPECT_EQ(slurp(f.dir / "real" / "t.bin"), "new");
    EXPECT_EQ(slurp(f.dir / "real" / "new.bin"), "made");
    EXPECT_EQ(f.entries(f.dir / "real"), 2u);  // the temporary files went to the target's own folder and are gone
    fs::create_symlink("loop", f.dir / "loop");
    EXPECT_EQ(failure([&] { pelkora_sdk::save_bytes("I::Save", (f.dir / "loop").string(), "x", 1); }),
              "I::Save: cannot write '" + (f.dir / "loop").string() + "': " + std::strerror(ELOOP) + " [ErrIO -1010]");
}

// Why: a link another user planted in a shared sticky folder (/tmp) sent every save to the file it named, as
// open() under the kernel's protected_symlinks would not. The rule holds for root too, so the test runs as it.
TEST(FileIO, ALinkInASharedStickyFolderIsFollowedOnlyForItsOwnerOrTheFolders) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    Folder f;
    const fs::path shared = f.dir / "shared", open = f.dir / "open", real = f.dir / "real" / "t.bin";
    fs::create_directory(shared);
    fs::create_directory(open);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const uid_t other = 65533;
    const struct {
        fs::path link, to;
        uid_t owner;
        fs::path refused;  // the link the message names; empty when the save goes through
    } cases[] = {
        {shared / "mine", real, 0, {}},
        {shared / "planted", real, other, shared / "planted"},
        {open / "planted", real, other, {}},  // not sticky: others could replace the file itself anyway
        {f.dir / "hop", shared / "planted", 0, shared / "planted"},
    };
    for (const auto& c : cases) {
        fs::create_symlink(c.to, c.link);
        ASSERT_EQ(::lchown(c.link.c_str(), c.owner, c.owner), 0);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.string());
        std::ofstream(real) << "old";
        const std::string what = failure([&] { pelkora_sdk::save_bytes("I::Save", c.link.string(), "new", 3); });
        if (c.refused.empty()) {
            EXPECT_EQ(what, "");
            EXPECT_EQ(slurp(real), "new");
        } else {
            EXPECT_EQ(what, "I::Save: cannot write '" + c.link.string() + "': " + std::strerror(EACCES) +
                                ": the symbolic link '" + c.refused.string() +
                                "' in a sticky folder others may write belongs to neither the folder's owner nor "
                                "this user [ErrIO -1010]");
            EXPECT_EQ(slurp(real), "old");
            EXPECT_EQ(failure([&] { pelkora_sdk::TempFile("I::Open", c.link.string()); }).empty(), false);
        }
        EXPECT_EQ(f.entries(f.dir / "real"), 1u);
        EXPECT_EQ(f.entries(shared), 2u);
    }
}

// Why: a recording must be able to finish on a full disk (space set aside, a failed write taken back),
// and neither the space set aside nor the failed write's start may stay in the finished file.
TEST(FileIO, SpaceSetAsideAndAWriteTakenBackLeaveNothingPastTheEnd) {
    Folder f;
    const fs::path target = f.dir / "real" / "rec.bin";
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed ? "a write taken back" : "space set aside only");
        pelkora_sdk::TempFile t("I::Open", target.string(), GenTLCode::None);
        t.Write("frames", 6);
        t.Reserve(uint64_t{1} << 20);
        if (failed) {
            t.Write("a failed frame", 14);
            t.Rewind(6);
        }
        EXPECT_EQ(t.Size(), 6u);
        t.Commit("I::Finish");
        EXPECT_EQ(slurp(target), "frames");
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_LT(st.st_blocks * 512, 64 << 10) << "the space set aside was not given back";
    }
}

// Why: a save closed and renamed with nothing flushed: after a power cut a settings file or a recording came
// back empty, the old content lost with it. A flushed save flushes its file before the rename (a failure there
// leaves the old file) and its folder after it; a cached one flushes nothing.
TEST(FileIO, AFlushedSaveFlushesItsFileBeforeTheRenameAndItsFolderAfter) {
    using pelkora_sdk::Durability;
    Folder f;
    const fs::path target = f.dir / "real" / "t.bin";
    const std::string head = "I::Save: cannot write '" + target.string() + "': " + std::strerror(EIO);
    const struct {
        Durability durability;
        int failing;  // the flush that fails: 1 the file's, 2 the folder's
        std::string what, after;
    } cases[] = {
        {Durability::Flushed, 1, head + " [ErrIO -1010]", "old"},
        {Durability::Flushed, 2,
         head + "; the new file is in place, but a power cut may yet undo the save [ErrIO -1010]", "new"},
        {Durability::Cached, 1, "", "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        std::ofstream(target) << "old";
        pelkora_sdk::fail_file_flush(c.failing, EIO);
        const std::string what = failure(
            [&] { pelkora_sdk::save_bytes("I::Save", target.string(), "new", 3, GenTLCode::IO, c.durability); });
        pelkora_sdk::fail_file_flush(0, 0);
        EXPECT_EQ(what, c.what);
        EXPECT_EQ(slurp(target), c.after);
        EXPECT_EQ(f.entries(f.dir / "real"), 1u);
    }
}

// Why: a FIFO, a device node or a folder at the target was replaced by a regular file.
TEST(FileIO, ATargetThatIsNotARegularFileIsRefusedUntouched) {
    Folder f;
    const fs::path fifo = f.dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("fifo", f.dir / "to-fifo");
    const std::pair<fs::path, std::string> cases[] = {
        {fifo, "not a regular file"},
        {f.dir / "to-fifo", "not a regular file"},
        {f.dir / "real", std::strerror(EISDIR)},
        {f.dir / "real/", std::strerror(EISDIR)},
    };
    for (const auto& [target, why] : cases) {
        EXPECT_EQ(failure([&] { pelkora_sdk::save_bytes("I::Save", target.string(), "x", 1, GenTLCode::None); }),
                  "I::Save: cannot write '" + target.string() + "': " + why)
            << target;
        EXPECT_EQ(failure([&] { pelkora_sdk::TempFile("I::Open", target.string(), GenTLCode::None); }),
                  "I::Open: cannot write '" + target.string() + "': " + why)
            << target;
    }
    EXPECT_TRUE(fs::is_fifo(fifo) && fs::is_symlink(f.dir / "to-fifo") && fs::is_directory(f.dir / "real"));
    EXPECT_EQ(f.entries(f.dir), 3u);
    EXPECT_EQ(f.entries(f.dir / "real"), 0u);
}

// Why: the mode of a new file was found by setting the process umask to 0 and back, so a file another
// thread made meanwhile got mode 0666.
TEST(FileIO, ANewFileGetsTheUmaskAndAnExistingOneKeepsItsMode) {
    Folder f;
    const mode_t before = ::umask(027);
    pelkora_sdk::save_bytes("I::Save", (f.dir / "new").string(), "x", 1);
    std::ofstream(f.dir / "kept") << "old";
    ::chmod((f.dir / "kept").c_str(), 0604);
    pelkora_sdk::save_bytes("I::Save", (f.dir / "kept").string(), "x", 1);
    EXPECT_EQ(::umask(before), mode_t{027});  // never changed by the saves
    struct stat st {};
    ASSERT_EQ(::stat((f.dir / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t{0640});
    ASSERT_EQ(::stat((f.dir / "kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t{0604});
}

// Why: the temporary file took mode 0666 less the umask for the whole write: another user could open it,
// keep the descriptor, and read the content of a file that was to be 0600.
TEST(FileIO, TheTemporaryFileIsPrivateUntilItTakesItsFinalMode) {
    Folder f;
    const mode_t before = ::umask(022);
    std::ofstream(f.dir / "real" / "kept") << "old";
    ::chmod((f.dir / "real" / "kept").c_str(), 0640);
    for (const char* name : {"kept", "new"}) {
        SCOPED_TRACE(name);
        pelkora_sdk::TempFile t("I::Open", (f.dir / "real" / name).string(), GenTLCode::None);
        t.Write("secret", 6);
        for (const auto& e : fs::directory_iterator(f.dir / "real")) {
            if (e.path().filename().string().rfind(".pelkora-save-", 0) != 0) continue;
            struct stat st {};
            ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode_t{0600});
        }
        t.Commit("I::Finish");
    }
    ::umask(before);
    struct stat st {};
    ASSERT_EQ(::stat((f.dir / "real" / "kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t{0640});
    ASSERT_EQ(::stat((f.dir / "real" / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t{0644});
    EXPECT_EQ(f.entries(f.dir / "real"), 2u);
}

// Why: a replaced file took the saver's owner with the old mode: as root, another user's 04755 file became a
// set-uid root file; as a uid 0 without capabilities, another user's world-writable 06777 file became root's
// and kept its set-id bits. And in a sticky shared folder another user's file was taken over, where
// open(O_CREAT) refuses it; in one only a group may write, where the rename is refused to all but root, too.
TEST(FileIO, AReplacedFileKeepsItsOwnerOrLosesItsSetIdBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
    Folder f;
    const uid_t other = 65533;
    const fs::path shared = f.dir / "shared", theirs = f.dir / "theirs", members = f.dir / "members";
    for (const auto& [folder, mode, owner] : {std::tuple{shared, 01777, uid_t{0}}, std::tuple{theirs, 01777, other},
                                              std::tuple{members, 01770, uid_t{65532}}}) {
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
        ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);  // theirs: a sticky folder of that user's
    }
    const auto make = [&](const fs::path& p, uid_t owner, gid_t group, mode_t mode) {
        std::ofstream(p) << "old";
        ASSERT_EQ(::chown(p.c_str(), owner, group), 0);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
    const auto owner_group_mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
        return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + mode;
    };
    const struct {
        fs::path path;
        gid_t group;
        mode_t mode;
        bool capable;       // root with its capabilities, or a uid 0 without any
        std::string after;  // owner:group mode, or the refusal
    } cases[] = {
        {f.dir / "real" / "suid", other, 04755, true, "65533:65533 4755"},
        {f.dir / "real" / "sgid", 0, 02775, true, "65533:0 2775"},
        {f.dir / "real" / "open", other, 0666, true, "65533:65533 666"},
        {f.dir / "real" / "open-setid", other, 06777, false, "0:0 777"},
        {theirs / "owners", other, 0666, true, "65533:65533 666"},  // the folder's owner's: kept
        {shared / "others", other, 0666, true, "refused"},
        {members / "others", other, 0666, true, "refused"},  // a folder only a group may write is sticky too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        make(c.path, other, c.group, c.mode);
        std::string what;
        if (c.capable) {
            what = failure([&] { pelkora_sdk::save_bytes("I::Save", c.path.string(), "new", 3); });
        } else {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
                __user_cap_data_struct none[2] = {};
                if (::syscall(SYS_capset, &head, none) != 0) ::_exit(2);
                ::_exit(failure([&] { pelkora_sdk::save_bytes("I::Save", c.path.string(), "new", 3); }).empty() ? 0
                                                                                                                : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 0);
        }
        if (c.after == "refused") {
            EXPECT_EQ(what, "I::Save: cannot write '" + c.path.string() + "': " + std::strerror(EACCES) +
                                ": the file '" + c.path.string() +
                                "' in a sticky folder others may write belongs to neither the folder's owner nor "
                                "this user [ErrIO -1010]");
            EXPECT_EQ(slurp(c.path), "old");
        } else {
            EXPECT_EQ(what, "");
            EXPECT_EQ(slurp(c.path), "new");
            EXPECT_EQ(owner_group_mode(c.path), c.after);
        }
    }
    EXPECT_EQ(f.entries(f.dir / "real"), 4u);
    EXPECT_EQ(f.entries(shared), 1u);
    EXPECT_EQ(f.entries(members), 1u);
}

// The name of the hidden file a save to `target` writes, found beside the target while the save is open (the
// save is then dropped).
std::string hidden_name_of(const fs::path& target) {
    pelkora_sdk::TempFile t("I::Open", target.string(), GenTLCode::None);
    std::string found;
    for (const auto& e : fs::directory_iterator(target.parent_path()))
        if (e.path().filename().string().rfind(".pelkora-save-", 0) == 0) found += e.path().filename().string();
    return found;
}

// Why: a hidden file left behind by a save cut short did not tell which file it was for, so a recording's
// could not be told from a still's or a settings file's.
TEST(FileIO, AHiddenFileNamesItsTargetInOnePlainNameOfTheFolder) {
    Folder f;
    const std::string e_acute = "\xc3\xa9", many(255, 'x');
    std::string accents = "a";
    for (int k = 0; k < 40; ++k) accents += e_acute;
    std::string cut = "a";  // 64 bytes would end inside the 32nd character
    for (int k = 0; k < 31; ++k) cut += e_acute;
    const struct {
        std::string target, shown;
    } cases[] = {
        {"clip.avi", "clip.avi"}, {"..clip", "..clip"},       {"line\nbreak\x7f.png", "line_break_.png"},
        {accents, cut},           {many, many.substr(0, 64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string name = hidden_name_of(f.dir / "real" / c.target);
        const std::string head = ".pelkora-save-" + c.shown + "-";
        ASSERT_EQ(name.substr(0, head.size()), head);
        const std::string random = name.substr(head.size());
        EXPECT_EQ(random.size(), 10u);
        EXPECT_EQ(random.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
                  std::string::npos);
    }
    EXPECT_EQ(f.entries(f.dir / "real"), 0u);
    EXPECT_EQ(f.entries(f.dir), 1u);
}

// Why: the random part of a hidden name came from a generator seeded once per thread, with 32 bits: a forked
// child named its files as its parent named its next ones, and a name seen let the next ones be worked out.
TEST(FileIO, AForkedChildDrawsHiddenNamesOfItsOwn) {
    Folder f;
    const fs::path target = f.dir / "real" / "clip.avi";
    hidden_name_of(target);  // the parent has drawn names before the fork
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string name = hidden_name_of(target);
        ::_exit(::write(pipe_fds[1], name.data(), name.size()) == static_cast<ssize_t>(name.size()) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    ASSERT_EQ(pelkora_sdk::testing_fork::wait_child(child, 30000), 0);
    char buf[256];
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    ::close(pipe_fds[0]);
    ASSERT_GT(n, 0);
    const std::string childs(buf, static_cast<size_t>(n)), parents = hidden_name_of(target);
    EXPECT_NE(childs, parents);
}

// Why: a recording's file was named relative to the working directory of its finish, and a finish that
// failed threw the frames away.
TEST(FileIO, ATemporaryFileLandsWhereItWasOpenedOrIsKept) {
    Folder f;
    const fs::path home = fs::current_path();
    fs::current_path(f.dir / "real");
    {
        pelkora_sdk::TempFile t("I::Open", "rec.bin", GenTLCode::None);
        t.Write("frames", 6);
        fs::current_path(f.dir);
        t.Commit("I::Finish");
    }
    EXPECT_EQ(slurp(f.dir / "real" / "rec.bin"), "frames");
    {
        pelkora_sdk::TempFile t("I::Open", (f.dir / "late").string(), GenTLCode::None);
        t.Write("frames", 6);
        fs::create_directory(f.dir / "late");  // something took the name meanwhile
        const std::string what = failure([&] { t.Commit("I::Finish", "the frames"); });
        const std::string head = "I::Finish: cannot write '" + (f.dir / "late").string() +
                                 "': " + std::strerror(EISDIR) + "; the frames kept in '";
        ASSERT_EQ(what.substr(0, head.size()), head) << what;
        const std::string kept = what.substr(head.size(), what.size() - head.size() - 1);
        EXPECT_EQ(slurp(kept), "frames");
    }
    fs::current_path(home);
}

TEST(FileIO, WithoutUnnamedFilesTheEndOfAProcessLeavesNoProbeFile) {
    // Why: where the file system has no unnamed files, the mode a new file gets is found on a hidden file made
    // and removed at once; it was not on the list the end of the process clears, so a process that ended in
    // between (a save on a daemon thread) left it in the folder.
    Folder f;
    const std::string target = (f.dir / "real" / "new").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pelkora_sdk::testing_trap::trap_removals([] { std::exit(0); });  // the process ends at the first removal
        pelkora_sdk::save_bytes("I::Save", target, "new", 3);
        ::_exit(3);
    }
    const int code = pelkora_sdk::testing_fork::wait_child(child, 10000);
    if (code == pelkora_sdk::testing_trap::kNoTrap) GTEST_SKIP() << "no system-call filter in this process";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(f.entries(f.dir / "real"), 0u);
}

TEST(FileIO, TheReaderRefusesWhatIsNotARegularFileAtOnce) {
    Folder f;
    const fs::path fifo = f.dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(failure([&] { pelkora_sdk::ReadFile("I::Load", fifo.string(), GenTLCode::None); }),
              "I::Load: cannot read '" + fifo.string() + "': " + std::strerror(EINVAL));
    std::ofstream(f.dir / "a") << "abc";
    pelkora_sdk::ReadFile in("I::Load", (f.dir / "a").string());
    char got[3];
    in.read(got, 3);
    EXPECT_EQ(in.size(), 3u);
    EXPECT_EQ(std::string(got, 3), "abc");
    EXPECT_NE(failure([&] { in.read(got, 1); }).find("cannot read"), std::string::npos);  // nothing more
}

}  // namespace
