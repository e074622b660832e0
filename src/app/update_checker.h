#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

class Settings;

// "Check for Updates": reads the release feed, a JSON object such as
//   {"version": "1.4.0", "url": "https://example.org/velmora-1.4.0.tar.gz", "notes": "..."}
// ("version" required; "url", an http(s) address to download from, and "notes" optional), and
// compares its version with the running one. The feed's address is the setting
// "velmora_update_feed_url", else a placeholder until a deployment publishes a feed.
class UpdateChecker : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application with its services")
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY stateChanged)
    Q_PROPERTY(QUrl downloadUrl READ downloadUrl NOTIFY stateChanged)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY stateChanged)

public:
    static constexpr auto kFeedUrlKey = "velmora_update_feed_url";
    static constexpr auto kDefaultFeedUrl = "https://updates.velmora.invalid/linux/latest.json";

    enum class State { Idle, Checking, UpToDate, UpdateAvailable, Failed };
    Q_ENUM(State)

    UpdateChecker(QNetworkAccessManager &network, Settings &settings, QString currentVersion,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15),
                  QObject *parent = nullptr);

    State state() const { return m_state; }
    bool isChecking() const { return m_state == State::Checking; }
    // "", "Checking for updates…", "Velmora X is up to date.", "Velmora X is available.", or
    // "Could not check for updates: " followed by the reason.
    QString statusText() const;
    QString latestVersion() const { return m_latestVersion; }
    QUrl downloadUrl() const { return m_downloadUrl; }
    QString releaseNotes() const { return m_releaseNotes; }
    QString currentVersion() const { return m_currentVersion; }

    // The address the next check reads: the setting when it holds one, else the placeholder.
    QUrl feedUrl() const;

    // Starts a check unless one is running; the outcome arrives through the properties.
    Q_INVOKABLE void checkForUpdates();
    // The check itself; finishes when the outcome is set (at once when one is running).
    QCoro::Task<> check();

    // Negative, zero or positive as `a` is older than, the same as or newer than `b`; nothing
    // when either is not a version. Versions are dot-separated numbers, optionally after a
    // "v"; a suffix after the numbers ("-beta", "+build") is ignored.
    static std::optional<int> compareVersions(const QString &a, const QString &b);

signals:
    void stateChanged();

private:
    void finish(State state, QString failure = {});

    QNetworkAccessManager &m_network;
    Settings &m_settings;
    QString m_currentVersion;
    std::chrono::milliseconds m_timeout;
    State m_state = State::Idle;
    QString m_failure;
    QString m_latestVersion;
    QUrl m_downloadUrl;
    QString m_releaseNotes;
};

} // namespace velmora
