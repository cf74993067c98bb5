#include "common/file_io.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "GCBase/exceptions.h"
#include "pelkora_sdk/fork.h"
#include "pelkora_sdk/open_files.h"

namespace pelkora_sdk {

namespace {

std::atomic<int> g_fail_next_write{0};
std::atomic<int> g_flushes_to_failure{0}, g_flush_error{0};  // the test control of fail_file_flush

[[noreturn]] void io_fail_text(std::string_view where, std::string_view verb, const std::string& path,
                               std::string_view reason, GenTLCode code) {
    // A NUL inside the name would cut the description short: show it escaped.
    std::string shown;
    for (char c : path) {
        if (c == '\0') {
            shown += "\\0";
        } else {
            shown += c;
        }
    }
    std::string what;
    what.append("cannot ").append(verb).append(" '").append(shown).append("': ").append(reason);
    if (code == GenTLCode::None) fail_as<GenICam::RuntimeException>(where, what);
    fail(where, what, code);
}

[[noreturn]] void io_fail(std::string_view where, std::string_view verb, const std::string& path, int error,
                          GenTLCode code) {
    io_fail_text(where, verb, path, std::strerror(error), code);
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the caller may replace another user's file in a sticky folder (CAP_FOWNER), as root usually may.
bool overrides_sticky_bit() {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (::syscall(SYS_capget, &head, caps) != 0) return false;
    return caps[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32));
}

// The kernel's rules for sticky folders, which open() and rename() would apply had they seen the entry. In a
// sticky folder the caller may write, a link is followed, and a regular file opened with O_CREAT, only when it
// belongs to the caller or to the folder's owner, so another user's entry there cannot send the write to a file
// of their choosing, nor be taken over: the kernel holds folders everyone may write to this, and a folder a
// group may write is held to it too. And a file is renamed over only by its owner, the folder's owner, or a
// caller with CAP_FOWNER. `folder_dir`/`folder_name` name the folder for faccessat(); `kind` names the entry in
// the message ("symbolic link", "file": only a file is replaced).
std::string foreign_entry(const std::string& entry, const struct stat& entry_st, const struct stat& folder,
                          int folder_dir, const char* folder_name, const char* kind) {
    const uid_t me = ::geteuid();
    if (entry_st.st_uid == me || !(folder.st_mode & S_ISVTX)) return {};
    // A folder the caller may not write refuses the save anyway; one everyone may write is held to the rule
    // whatever (a read-only mount).
    if (!(folder.st_mode & S_IWOTH) && ::faccessat(folder_dir, folder_name, W_OK, AT_EACCESS) != 0) return {};
    if (folder.st_uid != entry_st.st_uid)
        return std::string(std::strerror(EACCES)) + ": the " + kind + " '" + entry +
               "' in a sticky folder others may write belongs to neither the folder's owner nor this user";
    if (std::string_view(kind) == "file" && folder.st_uid != me && !overrides_sticky_bit())
        return std::string(std::strerror(EPERM)) + ": the file '" + entry +
               "' belongs to the owner of its sticky folder, who alone may replace it";
    return {};
}

void refuse_foreign_entry(std::string_view where, const std::string& path, const std::string& entry,
                          const struct stat& entry_st, const char* kind, GenTLCode code) {
    if (entry_st.st_uid == ::geteuid()) return;
    struct stat folder {};
    const std::string folder_name = folder_of(entry);
    if (::stat(folder_name.c_str(), &folder) != 0) io_fail(where, "write", path, errno, code);
    const std::string reason = foreign_entry(entry, entry_st, folder, AT_FDCWD, folder_name.c_str(), kind);
    if (!reason.empty()) io_fail_text(where, "write", path, reason, code);
}

// The attribute chattr sets that forbids a save, which the mode bits do not show: an append-only or immutable
// file cannot be renamed over, and an append-only folder lets no name go (a rename out of the temporary name is
// refused, and so is the removal of the temporary file). Null when neither is set, or when the file system does
// not say (the rename then tells).
const char* locking_attribute(int dir, const char* name, int flags) {
    struct statx sx {};
    if (::statx(dir, name, flags, 0, &sx) != 0) return nullptr;
    if (sx.stx_attributes & STATX_ATTR_IMMUTABLE) return "immutable";
    if (sx.stx_attributes & STATX_ATTR_APPEND) return "append-only";
    return nullptr;
}

// Why a save cannot take its target's place, found before anything is written; empty when it can.
std::string locked_target(const char* folder_attribute, const std::string& folder, const char* file_attribute,
                          const std::string& file) {
    const std::string head = std::string(std::strerror(EPERM)) + ": ";
    if (file_attribute) return head + "the file '" + file + "' is " + file_attribute + ", which forbids replacing it";
    if (folder_attribute)
        return head + "a save writes the file under another name in its folder '" + folder +
               "' and renames it into place, which an " + folder_attribute + " folder forbids";
    return {};
}

// An existing target is replaced only when open(O_WRONLY) would open it: the mode bits, or the caller's
// right to override them, decide, as they do for any other writer.
int write_refusal(int dir, const char* name) { return ::faccessat(dir, name, W_OK, AT_EACCESS) == 0 ? 0 : errno; }

// Follows the symbolic links on the last component of `path` (a relative link counts from the link's own
// folder) to the first entry that is no link, or to a name that does not exist; `st` is that entry's lstat,
// st_mode 0 for a name that does not exist. Each link is shown to `on_link` first. Returns 0 or an errno.
int follow_links(const std::string& path, std::string& at, struct stat& st,
                 const std::function<void(const std::string&, const struct stat&)>& on_link) {
    if (path.empty() || path.find('\0') != std::string::npos) return EINVAL;
    at = path;
    for (int hops = 0;; ++hops) {
        st = {};
        if (::lstat(at.c_str(), &st) != 0) {
            st = {};
            return errno == ENOENT ? 0 : errno;  // a new file; a missing folder is reported when it is opened
        }
        if (!S_ISLNK(st.st_mode)) return 0;
        if (hops == 40) return ELOOP;
        if (on_link) on_link(at, st);
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) >= link.size()) return ENAMETOOLONG;
        const std::string to(link.data(), static_cast<size_t>(n));
        at = to[0] == '/' ? to : folder_of(at) + "/" + to;
    }
}

// The file a save replaces: the name with every symbolic link on its last component followed. A target that
// exists must be a regular file the caller may write.
struct Target {
    std::string at;
    bool exists = false;
};

Target resolve_target(std::string_view where, const std::string& path, GenTLCode code) {
    Target t;
    struct stat st {};
    const int error = follow_links(path, t.at, st, [&](const std::string& link, const struct stat& link_st) {
        refuse_foreign_entry(where, path, link, link_st, "symbolic link", code);
    });
    if (error) io_fail(where, "write", path, error, code);
    if (S_ISDIR(st.st_mode)) io_fail(where, "write", path, EISDIR, code);
    if (st.st_mode != 0 && !S_ISREG(st.st_mode)) io_fail_text(where, "write", path, "not a regular file", code);
    const std::string name = base_of(t.at);
    if (name.empty() || name == "." || name == "..") io_fail(where, "write", path, EISDIR, code);
    t.exists = st.st_mode != 0;
    // Before the mode bits: faccessat() refuses an immutable file with a bare EPERM.
    const std::string folder = folder_of(t.at);
    const std::string locked =
        locked_target(locking_attribute(AT_FDCWD, folder.c_str(), 0), absolute_name(folder),
                      t.exists ? locking_attribute(AT_FDCWD, t.at.c_str(), AT_SYMLINK_NOFOLLOW) : nullptr, t.at);
    if (!locked.empty()) io_fail_text(where, "write", path, locked, code);
    if (t.exists) {
        if (const int refusal = write_refusal(AT_FDCWD, t.at.c_str())) io_fail(where, "write", path, refusal, code);
        refuse_foreign_entry(where, path, t.at, st, "file", code);
    }
    return t;
}

// Temporary files still open, for the end of the process: a recording cut short there (a daemon thread
// never comes back) leaves no hidden file behind, unless its owner finishes it (ExitFinish). The lock is held
// for a few instructions only. A child made by fork() has a list of its own: it removes none of the parent's
// files at its exit, and saves even when the parent was ending as it forked.
struct LiveFiles {
    std::mutex m;
    std::vector<std::pair<int, std::string>> files;
    std::vector<std::shared_ptr<ExitFinish::Hook>> finishers;
    bool exiting = false;  // the process is ending: no more files are listed
};
PerProcess<LiveFiles> g_live;

}  // namespace

// Does its work once in a process, at whichever end comes first: the C library's exit handlers, or the
// host's own end, where the host calls it.
void EndOpenFiles() noexcept {
    LiveFiles& live = g_live.get();
    std::vector<std::shared_ptr<ExitFinish::Hook>> finishers;
    {
        std::lock_guard<std::mutex> g(live.m);
        if (std::exchange(live.exiting, true)) return;
        finishers = live.finishers;
    }
    // Without the list's lock: a finish delists its file.
    for (const auto& hook : finishers) {
        std::lock_guard<std::mutex> g(hook->m);
        if (hook->finish) hook->finish();
    }
    std::lock_guard<std::mutex> g(live.m);
    for (const auto& [dir, name] : live.files) ::unlinkat(dir, name.c_str(), 0);
    live.files.clear();
}

namespace {

// Registered while the library loads, so that a first save takes no static's guard.
[[maybe_unused]] const bool kRemovesAtExit = (std::atexit(EndOpenFiles), true);

// Registers a temporary file; false once the process is ending (the caller removes it at once).
bool enlist(int dir, const std::string& name) {
    LiveFiles& live = g_live.get();
    std::lock_guard<std::mutex> g(live.m);
    if (live.exiting) return false;
    live.files.emplace_back(dir, name);
    return true;
}

void delist(int dir, const std::string& name) {
    LiveFiles& live = g_live.get();
    std::lock_guard<std::mutex> g(live.m);
    auto& v = live.files;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].first == dir && v[i].second == name) {
            v[i] = std::move(v.back());
            v.pop_back();
            return;
        }
    }
}

// Ten letters and digits drawn from the kernel's random source for each name: a generator seeded once (with
// 32 bits) would let one name seen give the next away, and a forked child would repeat its parent's names.
std::string random_suffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr unsigned kCount = sizeof kChars - 1, kFair = 256 / kCount * kCount;  // no letter drawn more often
    std::string s;
    while (s.size() < 10) {
        unsigned char bytes[16];
        long got = ::syscall(SYS_getrandom, bytes, sizeof bytes, 0);
        while (got < 0 && errno == EINTR) got = ::syscall(SYS_getrandom, bytes, sizeof bytes, 0);
        if (got != static_cast<long>(sizeof bytes)) {
            std::random_device device;  // the kernel's source by another way (a kernel without getrandom)
            for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
        }
        for (const unsigned char b : bytes)
            if (b < kFair && s.size() < 10) s += kChars[b % kCount];
    }
    return s;
}

// What a hidden file's name shows of its target, so that one left behind tells which file it was for: up to
// 64 bytes of the target's name, cut where a character ends, then '-'. Whatever the target is called, the
// hidden name stays one plain name in the folder: the save's mark comes first (no "." or ".."), and no '/'
// or control character comes through ('_' shows them).
std::string shown_target(std::string_view target) {
    constexpr size_t kShown = 64;
    size_t end = target.size() < kShown ? target.size() : kShown;
    while (end > 0 && end < target.size() && (static_cast<unsigned char>(target[end]) & 0xC0) == 0x80) --end;
    std::string shown(target.substr(0, end));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/') c = '_';
    return shown.empty() ? shown : shown + "-";
}

// Makes a new hidden file in `dir` with `mode` (less the umask), named for `target` when one is given;
// returns its descriptor, its name in `name`, or -errno.
int create_hidden(int dir, mode_t mode, std::string& name, std::string_view target = {}) {
    for (int tries = 0;; ++tries) {
        std::string candidate = ".pelkora-save-" + shown_target(target) + random_suffix();
        const int fd = ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            name = std::move(candidate);
            return fd;
        }
        if (errno == ENAMETOOLONG && !target.empty()) {
            target = {};  // a file system of short names: the random part alone
            continue;
        }
        if (errno != EEXIST || tries == 100) return -errno;
    }
}

// The mode a new file made in `dir` by open(O_CREAT, 0666) gets: the umask, or the folder's default ACL, as the
// kernel applies them (the umask is never changed, so no other thread's file is made with a wrong one). An
// unnamed file where the file system has them, else a hidden one removed at once (listed meanwhile, as every
// temporary file is, for a process that ends in between); nothing is written to either.
int new_file_mode(int dir, mode_t& mode) {
    int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    int error = fd < 0 ? errno : 0;
    std::string probe;
    if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
        fd = create_hidden(dir, 0666, probe);
        error = fd < 0 ? -fd : 0;
        if (!error && !enlist(dir, probe)) {
            ::close(fd);
            ::unlinkat(dir, probe.c_str(), 0);
            return ECANCELED;
        }
    }
    if (error) return error;
    if (!probe.empty()) {
        ::unlinkat(dir, probe.c_str(), 0);  // listed until it is gone
        delist(dir, probe);
    }
    struct stat st {};
    error = ::fstat(fd, &st) == 0 ? 0 : errno;
    ::close(fd);
    mode = st.st_mode & 07777;
    return error;
}

// fsync(), or the failure fail_file_flush armed.
int flush_to_disk(int fd, bool whole_file_system = false) {
    if (g_flushes_to_failure.load() > 0 && g_flushes_to_failure.fetch_sub(1) == 1) return g_flush_error.load();
    return (whole_file_system ? ::syncfs(fd) : ::fsync(fd)) == 0 ? 0 : errno;
}

// Flushes the folder's entries, the new name among them. A folder the caller may not read cannot be opened to
// flush it: the whole file system is flushed then, through the file's descriptor. A file system that cannot
// flush a folder (EINVAL) keeps nothing to flush.
int flush_folder(int dir, int file) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES ? flush_to_disk(file, true) : errno;
    const int error = flush_to_disk(fd);
    ::close(fd);
    return error == EINVAL ? 0 : error;
}

// Gives the new file `fd` the place of `old`: its owner and group where the caller may set them, and its mode.
// What cannot be kept takes the set-id bits with it, as the kernel clears them when another user writes the
// file: a replaced file never becomes set-id for someone it did not belong to. Returns 0 or an errno.
int take_place_of(int fd, const struct stat& old) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return errno;
    bool owner = mine.st_uid == old.st_uid, group = mine.st_gid == old.st_gid;
    const auto may_not = [](int e) { return e == EPERM || e == EINVAL; };  // EINVAL: an id this system lacks
    mode_t mode = old.st_mode & 07777;
    // The set-id bits come last: chown clears them, and only an owner (or CAP_FOWNER) sets them again.
    constexpr mode_t kSetId = S_ISUID | S_ISGID;
    if (::fchmod(fd, mode & ~kSetId) != 0) return errno;
    if (!owner || !group) {
        if (::fchown(fd, owner ? uid_t(-1) : old.st_uid, group ? gid_t(-1) : old.st_gid) == 0)
            owner = group = true;
        else if (!may_not(errno))
            return errno;
        else if (!owner && !group && ::fchown(fd, uid_t(-1), old.st_gid) == 0)
            group = true;
    }
    if (!owner) mode &= ~(S_ISUID | ((mode & S_IXGRP) ? S_ISGID : 0));
    if (!group) mode &= ~S_ISGID;
    // Refused set-id bits stay off, which is the safe side.
    if ((mode & kSetId) && ::fchmod(fd, mode) != 0 && !may_not(errno)) return errno;
    return 0;
}

}  // namespace

void fail_next_file_write(int error_number) { g_fail_next_write.store(error_number); }

void fail_file_flush(int nth, int error_number) {
    g_flush_error.store(error_number);
    g_flushes_to_failure.store(error_number ? nth : 0);
}

std::string absolute_name(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::vector<char> cwd(4096);
    while (!::getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE || cwd.size() > (size_t(1) << 20)) return path;
        cwd.resize(cwd.size() * 2);
    }
    std::string out(cwd.data());
    if (out.empty() || out.back() != '/') out += '/';
    return out + path;
}

bool identify(const std::string& path, FileIdentity& out) {
    std::string at;
    struct stat st {
    }, folder{};
    if (follow_links(path, at, st, nullptr) != 0 || ::stat(folder_of(at).c_str(), &folder) != 0) return false;
    out = {static_cast<uint64_t>(folder.st_dev), static_cast<uint64_t>(folder.st_ino), base_of(at)};
    return true;
}

TempFile::TempFile(std::string_view where, const std::string& target, GenTLCode code, Durability durability)
    : where_(where), target_(target), code_(code), flushed_(durability == Durability::Flushed) {
    const Target t = resolve_target(where_, target_, code_);
    const std::string folder = folder_of(t.at);
    name_ = base_of(t.at);
    shown_folder_ = absolute_name(folder);
    dir_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) io_fail(where_, "write", target_, errno, code_);
    struct stat dir_st {};
    if (::fstat(dir_, &dir_st) != 0) {
        const int e = errno;
        Discard();
        io_fail(where_, "write", target_, e, code_);
    }
    identity_ = {static_cast<uint64_t>(dir_st.st_dev), static_cast<uint64_t>(dir_st.st_ino), name_};
    // The mode a file made here now gets, found before the temporary file is made: where one more file fits,
    // as open(O_CREAT) needs, the save fits too. The temporary file is readable by its owner only while it is
    // written: another process that opened it meanwhile would keep its descriptor, and every byte, past a later
    // chmod. The final mode comes at Commit, after the last write.
    int e = new_file_mode(dir_, new_mode_);
    if (!e && (fd_ = create_hidden(dir_, 0600, temp_, name_)) < 0) e = -fd_;
    if (e) {
        Discard();
        // Writing the file in place would need no more, but a half-written file would then be what readers,
        // and a crash, leave behind: say why the folder matters.
        if (t.exists && (e == EACCES || e == EPERM))
            io_fail_text(where_, "write", target_,
                         std::string(std::strerror(e)) +
                             ": a save replaces the file whole by a new one made in its "
                             "folder '" +
                             shown_folder_ + "', which this user may not write",
                         code_);
        io_fail(where_, "write", target_, e, code_);
    }
    if (!enlist(dir_, temp_)) {
        Discard();
        io_fail(where_, "write", target_, ECANCELED, code_);
    }
}

TempFile::~TempFile() { Discard(); }

void TempFile::fail_io(std::string_view where, int error) {
    error_ = error;
    io_fail(where, "write", target_, error, code_);
}

void TempFile::Reserve(uint64_t end) {
    if (fd_ < 0) fail_io(where_, EBADF);
    if (end <= reserved_ || end <= size_ || !can_reserve_) return;
    // Set aside a few megabytes ahead, so that a recording asks once per few frames rather than once per
    // frame (each call is a journal transaction); near a full disk, only what is needed. FALLOC_FL_KEEP_SIZE:
    // the blocks are the file's and its size stays; later writes land in them.
    constexpr uint64_t kAhead = uint64_t{4} << 20;
    const auto set_aside = [&](uint64_t to) {
        return ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size_), static_cast<off_t>(to - size_)) == 0;
    };
    for (const uint64_t to : {end + kAhead, end}) {
        if (set_aside(to)) {
            reserved_ = to;
            return;
        }
        if (errno != ENOSPC) break;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
        can_reserve_ = false;  // written as it comes
    else
        fail_io(where_, errno);
}

void TempFile::Rewind(uint64_t size) noexcept {
    if (size >= size_) return;
    size_ = size;
    rewound_ = true;
}

bool TempFile::cut_to_size() noexcept {
    if (!rewound_ && reserved_ <= size_) return true;
    // Only a file made shorter gives back the blocks past its end on every file system: one that has its size
    // already grows by a byte first.
    const auto size = static_cast<off_t>(size_);
    if (!rewound_ && ::ftruncate(fd_, size + 1) != 0) return false;
    if (::ftruncate(fd_, size) != 0) return false;
    rewound_ = false;
    reserved_ = 0;
    return true;
}

void TempFile::Write(const void* data, size_t size) { WriteAt(size_, data, size); }

void TempFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0) fail_io(where_, EBADF);
    if (const int injected = g_fail_next_write.exchange(0)) fail_io(where_, injected);
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_io(where_, errno);
        }
        done += static_cast<size_t>(n);
    }
    if (offset + size > size_) size_ = offset + size;
}

void TempFile::Commit(std::string_view where, const char* kept) {
    if (fd_ < 0) fail_io(where, EBADF);
    // The target is checked again: what appeared at its name since the file was opened is not replaced
    // unless it is a regular file the caller may write, whose place (owner, group, mode) the new content takes.
    int refusal = 0;
    std::string reason;
    bool exists = false;
    struct stat st {
    }, folder{};
    const std::string shown_name = (shown_folder_ == "/" ? "" : shown_folder_) + "/" + name_;
    if (::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        exists = true;
        if (S_ISDIR(st.st_mode))
            refusal = EISDIR;
        else if (!S_ISREG(st.st_mode))
            reason = "not a regular file";
        else if (!(refusal = write_refusal(dir_, name_.c_str())))
            refusal = ::fstat(dir_, &folder) == 0 ? 0 : errno;
        if (!refusal && reason.empty()) reason = foreign_entry(shown_name, st, folder, dir_, ".", "file");
    } else if (errno != ENOENT) {
        refusal = errno;
    }
    if (!refusal && reason.empty())
        reason =
            locked_target(locking_attribute(dir_, "", AT_EMPTY_PATH), shown_folder_,
                          exists ? locking_attribute(dir_, name_.c_str(), AT_SYMLINK_NOFOLLOW) : nullptr, shown_name);
    const auto going = [&] { return !refusal && reason.empty(); };
    if (going() && !cut_to_size()) refusal = errno;
    // The final mode only now, after the last write: the replaced file's, or the one a file made in the folder
    // got when this one was made.
    if (going()) refusal = exists ? take_place_of(fd_, st) : ::fchmod(fd_, new_mode_) == 0 ? 0 : errno;
    // A flushed file is on the disk before it takes the target's place, so that a power cut leaves the old file
    // or the new one whole; its descriptor stays open until the folder is flushed too. Another is closed first,
    // so that a write error the close reports (NFS) still refuses it.
    if (going() && flushed_) refusal = flush_to_disk(fd_);
    if (going() && !flushed_ && ::close(std::exchange(fd_, -1)) != 0) refusal = errno;
    if (going() && ::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) refusal = errno;
    if (going()) {
        delist(dir_, temp_);
        temp_.clear();
        const int unflushed = flushed_ ? flush_folder(dir_, fd_) : 0;
        Discard();
        if (unflushed)
            io_fail_text(where, "write", target_,
                         std::string(std::strerror(unflushed)) +
                             "; the new file is in place, but a power cut may yet undo the save",
                         code_);
        return;
    }
    if (reason.empty()) reason = std::strerror(refusal);
    if (!kept) {
        Discard();
        io_fail_text(where, "write", target_, reason, code_);
    }
    const std::string kept_at = Keep();
    io_fail_text(where, "write", target_, reason + "; " + kept + " kept in '" + kept_at + "'", code_);
}

std::string TempFile::Keep() {
    if (temp_.empty()) return {};
    // The path first: should building it fail, nothing has changed yet.
    std::string kept_at = (shown_folder_ == "/" ? "" : shown_folder_) + "/" + temp_;
    // Should the cut fail, the frames are there all the same, the failed one's start after them.
    if (fd_ >= 0 && !cut_to_size()) rewound_ = false;
    delist(dir_, temp_);
    temp_.clear();
    Discard();
    return kept_at;
}

void TempFile::Discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        delist(dir_, temp_);
        ::unlinkat(dir_, temp_.c_str(), 0);
        temp_.clear();
    }
    if (dir_ >= 0) {
        ::close(dir_);
        dir_ = -1;
    }
}

void save_file(std::string_view where, const std::string& path, const std::function<void(std::FILE*)>& write,
               GenTLCode code, Durability durability) {
    TempFile file(where, path, code, durability);
    const int fd = ::dup(file.fd_);
    if (fd < 0) io_fail(where, "write", path, errno, code);
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        const int e = errno;
        ::close(fd);
        io_fail(where, "write", path, e, code);
    }
    try {
        write(f);
    } catch (...) {
        std::fclose(f);
        throw;  // the temporary file goes with `file`
    }
    int error = g_fail_next_write.exchange(0);
    if (!error && (std::fflush(f) != 0 || std::ferror(f))) error = errno ? errno : EIO;
    if (std::fclose(f) != 0 && !error) error = errno;
    if (error) io_fail(where, "write", path, error, code);
    file.Commit(where);
}

void save_bytes(std::string_view where, const std::string& path, const void* data, size_t size, GenTLCode code,
                Durability durability) {
    save_file(
        where, path,
        [&](std::FILE* f) {
            if (size && std::fwrite(data, 1, size, f) != size) io_fail(where, "write", path, errno ? errno : EIO, code);
        },
        code, durability);
}

ExitFinish::ExitFinish(std::function<void()> finish) : hook_(std::make_shared<Hook>()) {
    hook_->finish = std::move(finish);
    LiveFiles& live = g_live.get();
    std::lock_guard<std::mutex> g(live.m);
    live.finishers.push_back(hook_);
}

ExitFinish::~ExitFinish() {
    {
        std::lock_guard<std::mutex> g(hook_->m);  // a finish the exit runs now ends first
        hook_->finish = nullptr;
    }
    LiveFiles& live = g_live.get();
    std::lock_guard<std::mutex> g(live.m);
    auto& v = live.finishers;
    v.erase(std::remove(v.begin(), v.end(), hook_), v.end());
}

ReadFile::ReadFile(std::string_view where, const std::string& path, GenTLCode code)
    : where_(where), path_(path), code_(code) {
    if (path.empty() || path.find('\0') != std::string::npos) io_fail(where_, "read", path_, ENOENT, code_);
    // Opened without blocking and checked before any read: a FIFO would wait for ever, a device never ends.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) io_fail(where_, "read", path_, errno, code_);
    struct stat st {};
    int refusal = 0;
    if (::fstat(fd_, &st) != 0)
        refusal = errno;
    else if (!S_ISREG(st.st_mode))
        refusal = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (refusal) {
        ::close(fd_);
        fd_ = -1;
        io_fail(where_, "read", path_, refusal, code_);
    }
    size_ = static_cast<uint64_t>(st.st_size);
}

ReadFile::~ReadFile() {
    if (fd_ >= 0) ::close(fd_);
}

void ReadFile::read(void* out, size_t bytes) {
    auto* p = static_cast<char*>(out);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::read(fd_, p + done, bytes - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            io_fail(where_, "read", path_, errno, code_);
        }
        if (n == 0) io_fail(where_, "read", path_, EIO, code_);  // the file shrank while it was read
        done += static_cast<size_t>(n);
    }
}

std::string read_file(std::string_view where, const std::string& path, size_t max_size, GenTLCode code) {
    ReadFile in(where, path, code);
    if (in.size() > max_size) io_fail(where, "read", path, EFBIG, code);
    std::string out(static_cast<size_t>(in.size()), '\0');
    in.read(out.data(), out.size());
    return out;
}

}  // namespace pelkora_sdk
