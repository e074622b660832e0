#pragma once

#include "platform/desktop/settings_page_opener.h"
#include "platform/permission_probes/permission_probes.h"

#include <QList>

// Permission probes that answer what the test sets and count how often they were asked, and a
// settings opener that records the pages.

class FakeMicrophoneProbe final : public velmora::MicrophoneProbe
{
public:
    bool available = false;
    int calls = 0;
    QCoro::Task<bool> microphoneAvailable() override
    {
        ++calls;
        co_return available;
    }
};

class FakeScreenCaptureProbe final : public velmora::ScreenCaptureProbe
{
public:
    bool works = false;
    int calls = 0;
    QCoro::Task<bool> screenCaptureWorks() override
    {
        ++calls;
        co_return works;
    }
};

class FakeKeyboardAccessProbe final : public velmora::KeyboardAccessProbe
{
public:
    bool available = false;
    int calls = 0;
    QCoro::Task<bool> keyboardAccessAvailable() override
    {
        ++calls;
        co_return available;
    }
};

// Records the settings pages it is asked to open; every page opens.
class FakeSettingsPageOpener final : public velmora::SettingsPageOpener
{
public:
    QList<velmora::SettingsPage> opened;
    bool open(velmora::SettingsPage page) override
    {
        opened.append(page);
        return true;
    }
};
