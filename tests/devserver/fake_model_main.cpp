// velmora_fake_model: the scripted OpenAI-compatible model server as a program, for end-to-end
// tests. It prints "listening http://127.0.0.1:PORT/v1" and serves until SIGTERM.
//
//   velmora_fake_model --script FILE [--require-key-file PATH]
//
// With --require-key-file, requests without "Authorization: Bearer <the file's text>" get 401.
// FILE holds a JSON array; each request takes the next entry (the last one repeats):
//   {"text": "..."}                                   streamed text
//   {"toolCalls": [{"name": "run_command", "arguments": {"command": "ls ~"}}], "text": "..."}
//   {"quoteToolResult": "Prefix: "}                   the prefix, then the last tool result
//   {"status": 401, "error": "Invalid API key"}       a failure
// and optionally "firstDelayMs", "pieceDelayMs", "deltaChars", "pieceBytes".
#include "fake_model.h"

#include <QFile>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>
#include <iostream>

using namespace devtest;

namespace {

FakeAnswer answerFor(const QJsonObject &entry, const QJsonObject &request)
{
    const auto deltaChars = std::size_t(entry.value("deltaChars").toInt(3));
    const auto pieceBytes = std::size_t(entry.value("pieceBytes").toInt(7));
    FakeAnswer a;
    if (entry.contains("status")) {
        a = FakeAnswer::failure(entry.value("status").toInt(),
                                entry.value("error").toString().toStdString(),
                                entry.value("code").toString().toStdString());
    } else if (entry.contains("toolCalls")) {
        std::vector<FakeToolCall> calls;
        for (const QJsonValue &v : entry.value("toolCalls").toArray()) {
            const QJsonObject c = v.toObject();
            const QJsonValue args = c.value("arguments");
            calls.push_back(
                {c.value("name").toString().toStdString(),
                 args.isString()
                     ? args.toString().toStdString()
                     : QJsonDocument(args.toObject()).toJson(QJsonDocument::Compact).toStdString(),
                 c.value("id").toString().toStdString()});
        }
        a = FakeAnswer::tools(calls, entry.value("text").toString().toStdString(), 5, pieceBytes);
    } else if (entry.contains("quoteToolResult")) {
        a = FakeAnswer::text(entry.value("quoteToolResult").toString().toStdString() +
                                 lastToolResult(request),
                             deltaChars, pieceBytes);
    } else {
        a = FakeAnswer::text(entry.value("text").toString().toStdString(), deltaChars, pieceBytes);
    }
    a.firstDelayMs = entry.value("firstDelayMs").toInt(0);
    a.pieceDelayMs = entry.value("pieceDelayMs").toInt(0);
    return a;
}

} // namespace

int main(int argc, char **argv)
{
    QString scriptPath;
    QString keyPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--script" && i + 1 < argc)
            scriptPath = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--require-key-file" && i + 1 < argc)
            keyPath = QString::fromLocal8Bit(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: velmora_fake_model --script FILE [--require-key-file PATH]\n");
            return 2;
        }
    }
    QFile file(scriptPath);
    if (scriptPath.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "velmora_fake_model: cannot read the script\n");
        return 2;
    }
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).array();
    if (entries.isEmpty()) {
        std::fprintf(stderr, "velmora_fake_model: the script is not a non-empty JSON array\n");
        return 2;
    }

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    FakeModel model;
    if (!keyPath.isEmpty()) {
        QFile key(keyPath);
        if (!key.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "velmora_fake_model: cannot read the key file\n");
            return 2;
        }
        model.requireKey(key.readAll().trimmed().toStdString());
    }
    std::vector<FakeScriptStep> steps;
    for (const QJsonValue &v : entries)
        steps.push_back([entry = v.toObject()](const QJsonObject &request) {
            return answerFor(entry, request);
        });
    model.script(std::move(steps));
    std::cout << "listening " << model.url() << std::endl;
    int sig = 0;
    sigwait(&stop, &sig);
    return 0;
}
