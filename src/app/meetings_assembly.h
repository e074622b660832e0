#pragma once

#include "meetings/meeting_service.h"
#include "meetings/meetings_controller.h"
#include "voice/speech_transcriber.h"

#include <QObject>
#include <QVariantMap>

#include <memory>

namespace velmora {

struct AppOptions;
struct CoreServices;
struct PlatformAdapters;
class MainWindowController;
class VoiceAssembly;

// Meetings: the recorder with its own speech engine (sharing the model's weights with
// dictation), both captures, the store, and the Meetings tab's controller. The model is loaded
// when the tab is first shown.
class MeetingsAssembly : public QObject
{
    Q_OBJECT

public:
    MeetingsAssembly(const AppOptions &options, CoreServices &core, VoiceAssembly &voice,
                     PlatformAdapters &platform, MainWindowController &mainWindow);
    ~MeetingsAssembly() override;

    void publish(QVariantMap &views);
    MeetingService &service() { return *m_service; }

private:
    std::unique_ptr<SpeechTranscriber> m_transcriber;
    std::unique_ptr<MeetingService> m_service;
    std::unique_ptr<MeetingsController> m_screen;
};

} // namespace velmora
