#pragma once

#include "platform/permission_probes/permission_probes.h"

// Permission probes that answer what the test sets and count how often they were asked.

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
