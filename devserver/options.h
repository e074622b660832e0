// Command line of velmora-devserver.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace devserver {

// The chat-completions model behind the agent (any OpenAI-compatible server). Without a URL
// and a model name the scripted agent answers.
struct ModelSettings
{
    std::string url;          // base address, ending in /v1
    std::string model;        // model name sent with every request
    std::string key;          // API key, may be empty; never logged, never on a command line
    std::string keyFile;      // where the key was read from
    int maxSteps = 8;         // model calls in one chat turn
    int historyTokens = 6000; // estimated tokens of earlier turns sent as context
    int timeoutSeconds = 120; // longest silence of the model within one answer
    bool configured() const { return !url.empty() && !model.empty(); }
};

// The model flags as given on the command line; each overrides the config file.
struct ModelFlags
{
    std::optional<std::string> url;
    std::optional<std::string> model;
    std::optional<std::string> keyFile;
    std::optional<int> maxSteps;
    std::optional<int> historyTokens;
    std::optional<int> timeoutSeconds;
    std::optional<std::string> configPath; // --config
    bool noConfig = false;                 // --no-config
};

struct Options
{
    int port = 3333;               // 0: any free port
    std::string db;                // SQLite file, or ":memory:"; empty: the XDG default
    int tokenTtlSeconds = 15 * 60; // access tokens
    int refreshTtlSeconds = 30 * 24 * 3600;
    int refreshGraceSeconds = 10; // a rotated refresh token keeps working this long
    int toolTimeoutSeconds = 60;  // how long a turn waits for POST /api/tool-result
    double pace = 1.0;            // scales every scripted delay; 0 = no delays
    int maxThreads = 1024;        // upper bound of the worker pool
    int headTimeoutMs = 10'000;   // longest wait for a request head
    int maxWaitingHeads = 64;     // connections waiting for their head at once
    bool testControl = false;     // enables /__test/*
    int graphSize = 0;            // a new account's memory graph is padded to this many nodes
    bool quiet = false;           // no request log lines
    int keyFd = -1;               // descriptor the key is read from; -1: make one and publish it
    std::string key;              // the service's key (see service_key.h), set before serving
    ModelFlags modelFlags;        // as parsed; resolveModel() turns them into `model`
    ModelSettings model;          // the agent's model, once resolved
    std::string modelProblem;     // why the config file's model cannot be used; empty: none
};

struct ParseResult
{
    std::optional<Options> options; // absent: exit with `exitCode` after printing `message`
    int exitCode = 0;
    std::string message;
};

ParseResult parseOptions(const std::vector<std::string> &args);

// $XDG_DATA_HOME/velmora/devserver.sqlite3, else ~/.local/share/velmora/devserver.sqlite3.
std::string defaultDatabasePath();

std::string usageText();

// $XDG_CONFIG_HOME/velmora/devserver.conf, else ~/.config/velmora/devserver.conf.
std::string defaultConfigPath();

// Reads a config file of "name = value" lines ('#' starts a comment) into `settings`. Names
// are the model flags without their dashes ("llm-url", "llm-model", "llm-key-file",
// "llm-max-steps", "llm-history-tokens", "llm-timeout"). A key written into the file itself is
// refused: the file is easily shared or backed up, so the key belongs in a file of its own.
// Answers the reason for a failure, or nothing.
std::optional<std::string> readConfigText(const std::string &text, ModelFlags &into);

// Resolves the model settings: the config file (the default one when it exists, the one of
// --config, none with --no-config), then the flags over it, then the key from the key file or
// else from `environmentKey` (VELMORA_LLM_KEY). Answers the reason for a failure.
std::optional<std::string> resolveModel(Options &options,
                                        const std::optional<std::string> &environmentKey);

} // namespace devserver
