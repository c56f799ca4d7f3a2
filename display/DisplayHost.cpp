/*
 * Runs the started application in one of two ways: fed with JSON events from standard input, or
 * behind an HTTP server. The arguments become a HostSettings, makeHost picks the host from it, and
 * the host's run wraps the application in a DisplaySession. The headless host applies each line
 * straight to that session; the server host puts a MainThreadService between, and its loop applies
 * what was posted. The result of run is an exit status: 0 for a normal end, 1 for a refused event,
 * 2 for a configuration error or an output or address that cannot be used.
 */
#include "DisplayHost.h"

#include "DisplaySession.h"
#include "MainThreadService.h"
#include "server/DisplayService.h"
#include "server/HttpServer.h"

#include "uikit/BackendUrl.h"
#include "uikit/UIKit.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace display {

namespace {

// Set by the signal handler, which does nothing else, and polled by the loop of ServerHost::run.
std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested = true; }

uint16_t parsePort(const std::string& text)
{
    size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // The whole text must have been read: "80x" gives `used` 2 against a size of 3. Empty text
    // needs its own test, because there 0 does equal the size. "-1" wraps to a huge value and
    // fails the range test.
    if (used != text.size() || text.empty() || value > 65535)
        throw std::invalid_argument("--port must be a number from 0 to 65535");
    return static_cast<uint16_t>(value);
}

class HeadlessHost : public ApplicationHost {
public:
    explicit HeadlessHost(HostSettings s) : settings_(std::move(s)) {}

    int run(UIApplication& app) override
    {
        // The session takes its first snapshot while it is being built, so the platform is
        // configured before that.
        configurePlatform();
        DisplaySession session(app);
        if (!settings_.recordFile.empty())
            session.recordTo(settings_.recordFile);
        try {
            return readEvents(session);
        } catch (const ConfigurationError& e) {
            std::cerr << "lardera: configuration error: " << e.what() << '\n';
            return 2;
        }
    }

private:
    int readEvents(DisplaySession& session)
    {
        std::string line;
        size_t number = 0;
        int status = 0;
        while (std::getline(std::cin, line)) {
            // Blank lines count too, so the number in a refusal matches the input's own line
            // numbering.
            ++number;
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            auto answer = session.apply(line);
            if (answer.status != 200) {
                std::cerr << "lardera: event on line " << number << " refused: "
                          << json::Value::parse(answer.body).find("error")->asString() << '\n';
                // The first refusal ends the reading, but the snapshot is still written below.
                status = 1;
                break;
            }
        }
        // A refused event takes no snapshot of its own, so the state is read once more before it
        // is written out.
        session.refresh();
        if (!settings_.snapshotFile.empty()) {
            std::ofstream out(settings_.snapshotFile, std::ios::binary);
            out << session.snapshot() << '\n';
            // A file that did not open is caught here as well, since a failed stream stays failed
            // through the writes. The 2 then replaces a 1 left by a refused event.
            if (!out) {
                std::cerr << "lardera: cannot write the snapshot to " << settings_.snapshotFile << '\n';
                return 2;
            }
        }
        return status;
    }

    HostSettings settings_;
};

class ServerHost : public ApplicationHost {
public:
    explicit ServerHost(HostSettings s) : settings_(std::move(s)) {}

    int run(UIApplication& app) override
    {
        configurePlatform();
        DisplaySession session(app);
        if (!settings_.recordFile.empty())
            session.recordTo(settings_.recordFile);
        MainThreadService service(session);

        ServerConfig config;
        config.bindAddress = settings_.bindAddress;
        config.port = settings_.port;
        // Empty means that no --token was given, as parseHostArguments refuses an empty one.
        config.token = settings_.token.empty() ? randomToken() : settings_.token;
        std::filesystem::path source(LARDERA_SOURCE_DIR);
        config.webRoot = source / "display" / "web";
        config.staticMounts = {{"vendor/leaflet/", source / "node_modules" / "leaflet" / "dist"},
                               {"vendor/leaflet.markercluster/", source / "node_modules" / "leaflet.markercluster" / "dist"}};
        config.assetsRoot = UIImage::assetsFolder();
        // The settings allow http tiles on loopback only; the page's policy names that one origin.
        if (const TileUrlCheck tiles = checkTileUrlTemplate(Settings::current().mapTileUrl);
            tiles.accepted && tiles.origin.starts_with("http://"))
            config.imageOrigins.push_back(tiles.origin);
        // Declared after the service and the session, so it is destroyed before the objects it
        // calls into.
        HttpServer server(config, service);
        try {
            server.start();
        } catch (const std::exception& e) {
            std::cerr << "lardera: the display cannot listen: " << e.what() << '\n';
            return 2;
        }
        std::cerr << "Lardera display: " << server.pageURL() << std::endl;
        if (settings_.openBrowser)
            openInBrowser(server.pageURL());

        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        int status = 0;
        try {
            while (!stopRequested) {
                // The handler only sets a flag and wakes nobody, so the wait is bounded: the flag
                // is looked at again after at most 200 ms without work.
                service.turn(std::chrono::milliseconds(200));
            }
        } catch (const ConfigurationError& e) {
            std::cerr << "lardera: configuration error: " << e.what() << '\n';
            status = 2;
        }
        // Closing comes first: it answers the queued events and releases snapshot waiters, so
        // threads blocked in the service can return before the server is stopped.
        service.close();
        server.stop();
        return status;
    }

private:
    HostSettings settings_;
};

} // namespace

HostSettings parseHostArguments(const std::vector<std::string>& args)
{
    HostSettings s;
    auto value = [&](size_t& i, const std::string& flag) -> const std::string& {
        if (i + 1 >= args.size())
            throw std::invalid_argument(flag + " needs a value");
        // Moves the caller's index onto the value, so the loop goes on after it: for "--port 9000"
        // at index 0, `i` becomes 1 here and 2 in the loop.
        return args[++i];
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--headless")
            s.headless = true;
        else if (a == "--snapshot")
            s.snapshotFile = value(i, a);
        else if (a == "--record")
            s.recordFile = value(i, a);
        else if (a == "--port")
            s.port = parsePort(value(i, a));
        else if (a == "--bind")
            s.bindAddress = value(i, a);
        else if (a == "--token") {
            s.token = value(i, a);
            if (s.token.size() < 16 || s.token.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                throw std::invalid_argument("--token must be at least 16 hex digits");
        } else if (a == "--no-browser")
            s.openBrowser = false;
        else
            throw std::invalid_argument("unknown argument " + a
                                        + "\nusage: lardera [--settings FILE] [--port N] [--bind ADDR] [--token TOKEN] [--no-browser] [--record FILE]\n"
                                          "       lardera --headless [--settings FILE] [--snapshot FILE] [--record FILE] < events.jsonl");
    }
    // Tested after the loop, so --snapshot may stand before --headless.
    if (!s.headless && !s.snapshotFile.empty())
        throw std::invalid_argument("--snapshot works with --headless only");
    return s;
}

std::unique_ptr<ApplicationHost> makeHost(HostSettings settings)
{
    if (settings.headless)
        return std::make_unique<HeadlessHost>(std::move(settings));
    return std::make_unique<ServerHost>(std::move(settings));
}

} // namespace display
