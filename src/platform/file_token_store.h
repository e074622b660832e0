#pragma once

#include "token_store.h"

namespace velmora {

// Keeps the tokens in a JSON file readable only by its owner (mode 0600), written
// atomically. Used where no keyring answers.
class FileTokenStore : public TokenStore
{
public:
    explicit FileTokenStore(QString path);

    // The default place: tokens.json in the app's config folder.
    static QString defaultPath();

    QCoro::Task<StoredTokens> load() override;
    void save(const QString &accessToken, const QString &refreshToken) override;
    void clear() override;
    QCoro::Task<> flush() override;

    StoredTokens read() const;
    bool write(const StoredTokens &tokens) const;
    bool remove() const;
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

} // namespace velmora
