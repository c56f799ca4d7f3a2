#include "server/HttpServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace display {

namespace {

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The program's path, searched on PATH like a shell would, or empty.
std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// The text of an HTML attribute: the address cannot end it.
std::string attributeText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::filesystem::path openThroughFile(const std::string& url) {
    try {
        std::filesystem::path folder;
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) folder = runtime;
        std::error_code ec;
        if (folder.empty() || !std::filesystem::is_directory(folder, ec)) folder = std::filesystem::temp_directory_path();
        std::string name = (folder / "lardera-open-XXXXXX.html").string();
        // mkstemps makes it 0600 and never follows a name someone else placed.
        const int fd = mkstemps(name.data(), 5);
        if (fd < 0) {
            std::cerr << "Lardera display: cannot write the file that opens the page in " << folder.string() << "\n";
            return {};
        }
        const std::string target = attributeText(url);
        const std::string page = "<!doctype html><meta charset=\"utf-8\"><title>Lardera</title>"
                                 "<meta http-equiv=\"refresh\" content=\"0;url=" + target + "\">"
                                 "<a href=\"" + target + "\">Lardera</a>\n";
        const bool written = write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
        close(fd);
        if (!written) {
            std::filesystem::remove(name, ec);
            return {};
        }
        openInBrowser("file://" + name);
        return name;
    } catch (...) {
        return {};
    }
}

std::string randomToken() {
    std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int word = 0; word < 4; ++word) {
        uint32_t bits = static_cast<uint32_t>(device());
        for (int digit = 0; digit < 8; ++digit, bits >>= 4) token += kHex[bits & 0xf];
    }
    return token;
}

void openInBrowser(const std::string& url) {
    try {
        // BROWSER may list several commands separated by ':'; the first one is used,
        // with "%s" standing for the address when it is given.
        std::vector<std::string> args;
        if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
            const std::string value = browser;
            args = splitWords(value.substr(0, value.find(':')));
        }
        if (args.empty()) args = {"xdg-open"};
        bool placed = false;
        for (auto& arg : args)
            if (arg == "%s") arg = url, placed = true;
        if (!placed) args.push_back(url);

        const std::string program = findProgram(args.front());
        if (program.empty()) {
            std::cerr << "Lardera display: no browser to open the page with (set BROWSER)\n";
            return;
        }
        // Everything the child needs is built before fork: after it, a threaded
        // process may only make async-signal-safe calls.
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        const pid_t child = fork();
        if (child < 0) return;
        if (child == 0) {
            // The grandchild is adopted by init, so nobody has to wait for the browser.
            setsid();
            if (fork() != 0) _exit(0);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, STDIN_FILENO);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            // The listening socket must not live on in the browser.
            if (close_range(3, ~0u, 0) != 0)
                for (int fd = 3; fd < 4096; ++fd) close(fd);
            execve(program.c_str(), argv.data(), environ);
            _exit(127);
        }
        // The middle process exits at once.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    } catch (...) {
    }
}

} // namespace display
