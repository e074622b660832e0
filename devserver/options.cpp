#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace devserver {

std::string usageText()
{
    // The same text is the message for --help (exit code 0) and follows every parse error (exit
    // code 2).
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
           "\nAgent model (any OpenAI-compatible chat-completions server; without one a\n"
           "scripted agent answers):\n"
           "  --llm-url URL       the server's base address, ending in /v1\n"
           "                      (llama.cpp: http://127.0.0.1:8080/v1,\n"
           "                      Ollama: http://127.0.0.1:11434/v1)\n"
           "  --llm-model NAME    the model to ask\n"
           "  --llm-key-file PATH a file holding the API key; else $VELMORA_LLM_KEY is used\n"
           "                      (and removed from the service's environment). A key is never\n"
           "                      taken on the command line, where every user can read it.\n"
           "  --llm-max-steps N   model calls in one chat turn (default 8)\n"
           "  --llm-history-tokens N  estimated tokens of earlier turns sent along\n"
           "                      (default 6000; the oldest turns are dropped first)\n"
           "  --llm-timeout S     longest wait for the model's next output (default 120)\n"
           "  --config PATH       read these settings from PATH (default\n"
           "                      $XDG_CONFIG_HOME/velmora/devserver.conf when it exists;\n"
           "                      lines \"llm-url = ...\", flags win over the file)\n"
           "  --no-config         read no config file\n"
           "  --help              this text\n";
}

namespace {

// $<variable> when it is an absolute path, else ~/<fallback>, else the working folder.
std::string xdgFolder(const char *variable, const char *fallback)
{
    // Only an absolute value counts. An empty or relative variable, such as XDG_CONFIG_HOME=cfg,
    // falls back to HOME plus the fallback folder.
    if (const char *xdg = std::getenv(variable); xdg && *xdg == '/')
        return xdg;
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/" + fallback;
    // With neither variable usable, the default paths become relative to the working folder.
    return ".";
}

} // namespace

std::string defaultConfigPath()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config") + "/velmora/devserver.conf";
}

std::string defaultDatabasePath()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share") + "/velmora/devserver.sqlite3";
}

namespace {

// Accepts only text that std::stol consumes completely, within min and max inclusive. For "12x",
// used ends at 2 and the value is refused.
long toLong(const std::string &name, const std::string &value, long min, long max)
{
    std::size_t used = 0;
    long v = 0;
    try {
        v = std::stol(value, &used);
    } catch (const std::exception &) {
        // Resetting used lets the check below refuse non-numeric and unrepresentable text with the
        // same range message.
        used = 0;
    }
    // The empty test is needed: for "" stol throws, used stays 0, which equals the size 0, so
    // without it an empty value would pass as 0.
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
    // !(v >= 0) also refuses NaN, since "nan" is consumed whole by stod and every comparison with
    // NaN is false. Infinity fails the upper bound.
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
            // Only arguments starting with "--" are split, at the first '='. "--db=a=b" gives the
            // name "--db" and the value "a=b"; "-h" is never split.
            if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            // An inline value wins. Otherwise the next argument is consumed by advancing i, so the
            // loop does not read it again as an option. Flags that never call this leave the next
            // argument alone.
            auto value = [&]() -> std::string {
                if (inlineValue)
                    return *inlineValue;
                if (i + 1 >= args.size())
                    throw std::invalid_argument(name + " needs a value");
                return args[++i];
            };
            // Returns at once with exit code 0, so arguments after --help are not checked. An
            // error in an earlier argument has already thrown.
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
            else if (name == "--llm-url")
                o.modelFlags.url = value();
            else if (name == "--llm-model")
                o.modelFlags.model = value();
            else if (name == "--llm-key-file")
                o.modelFlags.keyFile = value();
            else if (name == "--llm-max-steps")
                o.modelFlags.maxSteps = int(toLong(name, value(), 1, 100));
            else if (name == "--llm-history-tokens")
                o.modelFlags.historyTokens = int(toLong(name, value(), 0, 10'000'000));
            else if (name == "--llm-timeout")
                o.modelFlags.timeoutSeconds = int(toLong(name, value(), 1, 3600));
            else if (name == "--config")
                o.modelFlags.configPath = value();
            else if (name == "--no-config")
                o.modelFlags.noConfig = true;
            else if (name == "--llm-key" || name == "--llm-api-key")
                throw std::invalid_argument(
                    name + " is not accepted: a command line is readable by every user of the "
                           "computer. Use --llm-key-file PATH or VELMORA_LLM_KEY");
            else
                throw std::invalid_argument("unknown option " + name);
            // The valueless flags never call value(), so an inline value would otherwise be
            // dropped unnoticed. This refuses "--quiet=1" after the flag was already set.
            if (inlineValue &&
                (name == "--test-control" || name == "--quiet" || name == "--no-config"))
                throw std::invalid_argument(name + " takes no value");
        }
    } catch (const std::invalid_argument &e) {
        return {std::nullopt, 2,
                std::string("velmora-devserver: ") + e.what() + "\n\n" + usageText()};
    }
    // Checked after the loop, so the order of the two flags on the command line does not matter.
    if (o.modelFlags.noConfig && o.modelFlags.configPath)
        return {std::nullopt, 2,
                "velmora-devserver: --config and --no-config exclude each other\n\n" + usageText()};
    // An empty value, as from "--db=", also gets the default path.
    if (o.db.empty())
        o.db = defaultDatabasePath();
    return {o, 0, {}};
}

namespace {

// When the text is all blanks, the first search fails and empty text is answered. Otherwise a last
// non-blank character surely exists.
std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Answers the reason for a failure, or nullopt on success. Only a successful read writes into out.
std::optional<std::string> readWholeFile(const std::string &path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read " + path + ": " + std::strerror(errno);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return "cannot read " + path;
    out = text.str();
    return std::nullopt;
}

} // namespace

// Stops at the first bad line, so the settings of earlier lines stay in `into`. Lines are numbered
// from 1 for the messages.
std::optional<std::string> readConfigText(const std::string &text, ModelFlags &into)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Everything from the first '#' is cut, so a value cannot contain '#'.
        const std::string content = trimmed(line.substr(0, line.find('#')));
        if (content.empty())
            continue;
        const auto eq = content.find('=');
        const std::string where = "line " + std::to_string(number) + ": ";
        if (eq == std::string::npos)
            return where + "expected \"name = value\"";
        const std::string name = trimmed(content.substr(0, eq));
        // The value is split at the first '=', so "llm-url = a=b" gives "a=b". An empty value is
        // accepted for the text settings.
        const std::string value = trimmed(content.substr(eq + 1));
        try {
            if (name == "llm-url")
                into.url = value;
            else if (name == "llm-model")
                into.model = value;
            else if (name == "llm-key-file")
                into.keyFile = value;
            else if (name == "llm-max-steps")
                into.maxSteps = int(toLong(name, value, 1, 100));
            else if (name == "llm-history-tokens")
                into.historyTokens = int(toLong(name, value, 0, 10'000'000));
            else if (name == "llm-timeout")
                into.timeoutSeconds = int(toLong(name, value, 1, 3600));
            else if (name == "llm-key" || name == "llm-api-key" || name == "key" ||
                     name == "api-key")
                return where + name +
                       " is not accepted in the config file; put the key in a file of its own "
                       "(mode 0600) and name it with llm-key-file";
            else
                return where + "unknown setting " + name;
        } catch (const std::invalid_argument &e) {
            return where + e.what();
        }
    }
    return std::nullopt;
}

std::optional<std::string> resolveModel(Options &options,
                                        const std::optional<std::string> &environmentKey)
{
    const ModelFlags &flags = options.modelFlags;
    ModelFlags merged;
    if (!flags.noConfig) {
        // A path named by --config must be readable, since readWholeFile then reports its absence.
        // The default path is read only when it exists. An error from exists() is taken as
        // absence.
        const std::string path = flags.configPath.value_or(defaultConfigPath());
        std::error_code ec;
        if (flags.configPath || std::filesystem::exists(path, ec)) {
            std::string text;
            if (auto failure = readWholeFile(path, text))
                return failure;
            if (auto failure = readConfigText(text, merged))
                return path + ", " + *failure;
        }
    }
    // Only flags that were given replace the file's values. A flag given as empty text still
    // counts, so an empty --llm-url clears the file's address.
    const auto over = [](auto &to, const auto &from) {
        if (from)
            to = from;
    };
    over(merged.url, flags.url);
    over(merged.model, flags.model);
    over(merged.keyFile, flags.keyFile);
    over(merged.maxSteps, flags.maxSteps);
    over(merged.historyTokens, flags.historyTokens);
    over(merged.timeoutSeconds, flags.timeoutSeconds);

    ModelSettings &m = options.model;
    // Starting from a fresh ModelSettings drops any earlier key or key file and supplies the
    // defaults for unset numbers.
    m = ModelSettings{};
    m.url = merged.url.value_or("");
    // Trailing slashes are stripped, so an address ending "/v1/" ends "/v1".
    while (m.url.ends_with('/'))
        m.url.pop_back();
    m.model = merged.model.value_or("");
    m.maxSteps = merged.maxSteps.value_or(m.maxSteps);
    m.historyTokens = merged.historyTokens.value_or(m.historyTokens);
    m.timeoutSeconds = merged.timeoutSeconds.value_or(m.timeoutSeconds);
    if (!m.url.empty() && !m.url.starts_with("http://") && !m.url.starts_with("https://"))
        return "the model address must start with http:// or https:// (" + m.url + ")";
    if (!m.url.empty() && m.url.find_first_of(" \t\r\n") != std::string::npos)
        return "the model address must not contain blanks";
    // The host part is the text between "://" and the next '/', or the end when there is none. A
    // '@' there means a user name or password. The emptiness test short-circuits before substr; a
    // non-empty address has already passed the scheme check, so "://" is found.
    if (const auto hostStart = m.url.find("://");
        !m.url.empty() &&
        m.url.substr(hostStart + 3, m.url.find('/', hostStart + 3) - hostStart - 3).find('@') !=
            std::string::npos)
        return "the model address must not hold a user name or password (it would be shown and "
               "logged); put the key in a file named by --llm-key-file";
    // The address and the model name must come together or not at all. Neither means the scripted
    // agent answers.
    if (m.url.empty() != m.model.empty())
        return m.url.empty() ? std::string("a model name was given without --llm-url")
                             : std::string("--llm-url was given without --llm-model");
    // A non-empty key file wins over the environment key. An empty key-file name falls through to
    // the environment.
    if (merged.keyFile && !merged.keyFile->empty()) {
        std::string key;
        if (auto failure = readWholeFile(*merged.keyFile, key))
            return "the model key file: " + *failure;
        // Trimming drops a trailing line break left by an editor. A file holding only blanks is
        // then refused, while an empty environment key is allowed.
        m.key = trimmed(key);
        m.keyFile = *merged.keyFile;
        if (m.key.empty())
            return "the model key file " + *merged.keyFile + " is empty";
    } else if (environmentKey) {
        m.key = trimmed(*environmentKey);
    }
    // Checked after trimming, so only line breaks inside the key are refused, e.g. a key file of
    // two non-blank lines.
    if (m.key.find_first_of("\r\n") != std::string::npos)
        return "the model key must be one line";
    return std::nullopt;
}

} // namespace devserver
