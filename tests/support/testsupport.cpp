// Shared test helpers.
#include "testsupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>

// Gives tests their surroundings: folders that clean up after themselves, file and text helpers,
// environment variables that are put back, and other programs' output. ExifTool builds on
// RunProgram, which returns the captured text, and on Lines, which splits it. The environment is
// shared by the whole process, so a ScopedEnv also affects programs started while it lives.
extern char** environ;

namespace tamsel::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamsel-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so afterwards the pattern holds the real name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    // A test may have taken rights away. Each folder gets them back before the iterator steps into
    // it, since a closed folder could be neither listed nor emptied.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Links are left out because changing permissions follows them, possibly to a folder
        // outside this one.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

void EnsureVips() {
    static std::once_flag once;
    // If the start throws, the flag stays unset and the next call tries again.
    std::call_once(once, [] {
        if (VIPS_INIT("tamsel-tests") != 0) throw std::runtime_error("vips init failed");
    });
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A line counts only once its break is found: "a\nb\n" gives a and b, while "a\nb" gives only a.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    // Copied at once, as setenv may invalidate the pointer; old_ stays empty for an unset
    // variable, which differs from one set to "".
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        setenv(name_.c_str(), value, 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::optional<std::string> RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The engine confines ImageMagick in this process through its environment; the tools that
    // check its work must read files freely.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).rfind("MAGICK_CONFIGURE_PATH=", 0) != 0)
            environment.emplace_back(*e);
    }
    std::vector<char*> envp;
    // Pointers are taken only once the list is complete, because growing it could move the
    // strings.
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipefd[2];
    if (pipe(pipefd) != 0) return std::nullopt;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        close(pipefd[0]);
        close(pipefd[1]);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While this process held the write end open, the read loop below would never see the end of
    // the output.
    close(pipefd[1]);
    std::string out;
    char buffer[4096];
    // Reads to the end before waiting: a child with more output than the pipe holds would
    // otherwise block, and waitpid with it.
    for (ssize_t n; (n = read(pipefd[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

std::optional<std::vector<std::string>> ExifTool(const std::filesystem::path& file,
                                                 const std::vector<std::string>& tags) {
    // With -f a missing tag still prints a line, so it does not shift the values after it.
    std::vector<std::string> args = {"exiftool", "-s3", "-n", "-f"};
    for (const std::string& t : tags) args.push_back("-" + t);
    args.push_back(file.string());
    std::optional<std::string> out = RunProgram(args);
    if (!out) return std::nullopt;
    return Lines(*out);
}

}  // namespace tamsel::test
