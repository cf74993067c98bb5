#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "GCBase/exceptions.h"

namespace pelkora_sdk {

namespace {

std::atomic<int> g_fail_next_write{0};

[[noreturn]] void io_fail(std::string_view where, std::string_view verb, const std::string& path, int error,
                          GenTLCode code) {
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
    what.append("cannot ").append(verb).append(" '").append(shown).append("': ").append(std::strerror(error));
    if (code == GenTLCode::None) fail_as<GenICam::RuntimeException>(where, what);
    fail(where, what, code);
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The mode a new file would get: the target's own when it exists, else 0666 less the umask.
mode_t target_mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void fail_next_file_write(int error_number) { g_fail_next_write.store(error_number); }

void save_file(std::string_view where, const std::string& path, const std::function<void(std::FILE*)>& write,
               GenTLCode code) {
    if (path.empty() || path.find('\0') != std::string::npos) io_fail(where, "write", path, EINVAL, code);
    std::string tmp = folder_of(path) + "/.pelkora-save-XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) io_fail(where, "write", path, errno, code);
    tmp.assign(name.data());
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        const int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        io_fail(where, "write", path, e, code);
    }
    auto abandon = [&](int e) {
        std::fclose(f);
        ::unlink(tmp.c_str());
        io_fail(where, "write", path, e, code);
    };
    try {
        write(f);
    } catch (...) {
        std::fclose(f);
        ::unlink(tmp.c_str());
        throw;
    }
    if (const int injected = g_fail_next_write.exchange(0)) abandon(injected);
    if (std::fflush(f) != 0 || std::ferror(f)) abandon(errno ? errno : EIO);
    if (::fchmod(fd, target_mode(path)) != 0) abandon(errno);
    if (std::fclose(f) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        io_fail(where, "write", path, e, code);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        io_fail(where, "write", path, e, code);
    }
}

void save_bytes(std::string_view where, const std::string& path, const void* data, size_t size, GenTLCode code) {
    save_file(where, path, [&](std::FILE* f) {
        if (size && std::fwrite(data, 1, size, f) != size) io_fail(where, "write", path, errno ? errno : EIO, code);
    }, code);
}

TempFile::TempFile(std::string_view where, const std::string& target, GenTLCode code)
    : where_(where), target_(target), code_(code) {
    if (target.empty() || target.find('\0') != std::string::npos) io_fail(where_, "write", target_, EINVAL, code_);
    std::string tmp = folder_of(target) + "/.pelkora-save-XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) io_fail(where_, "write", target_, errno, code_);
    temp_.assign(name.data());
}

TempFile::TempFile(TempFile&& other) noexcept
    : where_(std::move(other.where_)), target_(std::move(other.target_)), temp_(std::move(other.temp_)),
      code_(other.code_), fd_(other.fd_), size_(other.size_) {
    other.fd_ = -1;
}

TempFile::~TempFile() { Discard(); }

void TempFile::fail_io(int error) { io_fail(where_, "write", target_, error, code_); }

void TempFile::Write(const void* data, size_t size) {
    WriteAt(size_, data, size);
}

void TempFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0) fail_io(EBADF);
    if (const int injected = g_fail_next_write.exchange(0)) fail_io(injected);
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_io(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (offset + size > size_) size_ = offset + size;
}

void TempFile::Commit() {
    if (fd_ < 0) fail_io(EBADF);
    if (::fchmod(fd_, target_mode(target_)) != 0) fail_io(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp_.c_str());
        fail_io(e);
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp_.c_str());
        fail_io(e);
    }
    temp_.clear();
}

void TempFile::Discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

std::string read_file(std::string_view where, const std::string& path, size_t max_size, GenTLCode code) {
    if (path.empty() || path.find('\0') != std::string::npos) io_fail(where, "read", path, ENOENT, code);
    // Opened without blocking and checked before any read: a FIFO would wait for ever, a device never ends.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) io_fail(where, "read", path, errno, code);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        io_fail(where, "read", path, e, code);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        io_fail(where, "read", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, code);
    }
    if (static_cast<uint64_t>(st.st_size) > max_size) {
        ::close(fd);
        io_fail(where, "read", path, EFBIG, code);
    }
    std::string out;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            io_fail(where, "read", path, e, code);
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > max_size) {
            ::close(fd);
            io_fail(where, "read", path, EFBIG, code);
        }
        out.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace pelkora_sdk
