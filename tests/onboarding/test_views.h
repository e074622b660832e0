#pragma once

#include <QObject>

// The QML views over real controllers (fake services and probes), in a window.
class OnboardingViewsTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void flowStateViewFollowsThePhases();
    void permissionsViewShowsTheStatuses();
};
