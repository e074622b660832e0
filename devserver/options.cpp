#include "options.h"

#include <cstdlib>
#include <stdexcept>

namespace devserver {

std::string usageText()
{
    return "Usage: velmora-devserver [options]\n"
           "Local Velmora agent service on 127.0.0.1.\n"
           "The local account's credential is the service's key: the bearer token that only\n"
           "the user who started the service can read.\n\n"
           "  --port N            port to listen on (default 3333; 0 picks a free port)\n"
           "  --db PATH           SQLite database file, or :memory: (default "
           "$XDG_DATA_HOME/velmora/devserver.sqlite3)\n"
           "  --token-ttl S       access token lifetime in seconds (default 900)\n"
           "  --refresh-ttl S     refresh token lifetime in seconds (default 2592000)\n"
           "  --refresh-grace S   seconds a rotated refresh token still works (default 10)\n"
           "  --tool-timeout S    seconds a chat turn waits for a tool result (default 60)\n"
           "  --pace F            scale of the scripted delays, 0 for none (default 1)\n"
           "  --max-threads N     most worker threads (default 1024)\n"
           "  --head-timeout MS   longest wait for a request head (default 10000)\n"
           "  --max-waiting-heads N  connections waiting for their head at once; one more\n"
           "                      closes the longest waiting (default 64)\n"
           "  --test-control      enable POST /__test/next-turn and GET /__test/requests\n"
           "  --graph-size N      pad each new account's memory graph with generated memories\n"
           "                      to N nodes (default 0: the seeded few dozen only)\n"
           "  --quiet             no request log on standard error\n"
           "  --secret-fd N       read the service's key from descriptor N (0: standard input)\n"
           "                      instead of making one and publishing it, with the address,\n"
           "                      in $XDG_RUNTIME_DIR/velmora/service-PORT.json (mode 0600)\n"
           "  --help              this text\n";
}

std::string defaultDatabasePath()
{
    std::string base;
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/share";
    else
        base = ".";
    return base + "/velmora/devserver.sqlite3";
}

namespace {

long toLong(const std::string &name, const std::string &value, long min, long max)
{
    std::size_t used = 0;
    long v = 0;
    try {
        v = std::stol(value, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    if (used != value.size() || value.empty() || v < min || v > max)
        throw std::invalid_argument(name + " needs a whole number from " + std::to_string(min) +
                                    " to " + std::to_string(max));
    return v;
}

double toDouble(const std::string &name, const std::string &value)
{
    std::size_t used = 0;
    double v = -1;
    try {
        v = std::stod(value, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    if (used != value.size() || value.empty() || !(v >= 0) || v > 100)
        throw std::invalid_argument(name + " needs a number from 0 to 100");
    return v;
}

} // namespace

ParseResult parseOptions(const std::vector<std::string> &args)
{
    Options o;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            std::string name = args[i];
            std::optional<std::string> inlineValue;
            if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            auto value = [&]() -> std::string {
                if (inlineValue)
                    return *inlineValue;
                if (i + 1 >= args.size())
                    throw std::invalid_argument(name + " needs a value");
                return args[++i];
            };
            if (name == "--help" || name == "-h")
                return {std::nullopt, 0, usageText()};
            else if (name == "--port")
                o.port = int(toLong(name, value(), 0, 65535));
            else if (name == "--db")
                o.db = value();
            else if (name == "--token-ttl")
                o.tokenTtlSeconds = int(toLong(name, value(), 1, 365L * 24 * 3600));
            else if (name == "--refresh-ttl")
                o.refreshTtlSeconds = int(toLong(name, value(), 1, 3650L * 24 * 3600));
            else if (name == "--refresh-grace")
                o.refreshGraceSeconds = int(toLong(name, value(), 0, 3600));
            else if (name == "--tool-timeout")
                o.toolTimeoutSeconds = int(toLong(name, value(), 1, 24 * 3600));
            else if (name == "--pace")
                o.pace = toDouble(name, value());
            else if (name == "--max-threads")
                o.maxThreads = int(toLong(name, value(), 4, 100000));
            else if (name == "--head-timeout")
                o.headTimeoutMs = int(toLong(name, value(), 100, 3600'000));
            else if (name == "--max-waiting-heads")
                o.maxWaitingHeads = int(toLong(name, value(), 1, 100000));
            else if (name == "--test-control")
                o.testControl = true;
            else if (name == "--graph-size")
                o.graphSize = int(toLong(name, value(), 0, 200'000));
            else if (name == "--secret-fd")
                o.keyFd = int(toLong(name, value(), 0, 65535));
            else if (name == "--quiet")
                o.quiet = true;
            else
                throw std::invalid_argument("unknown option " + name);
            if (inlineValue && (name == "--test-control" || name == "--quiet"))
                throw std::invalid_argument(name + " takes no value");
        }
    } catch (const std::invalid_argument &e) {
        return {std::nullopt, 2,
                std::string("velmora-devserver: ") + e.what() + "\n\n" + usageText()};
    }
    if (o.db.empty())
        o.db = defaultDatabasePath();
    return {o, 0, {}};
}

} // namespace devserver
