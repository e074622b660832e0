// Command line of velmora-devserver.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace devserver {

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

} // namespace devserver
