// ip_filer_test_util.h — what the filer tests share: running a command for its output, and the project's
// Python with the independent readers (Pillow, tifffile, OpenCV, numpy).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ip_filer_test {

// The command's standard output.
inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The project's .venv Python when it has the readers, else "" (the tests that need it skip).
inline std::string independent_python() {
    const auto py = std::filesystem::path(PELKORA_SDK_TEST_DATA) / ".." / ".." / ".." / ".venv" / "bin" / "python";
    if (!std::filesystem::exists(py)) return "";
    const std::string probe = "'" + py.string() + "' -c 'import PIL, tifffile, cv2, numpy' >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0 ? py.string() : "";
}

// A shell command that runs `script` with `python`, then the arguments.
inline std::string python_command(const std::string& python, const std::string& script, const std::string& args) {
    return "'" + python + "' -c \"$(cat <<'PY'\n" + script + "\nPY\n)\"" + args;
}

}  // namespace ip_filer_test
