#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "GCBase/exceptions.h"

namespace pelkora_sdk {

namespace {

std::atomic<int> g_fail_next_write{0};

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

// The kernel's rule for links in shared folders, which open() would apply to the link had it seen it: in a
// sticky folder that others may write, a link is followed only when it belongs to the caller or to the
// folder's owner, so another user's link there cannot send the write to a file of theirs choosing.
void refuse_planted_link(std::string_view where, const std::string& path, const std::string& link,
                         const struct stat& link_st, GenTLCode code) {
    if (link_st.st_uid == ::geteuid()) return;
    struct stat folder {};
    if (::stat(folder_of(link).c_str(), &folder) != 0) io_fail(where, "write", path, errno, code);
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || folder.st_uid == link_st.st_uid) return;
    io_fail_text(where, "write", path,
                 std::string(std::strerror(EACCES)) + ": the symbolic link '" + link +
                     "' in a sticky folder others may write belongs to neither the folder's owner nor this user",
                 code);
}

// An existing target is replaced only when open(O_WRONLY) would open it: the mode bits, or the caller's
// right to override them, decide, as they do for any other writer.
int write_refusal(int dir, const char* name) { return ::faccessat(dir, name, W_OK, AT_EACCESS) == 0 ? 0 : errno; }

// The file a save replaces: the name with every symbolic link on its last component followed (a relative
// link counts from the link's own folder). A target that exists must be a regular file the caller may write.
std::string resolve_target(std::string_view where, const std::string& path, GenTLCode code) {
    if (path.empty() || path.find('\0') != std::string::npos) io_fail(where, "write", path, EINVAL, code);
    std::string at = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) break;  // a new file; a missing folder is reported when it is opened
            io_fail(where, "write", path, errno, code);
        }
        if (S_ISDIR(st.st_mode)) io_fail(where, "write", path, EISDIR, code);
        if (S_ISREG(st.st_mode)) {
            if (const int refusal = write_refusal(AT_FDCWD, at.c_str())) io_fail(where, "write", path, refusal, code);
            break;
        }
        if (!S_ISLNK(st.st_mode)) io_fail_text(where, "write", path, "not a regular file", code);
        if (hops == 40) io_fail(where, "write", path, ELOOP, code);
        refuse_planted_link(where, path, at, st, code);
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
        if (n < 0) io_fail(where, "write", path, errno, code);
        if (static_cast<size_t>(n) >= link.size()) io_fail(where, "write", path, ENAMETOOLONG, code);
        const std::string to(link.data(), static_cast<size_t>(n));
        at = to[0] == '/' ? to : folder_of(at) + "/" + to;
    }
    const std::string name = base_of(at);
    if (name.empty() || name == "." || name == "..") io_fail(where, "write", path, EISDIR, code);
    return at;
}

// Temporary files still open, for the end of the process: a recording cut short there (a daemon thread
// never comes back) leaves no hidden file behind. The lock is held for a few instructions only. A child made
// by fork() inherits the list but not the files' owner: it removes nothing at its exit.
std::mutex& live_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<std::pair<int, std::string>>& live_files() {
    static auto* v = new std::vector<std::pair<int, std::string>>;
    return *v;
}
bool g_exiting = false;  // under live_mutex
pid_t g_owner = 0;       // the process that made the files listed, under live_mutex

void remove_live_files() {
    std::lock_guard<std::mutex> g(live_mutex());
    g_exiting = true;
    if (g_owner == ::getpid())
        for (const auto& [dir, name] : live_files()) ::unlinkat(dir, name.c_str(), 0);
    live_files().clear();
}

// Registers a temporary file; false once the process is ending (the caller removes it at once).
bool enlist(int dir, const std::string& name) {
    static const bool at_exit = (std::atexit(remove_live_files), true);
    (void)at_exit;
    std::lock_guard<std::mutex> g(live_mutex());
    if (g_exiting) return false;
    if (g_owner != ::getpid()) {
        live_files().clear();  // the parent's, after a fork()
        g_owner = ::getpid();
    }
    live_files().emplace_back(dir, name);
    return true;
}

void delist(int dir, const std::string& name) {
    std::lock_guard<std::mutex> g(live_mutex());
    auto& v = live_files();
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].first == dir && v[i].second == name) {
            v[i] = std::move(v.back());
            v.pop_back();
            return;
        }
    }
}

std::string random_suffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 gen{std::random_device{}()};
    std::string s;
    for (int i = 0; i < 10; ++i) s += kChars[gen() % (sizeof kChars - 1)];
    return s;
}

}  // namespace

void fail_next_file_write(int error_number) { g_fail_next_write.store(error_number); }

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

TempFile::TempFile(std::string_view where, const std::string& target, GenTLCode code)
    : where_(where), target_(target), code_(code) {
    const std::string at = resolve_target(where_, target_, code_);
    const std::string folder = folder_of(at);
    name_ = base_of(at);
    shown_folder_ = absolute_name(folder);
    dir_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) io_fail(where_, "write", target_, errno, code_);
    // Made as any new file of the folder would be: the process umask applies without being read, and the
    // kept mode of an existing target is set at Commit.
    for (int tries = 0; fd_ < 0; ++tries) {
        const std::string name = ".pelkora-save-" + random_suffix();
        fd_ = ::openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temp_ = name;
        } else if (errno != EEXIST || tries == 100) {
            const int e = errno;
            ::close(dir_);
            dir_ = -1;
            io_fail(where_, "write", target_, e, code_);
        }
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
    // unless it is a regular file the caller may write, whose mode the new content keeps.
    int refusal = 0;
    bool not_regular = false;
    struct stat st {};
    if (::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode))
            refusal = EISDIR;
        else if (!S_ISREG(st.st_mode))
            not_regular = true;
        else
            refusal = write_refusal(dir_, name_.c_str());
        if (!refusal && !not_regular && ::fchmod(fd_, st.st_mode & 07777) != 0) refusal = errno;
    } else if (errno != ENOENT) {
        refusal = errno;
    }
    if (!refusal && !not_regular && !cut_to_size()) refusal = errno;
    if (!refusal && !not_regular && ::close(std::exchange(fd_, -1)) != 0) refusal = errno;
    if (!refusal && !not_regular && ::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) refusal = errno;
    if (!refusal && !not_regular) {
        delist(dir_, temp_);
        temp_.clear();
        Discard();
        return;
    }
    const std::string reason = not_regular ? std::string("not a regular file") : std::strerror(refusal);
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
               GenTLCode code) {
    TempFile file(where, path, code);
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

void save_bytes(std::string_view where, const std::string& path, const void* data, size_t size, GenTLCode code) {
    save_file(
        where, path,
        [&](std::FILE* f) {
            if (size && std::fwrite(data, 1, size, f) != size) io_fail(where, "write", path, errno ? errno : EIO, code);
        },
        code);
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
