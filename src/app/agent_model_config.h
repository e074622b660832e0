#pragma once

#include <QString>

#include <optional>

namespace velmora {

// The agent model of Velmora's local service, as its config file names it
// ($XDG_CONFIG_HOME/velmora/devserver.conf, lines "name = value"). The app edits the address
// and the model here; the service started by the app, and one started by hand, read it. The
// API key never goes into this file: the app keeps it in the keyring and hands it to the
// service it starts through that service's environment.
struct AgentModelConfig
{
    QString url;   // base address ending in /v1; empty: no model, the scripted agent answers
    QString model; // model name

    static QString defaultPath();
    // What the file says; empty values when it does not exist or names no model.
    static AgentModelConfig read(const QString &path);
    // Writes the two settings, keeping every other line of the file. An empty address
    // removes both (no model). Answers the reason for a failure.
    std::optional<QString> write(const QString &path) const;
    // Why these values cannot be used, or nothing.
    std::optional<QString> problem() const;
    bool configured() const { return !url.isEmpty() && !model.isEmpty(); }
};

} // namespace velmora
