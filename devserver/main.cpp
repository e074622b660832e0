// velmora-devserver: the local Velmora agent service (see README and devserver/server.h).
#include "options.h"
#include "server.h"
#include "service_key.h"

#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const devserver::ParseResult parsed = devserver::parseOptions(args);
    if (!parsed.options) {
        std::fputs(parsed.message.c_str(), parsed.exitCode == 0 ? stdout : stderr);
        return parsed.exitCode;
    }
    // Everything the service writes (database, journal, published key) is the user's alone.
    ::umask(077);
    if (sodium_init() < 0) {
        std::fputs("velmora-devserver: libsodium failed to initialise\n", stderr);
        return 1;
    }

    // Writes to a closed connection must fail, not kill the process. SIGINT and SIGTERM are
    // taken by a dedicated thread (blocked here so that every later thread inherits the mask).
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Each connection takes two descriptors (its socket and the guard's watch on it): take
    // the most the system allows this process rather than the customary 1024.
    if (rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    devserver::Options options = *parsed.options;
    // The model's key may come in the environment (the app hands it over so); it is taken out
    // at once so that nothing this process starts inherits it.
    std::optional<std::string> environmentKey;
    if (const char *key = std::getenv("VELMORA_LLM_KEY")) {
        environmentKey = key;
        ::unsetenv("VELMORA_LLM_KEY");
    }
    if (const auto failure = devserver::resolveModel(options, environmentKey)) {
        std::fprintf(stderr, "velmora-devserver: %s\n", failure->c_str());
        // A mistake on the command line stops the service; one in the config file (which the
        // app's settings share) leaves it serving, and every chat turn names the mistake.
        const devserver::ModelFlags &f = options.modelFlags;
        if (f.url || f.model || f.keyFile || f.maxSteps || f.historyTokens || f.timeoutSeconds ||
            f.configPath)
            return 2;
        options.model = devserver::ModelSettings{};
        options.modelProblem = *failure;
    }
    if (options.keyFd >= 0) {
        auto key = devserver::readKeyFromFd(options.keyFd);
        if (!key) {
            std::fprintf(stderr, "velmora-devserver: %s\n", key.error().c_str());
            return 1;
        }
        options.key = std::move(*key);
    } else {
        options.key = devserver::newKey();
    }

    std::unique_ptr<devserver::DevServer> server;
    try {
        server = std::make_unique<devserver::DevServer>(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmora-devserver: %s\n", e.what());
        return 1;
    }
    const int port = server->bind();
    if (port <= 0) {
        std::fprintf(stderr, "velmora-devserver: cannot listen on 127.0.0.1:%d\n",
                     parsed.options->port);
        return 1;
    }
    const std::string baseUrl = "http://127.0.0.1:" + std::to_string(port);
    // A service started by hand tells its user where it is and what its key is, in a file
    // nobody else can read; the app reads it there.
    std::string published;
    if (options.keyFd < 0) {
        auto path = devserver::publishKey(port, baseUrl, options.key);
        if (!path) {
            std::fprintf(stderr, "velmora-devserver: %s\n", path.error().c_str());
            return 1;
        }
        published = *path;
        std::fprintf(stderr, "velmora-devserver: address and key in %s\n", published.c_str());
    }
    std::cout << "listening " << baseUrl << std::endl; // flushed
    std::fprintf(stderr, "velmora-devserver: database %s%s\n", parsed.options->db.c_str(),
                 parsed.options->testControl ? ", test control on" : "");
    if (options.model.configured())
        std::fprintf(stderr, "velmora-devserver: agent model %s at %s%s\n",
                     options.model.model.c_str(), options.model.url.c_str(),
                     options.model.key.empty() ? ", no API key" : ", with an API key");

    std::thread([&server, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server->stop();
    }).detach();

    server->run();
    if (!published.empty())
        ::unlink(published.c_str());
    return 0;
}
