/*
 * Turns the host's arguments into settings and runs the application under one of two hosts. Both
 * go through one shared start-up, which sets up the platform, puts a session over the application
 * and then hands that session to the host's own serve step. The headless host feeds lines from
 * standard input straight into the session and can write a final snapshot. The server host puts
 * the session behind a service and an HTTP server and turns that service in a loop until a signal
 * sets the shared stop flag. Refused arguments throw; failures while serving come back as a
 * nonzero status.
 */
#include "DisplayHost.h"
#include "foundation/ResourceRoot.h"

#include "DisplaySession.h"
#include "MainThreadService.h"
#include "server/DisplayService.h"
#include "server/HttpServer.h"

#include "foundation/BackendUrl.h"
#include "uikit/UIKit.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace display {

namespace {

// Set by the signal handler and read by the server host's loop. Nothing sets it back to false, so
// one signal ends serving for the rest of the process.
std::atomic<bool> stopRequested{false};

// A browser that never asks for the page has long had its chance by then.
constexpr auto kOpenerLifetime = std::chrono::seconds(30);

// Only sets the flag, because very little else may be done inside a signal handler; the clean-up
// happens after the loop.
void onSignal(int) { stopRequested = true; }

bool validToken(const std::string& token)
{
    return token.size() >= 16 && token.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Accepts the text only when the whole of it is the number: "80x" stops after 2 of 3 characters
// and is refused, and "70000" is read in full but is over 65535.
uint16_t parsePort(const std::string& text)
{
    size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used);
    } catch (const std::exception&) {
        // Zero can't equal the length of a non-empty text, so a failed conversion is refused by
        // the check below, which tests for empty text separately.
        used = 0;
    }
    if (used != text.size() || text.empty() || value > 65535)
        throw std::invalid_argument("--port must be a number from 0 to 65535");
    return static_cast<uint16_t>(value);
}

// The start-up both hosts share: the platform's display services, the
// session over the application, its recording if asked; then the host's own work.
class SessionHost : public ApplicationHost {
public:
    explicit SessionHost(HostSettings s) : settings_(std::move(s)) {}

    int run(UIApplication& app) final
    {
        configurePlatform();
        // The session takes version 1 of the application in its constructor, so the platform is
        // set up before this line.
        DisplaySession session(app);
        if (!settings_.recordFile.empty())
            session.recordTo(settings_.recordFile);
        return serve(session);
    }

protected:
    virtual int serve(DisplaySession& session) = 0;

    static int configurationFailed(const ConfigurationError& e)
    {
        std::cerr << "lardera: configuration error: " << e.what() << '\n';
        return 2;
    }

    HostSettings settings_;
};

class HeadlessHost : public SessionHost {
public:
    using SessionHost::SessionHost;

private:
    int serve(DisplaySession& session) override
    {
        try {
            return readEvents(session);
        } catch (const ConfigurationError& e) {
            return configurationFailed(e);
        }
    }

    int readEvents(DisplaySession& session)
    {
        // Blank lines are counted too, so a refusal names the line as it stands in the input.
        std::string line;
        size_t number = 0;
        int status = 0;
        while (std::getline(std::cin, line)) {
            ++number;
            // The carriage return is in the set so that a blank line ending in CRLF is skipped as
            // well.
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            auto answer = session.apply(line);
            // A refused event ends the reading, but what earlier events did stays and still goes
            // into the snapshot below.
            if (answer.status != 200) {
                std::cerr << "lardera: event on line " << number << " refused: "
                          << json::Value::parse(answer.body()).find("error")->asString() << '\n';
                status = 1;
                break;
            }
        }
        session.refresh();
        if (!settings_.snapshotFile.empty()) {
            std::ofstream out(settings_.snapshotFile, std::ios::binary);
            out << session.snapshot() << '\n';
            if (!out) {
                std::cerr << "lardera: cannot write the snapshot to " << settings_.snapshotFile << '\n';
                // Replaces the 1 of a refused event: with both failures the status is 2.
                return 2;
            }
        }
        return status;
    }
};

class ServerHost : public SessionHost {
public:
    using SessionHost::SessionHost;

private:
    int serve(DisplaySession& session) override
    {
        MainThreadService service(session);

        ServerConfig config;
        config.bindAddress = settings_.bindAddress;
        config.port = settings_.port;
        // An empty token means none was given, since the argument parser refuses an empty one.
        config.token = settings_.token.empty() ? randomToken() : settings_.token;
        const std::filesystem::path source = resourceRoot();
        config.webRoot = source / "display" / "web";
        config.staticMounts = {{"vendor/leaflet/", source / "node_modules" / "leaflet" / "dist"},
                               {"vendor/leaflet.markercluster/", source / "node_modules" / "leaflet.markercluster" / "dist"}};
        config.assetsRoot = UIImage::assetsFolder();
        // The page's policy names the tiles' origin, https or http on loopback, and no other.
        if (const TileUrlCheck tiles = checkTileUrlTemplate(Settings::current().mapTileUrl); tiles.accepted)
            config.imageOrigins.push_back(tiles.origin);
        // Declared after the service, so it is destroyed first, while the service it was given
        // still exists.
        HttpServer server(config, service);
        try {
            server.start();
        } catch (const std::exception& e) {
            std::cerr << "lardera: the display cannot listen: " << e.what() << '\n';
            return 2;
        }
        std::cerr << "Lardera display: " << server.pageURL() << std::endl;
        // The browser is started on a file that hands it the address, so the
        // token is on no command line; the file goes once the page is asked for.
        std::filesystem::path opener;
        // The path stays empty when no browser is opened, and empty means there is no file to
        // remove.
        if (settings_.openBrowser)
            opener = openThroughFile(server.pageURL());
        const auto openedAt = std::chrono::steady_clock::now();
        auto removeOpener = [&] {
            // Taking an error code keeps a failed removal from throwing out of the loop; clearing
            // the path makes the removal happen once.
            std::error_code ignored;
            std::filesystem::remove(opener, ignored);
            opener.clear();
        };

        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        int status = 0;
        try {
            // The flag is looked at between turns, so a signal takes effect once the current turn
            // returns.
            while (!stopRequested) {
                service.turn(std::chrono::milliseconds(200));
                if (!opener.empty()
                    && (server.pagesServed() > 0 || std::chrono::steady_clock::now() - openedAt > kOpenerLifetime))
                    removeOpener();
            }
        } catch (const ConfigurationError& e) {
            status = configurationFailed(e);
        }
        // A signal and a configuration error both lead here. The file is still there if the loop
        // ended before the page was served or the lifetime ran out.
        if (!opener.empty())
            removeOpener();
        service.close();
        server.stop();
        return status;
    }
};

} // namespace

// Reads the arguments from left to right, so a repeated flag keeps its last value, and the later
// of --token and --token-file wins.
HostSettings parseHostArguments(const std::vector<std::string>& args)
{
    HostSettings s;
    // Moves the caller's index onto the value, so the loop's own step goes past it: with "--port"
    // at 0 and "9000" at 1, reading continues at 2.
    auto value = [&](size_t& i, const std::string& flag) -> const std::string& {
        if (i + 1 >= args.size())
            throw std::invalid_argument(flag + " needs a value");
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
            if (!validToken(s.token))
                throw std::invalid_argument("--token must be at least 16 hex digits");
        } else if (a == "--token-file") {
            // Beside --token, whose value any local user reads on the command line.
            const std::string& file = value(i, a);
            std::ifstream in(file, std::ios::binary);
            std::string line;
            // An empty file has no first line to read, so it gets the same message as one that
            // can't be opened.
            if (!in || !std::getline(in, line))
                throw std::invalid_argument("--token-file " + file + " cannot be read");
            // Trailing blanks and the carriage return of a CRLF file would fail the hex check;
            // leading blanks are kept and refused.
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
                line.pop_back();
            if (!validToken(line))
                throw std::invalid_argument("--token-file " + file + " must hold at least 16 hex digits on its first line");
            s.token = line;
        } else if (a == "--no-browser")
            s.openBrowser = false;
        else
            throw std::invalid_argument("unknown argument " + a
                                        + "\nusage: lardera [--settings FILE] [--port N] [--bind ADDR] [--token TOKEN | --token-file FILE] [--no-browser] [--record FILE]\n"
                                          "       lardera --headless [--settings FILE] [--snapshot FILE] [--record FILE] < events.jsonl");
    }
    // Checked after the loop so that --snapshot may come before --headless.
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
