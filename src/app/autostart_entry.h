#pragma once

#include <QString>

#include <expected>

namespace velmora {

// The XDG autostart entry that starts the app when the user logs in:
// $XDG_CONFIG_HOME/autostart/velmora.desktop (XDG_CONFIG_HOME defaults to ~/.config).
class AutostartEntry
{
public:
    // `program` is the executable the entry starts (the running app's own path).
    explicit AutostartEntry(QString program);

    // Where the entry lives, from the environment at the time of the call.
    static QString path();

    // The entry exists and the desktop would start it: not hidden, not turned off.
    bool isEnabled() const;
    // Writes the entry (replacing one that is there); the system's text on failure.
    std::expected<void, QString> enable() const;
    // Removes the entry; succeeds when there is none.
    std::expected<void, QString> disable() const;

    // The entry's text for `program`.
    static QByteArray contents(const QString &program);
    // `program` as one argument of an Exec key: quoted and escaped where it needs to be, so
    // that a path with spaces, quotes or field codes starts that program and nothing else.
    static QString execArgument(const QString &program);

private:
    QString m_program;
};

} // namespace velmora
