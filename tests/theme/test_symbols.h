/*
 * Qt Test slots checking symbol rendering, the unknown-name fallback with its single warning, and
 * the bundled icon licence.
 */
#pragma once

#include <QObject>

class TestSymbols : public QObject
{
    Q_OBJECT

private slots:
    void everyNameRendersItsOwnSvg_data();
    void everyNameRendersItsOwnSvg();
    void unknownNameDrawsTheFallbackAndWarnsOnce();
    void iconLicenceIsBundled();
};
