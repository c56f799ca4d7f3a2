// The application as a process, timed and measured from outside:
//   bench_process coldstart LARDERA N          start to the first snapshot served, N times
//   bench_process memory LARDERA ROAD K...     peak resident memory of --headless through K roads
// Each prints one line per figure, `name value unit`, for bench/run.

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Ends the whole program with status 1, so the helpers below return only on success and their
// callers test nothing.
[[noreturn]] void fail(const std::string& why)
{
    std::cerr << "bench_process: " << why << '\n';
    std::exit(1);
}

// Makes a new token for each start: the child gets it on its command line and getScreen sends it
// back in the request.
std::string hexToken()
{
    std::random_device rd;
    static const char digits[] = "0123456789abcdef";
    std::string t;
    for (int i = 0; i < 32; ++i)
        t += digits[rd() % 16];
    return t;
}

// The caller waits for pid and, when stderrFd is not -1, closes it.
struct Child {
    pid_t pid = -1;
    int stderrFd = -1;
};

// stdinFile empty: /dev/null. Standard output goes to /dev/null; standard
// error comes back through a pipe when asked for, otherwise /dev/null too.
Child spawn(const std::vector<std::string>& args, const std::string& stdinFile, bool wantStderr)
{
    int pipeFds[2] = {-1, -1};
    if (wantStderr && pipe2(pipeFds, O_CLOEXEC) != 0)
        fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // dup2 clears close-on-exec on the copy, so descriptor 2 stays open in the new program while
    // both original pipe ends close there.
    if (wantStderr)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child c;
    // argv[0] is used as a path, with no search through PATH. Errors come back as the return
    // value, not in errno.
    int rc = posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        fail("cannot start " + args[0] + ": " + std::strerror(rc));
    if (wantStderr) {
        // The parent must drop its own write end. Otherwise the pipe would not reach end of file
        // when the child dies, and readListeningPort would wait for ever.
        close(pipeFds[1]);
        c.stderrFd = pipeFds[0];
    }
    return c;
}

// The port from "Lardera display: http://127.0.0.1:PORT/#token=...".
int readListeningPort(int fd)
{
    std::string seen;
    char buf[512];
    const std::string marker = "http://127.0.0.1:";
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            fail("lardera ended before listening; it wrote: " + seen);
        seen.append(buf, static_cast<size_t>(n));
        size_t at = seen.find(marker);
        if (at != std::string::npos) {
            // A read may end in the middle of the number, so the port counts only once the slash
            // after it has come. With 8080 split after 80, an early atoi would give 80.
            size_t end = seen.find('/', at + marker.size());
            if (end != std::string::npos)
                return std::atoi(seen.c_str() + at + marker.size());
        }
    }
}

// GET /api/screen; answers the body of a 200.
std::string getScreen(int port, const std::string& token)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        fail("connect: " + std::string(std::strerror(errno)));
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string request = "GET /api/screen HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                          + "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
    if (send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        fail("send");
    std::string answer;
    char buf[16384];
    size_t headerEnd = std::string::npos;
    size_t length = 0;
    for (;;) {
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        answer.append(buf, static_cast<size_t>(n));
        if (headerEnd == std::string::npos && (headerEnd = answer.find("\r\n\r\n")) != std::string::npos) {
            // Header names may come in any case, so a lowered copy is searched and the answer
            // stays as it was.
            std::string head = answer.substr(0, headerEnd);
            std::transform(head.begin(), head.end(), head.begin(), [](unsigned char ch) { return std::tolower(ch); });
            size_t cl = head.find("content-length:");
            if (cl == std::string::npos)
                fail("no content-length in: " + head);
            length = std::strtoul(head.c_str() + cl + 15, nullptr, 10);
        }
        // Stops at the full body without waiting for the connection to close, which could add to
        // the time. A header ending at 100 and a length of 2,000 need 2,104 bytes, the 4 being the
        // line ends that close the header.
        if (headerEnd != std::string::npos && answer.size() >= headerEnd + 4 + length)
            break;
    }
    close(s);
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0)
        fail("GET /api/screen answered: " + answer.substr(0, 200));
    return answer.substr(headerEnd + 4);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Needs at least one value. v is a copy, so sorting leaves the caller's order alone. An even count
// takes the upper middle value: 10, 12, 15, 40 give a median of 15.
void printSpread(const char* name, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::printf("%s_min %.2f ms\n%s_median %.2f ms\n%s_max %.2f ms\n", name, v.front(), name, v[v.size() / 2], name,
                v.back());
}

int coldStart(const std::string& lardera, int times)
{
    std::vector<double> listening, served;
    for (int i = 0; i < times; ++i) {
        std::string token = hexToken();
        // Both times count from here, so the first-snapshot figure includes the listening one.
        // Port 0 lets the system choose, which is why the port is read back from standard error.
        auto t0 = Clock::now();
        Child c = spawn({lardera, "--port", "0", "--no-browser", "--token", token}, "", true);
        int port = readListeningPort(c.stderrFd);
        auto t1 = Clock::now();
        std::string body = getScreen(port, token);
        auto t2 = Clock::now();
        if (body.compare(0, 11, "{\"version\":") != 0)
            fail("not a snapshot: " + body.substr(0, 100));
        // Stopped after the last time is taken, and waited for, so that the runs do not overlap.
        kill(c.pid, SIGTERM);
        int status = 0;
        waitpid(c.pid, &status, 0);
        close(c.stderrFd);
        listening.push_back(ms(t1 - t0));
        served.push_back(ms(t2 - t0));
    }
    printSpread("coldstart_listening", listening);
    printSpread("coldstart_first_snapshot", served);
    return 0;
}

int memory(const std::string& lardera, const std::string& roadFile, const std::vector<int>& counts)
{
    std::ifstream in(roadFile);
    std::stringstream road;
    road << in.rdbuf();
    if (road.str().empty())
        fail("cannot read " + roadFile);
    for (int count : counts) {
        // mkstemp writes the name over the X's, so each pass needs a fresh, writable array.
        char path[] = "/tmp/lardera-roads-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0)
            fail("mkstemp");
        {
            // The inner block ends the stream, which writes out its buffer before the child opens
            // the file.
            std::ofstream out(path);
            for (int i = 0; i < count; ++i)
                out << road.str();
        }
        close(fd);
        auto t0 = Clock::now();
        Child c = spawn({lardera, "--headless"}, path, false);
        int status = 0;
        rusage usage{};
        // wait4 gives the usage of this child alone; RUSAGE_CHILDREN would give the largest peak
        // of all the children so far.
        wait4(c.pid, &status, 0, &usage);
        auto t1 = Clock::now();
        // Removed before the status check, because fail does not return.
        unlink(path);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            fail("lardera --headless failed on " + std::to_string(count) + " roads (status " + std::to_string(status) + ")");
        // Linux gives ru_maxrss in KiB: 51,200 prints as 50.00.
        std::printf("peak_rss_roads_%d %.2f MB\n", count, static_cast<double>(usage.ru_maxrss) / 1024.0);
        std::printf("headless_time_roads_%d %.1f ms\n", count, ms(t1 - t0));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // The count is raised to at least 1, so printSpread gets no empty list; a word that is not a
    // number also runs once.
    if (args.size() == 3 && args[0] == "coldstart")
        return coldStart(args[1], std::max(1, std::atoi(args[2].c_str())));
    if (args.size() >= 4 && args[0] == "memory") {
        std::vector<int> counts;
        for (size_t i = 3; i < args.size(); ++i)
            counts.push_back(std::atoi(args[i].c_str()));
        return memory(args[1], args[2], counts);
    }
    std::cerr << "usage: bench_process coldstart LARDERA N\n"
                 "       bench_process memory LARDERA ROAD.jsonl COUNT...\n";
    return 2;
}
