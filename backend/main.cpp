// lardera-backend: installations, app opens and Web Push for Lardera's phones.
//
//   lardera-backend --settings FILE [--data DIR] [--port N] [--bind ADDR]
//
// Exit status 2 for a usage or settings error (one line naming what is wrong),
// 1 when the service cannot start (the database, the address).

#include "api/BackendService.h"
#include "api/BackendSettings.h"
#include "api/DeliveryWorker.h"
#include "http/Server.h"
#include "push/WebPush.h"
#include "storage/Store.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// With these defaults the service listens on this machine only; other hosts need --bind.
struct Arguments {
    std::filesystem::path settings;
    std::filesystem::path data = "data";
    uint16_t port = 8070;
    std::string bind = "127.0.0.1";
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "lardera-backend: " << why << "\n"
              << "usage: lardera-backend --settings FILE [--data DIR] [--port N] [--bind ADDR]\n";
    std::exit(2);
}

Arguments parseArguments(int argc, char** argv) {
    Arguments args;
    bool haveSettings = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Moving i on makes the for loop skip the value it has just handed out.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(flag + " needs a value");
            return argv[++i];
        };
        if (flag == "--settings") {
            args.settings = value();
            haveSettings = true;
        } else if (flag == "--data") {
            args.data = value();
        } else if (flag == "--port") {
            const std::string text = value();
            // Length and digits are tested before std::stoi, so it sees at most 99999 and cannot
            // throw; 70000 gets as far as the last test and fails there.
            if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(text) > 65535)
                usage("--port must be a number from 0 to 65535 (0 takes a free port)");
            args.port = static_cast<uint16_t>(std::stoi(text));
        } else if (flag == "--bind") {
            args.bind = value();
        } else {
            usage("unknown argument " + flag);
        }
    }
    if (!haveSettings) usage("--settings FILE is required");
    return args;
}

std::string randomKey() {
    std::random_device random;
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string key;
    // sizeof counts the closing zero, so taking 1 off leaves the 62 characters. A length of 48
    // meets the 32 that isUsableMasterKey asks for.
    for (int i = 0; i < 48; ++i) key += kAlphabet[random() % (sizeof(kAlphabet) - 1)];
    return key;
}

// The operator's key when the settings give none: made at the first start in a
// file of the data folder that only this user can read, and read from it after.
std::string keptMasterKey(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string key;
    if (in && std::getline(in, key) && backend::isUsableMasterKey(key)) return key;
    // The stream is still good only if a line was read. A missing file has failed by now and goes
    // on to be made; an unusable key stops the start instead of being replaced.
    if (in) throw std::runtime_error(file.string() + " does not hold a usable master key; remove it to make a new one");
    key = randomKey();
    // O_EXCL makes the call fail if the file exists, so a key that could not be read, or that
    // another instance has just made, is not overwritten. The mode applies from the moment of
    // creation.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + file.string());
    const std::string line = key + "\n";
    // A short write counts as a failure, and fsync comes before the key is used, so the service
    // does not go on with a key that never reached the disk.
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + file.string());
    return key;
}

// The operator page's files: beside an installed binary (PREFIX/bin and
// PREFIX/share/lardera/backend/admin), or in the checkout it was built from.
std::filesystem::path adminRoot() {
    std::error_code ec;
    // With the error code, a failed read does not throw and leads to the checkout's folder. For
    // /opt/l/bin/lardera-backend the two parent steps below give /opt/l.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto installed = self.parent_path().parent_path() / "share" / "lardera" / "backend" / "admin";
        if (std::filesystem::is_regular_file(installed / "index.html", ec)) return installed;
    }
    return std::filesystem::path(LARDERA_SOURCE_DIR) / "backend" / "admin";
}

} // namespace

// Builds the parts in the order they depend on each other, waits for a signal, then stops them.
// Usage and settings errors leave before anything is created on disk.
int main(int argc, char** argv) {
    const Arguments args = parseArguments(argc, argv);
    backend::BackendSettings settings;
    try {
        settings = backend::BackendSettings::load(args.settings);
    } catch (const backend::SettingsError& e) {
        std::cerr << "lardera-backend: " << e.what() << "\n";
        return 2;
    }

    // The signals are waited for on this thread; every thread started below inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked signals stay pending, so a SIGTERM during the start is picked up by sigwait below
    // instead of killing the process halfway.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the other side has closed would otherwise end the process; now the
    // write returns an error.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        std::error_code ec;
        std::filesystem::create_directories(args.data, ec);
        if (ec || !std::filesystem::is_directory(args.data))
            throw std::runtime_error("cannot make the data folder " + args.data.string());
        // The database and the kept keys are the user's alone.
        std::filesystem::permissions(args.data, std::filesystem::perms::owner_all, ec);
        ::umask(077);

        if (settings.masterKey.empty()) {
            const auto file = args.data / "master-key";
            settings.masterKey = keptMasterKey(file);
            std::cerr << "Lardera backend: the operator's master key is in " << std::filesystem::absolute(file).string()
                      << "\n";
        }

        // Opened after the umask is set, so files created from here on get no rights for group or
        // others.
        auto store = backend::Store::open(settings.database, args.data);
        // Browsers tie a push subscription to the public key it was made with, so the key must
        // stay the same over restarts. The one in the settings wins; otherwise the store's kept
        // value is used.
        const auto vapid = backend::webpush::VapidKey::fromPrivateKey(
            settings.vapidPrivateKey.empty()
                ? store->keptValue("vapidPrivateKey",
                                   [] { return backend::webpush::VapidKey::generate().privateKey(); })
                : settings.vapidPrivateKey);

        backend::PushEndpointPolicy policy;
        policy.pushServices = settings.pushServices;
        policy.testPushService = settings.testPushService;
        policy.testCA = settings.testPushCA;
        // Declared after the store and the key it refers to, so it is destroyed, and its threads
        // joined, before them.
        backend::DeliveryWorker deliveries(*store, vapid, settings.vapidSubject, policy, {}, backend::nowMillis);
        backend::BackendService service(settings, *store, vapid.publicKey(), adminRoot(), &deliveries);

        webserver::ServerOptions options;
        options.bindAddress = args.bind;
        options.port = args.port;
        options.hostRule = webserver::HostRule::Any;
        options.originRule = webserver::OriginRule::Cors;
        options.allowedOrigins = settings.allowedOrigins;
        options.corsMethods = "GET, POST";
        options.corsHeaders = "Content-Type, X-Application-Id, X-Client-Key, Authorization";
        options.maxBodyBytes = backend::kMaxClientBodyBytes;
        webserver::Server server(options, service);
        // The server goes first: if it cannot start, the exception leaves before any delivery is
        // claimed.
        server.start();
        deliveries.start();
        std::cerr << "Lardera backend: " << server.address() << "\n"
                  << "Lardera backend operator page: " << server.address() << "/admin/\n";

        int signal = 0;
        sigwait(&stopSignals, &signal);
        // The order matters: first no new requests, then the batches on the wire finish, and the
        // flush comes after their last outcomes.
        server.stop();
        deliveries.stop();
        store->flush();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "lardera-backend: " << e.what() << "\n";
        return 1;
    }
}
