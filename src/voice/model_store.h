#pragma once

// The speech models on disk: which ones there are, where they live (the XDG data folder), and
// their download on first use from an address that is a setting. A download goes to a partial
// file, resumes where it stopped, and is given its final name only once its size and checksum
// match; a file that does not match is never handed out for loading.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <expected>
#include <map>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmora {

struct SpeechModelVariant
{
    QString id;         // "base", "tiny", ...
    QString label;      // for the settings screen
    qint64 approxBytes; // shown before the download ("142 MB")
    QByteArray sha1;    // hex; empty where no checksum is published
    QString fileName() const { return QStringLiteral("ggml-%1.bin").arg(id); }
};

// The models offered, "base" first (the default).
const QList<SpeechModelVariant> &speechModelCatalogue();
// The public ggml model files of whisper.cpp.
QUrl defaultSpeechModelBaseUrl();
inline constexpr const char *kDefaultSpeechModel = "base";
// Settings keys: the address models are fetched from, and the model chosen.
inline constexpr const char *kSpeechModelUrlKey = "velmora_speech_model_url";
inline constexpr const char *kSpeechModelKey = "velmora_speech_model";
// The address in the setting when it is a valid http or https address, else the default.
QUrl speechModelBaseUrl(const QString &setting);
// The model in the setting when the catalogue has it, else the default.
QString speechModelChoice(const QString &setting);

class ModelStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool downloading READ isDownloading NOTIFY downloadingChanged)
    Q_PROPERTY(qint64 receivedBytes READ receivedBytes NOTIFY progressChanged)
    Q_PROPERTY(qint64 totalBytes READ totalBytes NOTIFY progressChanged)
    Q_PROPERTY(int percent READ percent NOTIFY progressChanged)

public:
    // `folder`: where models are kept; `baseUrl`: where "<baseUrl>/ggml-<id>.bin" is fetched.
    ModelStore(QNetworkAccessManager &network, QString folder, QUrl baseUrl,
               QList<SpeechModelVariant> catalogue = speechModelCatalogue(),
               QObject *parent = nullptr);
    ~ModelStore() override;

    // <XDG data folder>/models
    static QString defaultFolder();

    QString modelPath(const QString &variantId) const;
    // The path of a stored, checked copy of the model, downloading it first when there is none
    // (or the stored one does not match its checksum). The error names the address and ends
    // with what the user can do. Callers asking for one model at once share one check and one
    // download, so its partial file has a single writer.
    QCoro::Task<std::expected<QString, QString>> ensureModel(QString variantId);
    // Aborts the downloads in flight and finishes every caller waiting for them with
    // "Cancelled."; what was received stays in the partial file for the next attempt. The
    // destructor does the same.
    void cancel();

    bool isDownloading() const { return m_downloading; }
    qint64 receivedBytes() const { return m_received; }
    qint64 totalBytes() const { return m_total; }
    int percent() const;

Q_SIGNALS:
    void downloadingChanged();
    void progressChanged();

private:
    // One model being checked or fetched, and the callers waiting for it.
    struct Flight;
    using FlightPtr = std::shared_ptr<Flight>;

    QCoro::Task<> fly(SpeechModelVariant variant, FlightPtr flight);
    QCoro::Task<std::expected<void, QString>> download(SpeechModelVariant variant,
                                                       FlightPtr flight);
    QCoro::Task<bool> storedCopyIsGood(SpeechModelVariant variant, FlightPtr flight);
    void land(const QString &variantId, const FlightPtr &flight,
              std::expected<QString, QString> result);
    void abortFlights(bool notify);
    void setProgress(qint64 received, qint64 total);
    void setDownloading(bool on);

    QNetworkAccessManager &m_network;
    QString m_folder;
    QUrl m_baseUrl;
    QList<SpeechModelVariant> m_catalogue;
    bool m_downloading = false;
    qint64 m_received = 0;
    qint64 m_total = 0;
    std::map<QString, FlightPtr> m_flights;
};

} // namespace velmora
