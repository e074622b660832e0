#pragma once

#include "meetings/meeting.h"
#include "meetings/meeting_list_model.h"
#include "meetings/meeting_service.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

namespace velmora {

class Clipboard;

// The meetings screen: its page (the editor, all notes, one meeting), the title and notes typed
// in the editor (kept as a draft by the service), the recorder's state for the toolbar, the
// list, the meeting shown, and the recordings recovered after a crash.
class MeetingsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the meetings assembly")
    Q_PROPERTY(Page page READ page NOTIFY pageChanged)
    Q_PROPERTY(QString noteTitle READ noteTitle WRITE setNoteTitle NOTIFY noteChanged)
    Q_PROPERTY(QString userNotes READ userNotes WRITE setUserNotes NOTIFY noteChanged)
    Q_PROPERTY(velmora::MeetingService::State state READ state NOTIFY serviceChanged)
    Q_PROPERTY(double audioLevel READ audioLevel NOTIFY levelsChanged)
    Q_PROPERTY(double systemAudioLevel READ systemAudioLevel NOTIFY levelsChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY serviceChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY serviceChanged)
    Q_PROPERTY(bool systemAudioAvailable READ systemAudioAvailable NOTIFY serviceChanged)
    Q_PROPERTY(bool systemAudioSilent READ systemAudioSilent NOTIFY serviceChanged)
    // The outputs the computer's sound can be recorded from: "Default output" first, then the
    // sound server's; a chosen output that is gone stays listed as not available.
    Q_PROPERTY(QStringList outputChoices READ outputChoices NOTIFY outputsChanged)
    Q_PROPERTY(int outputIndex READ outputIndex WRITE setOutputIndex NOTIFY outputsChanged)
    Q_PROPERTY(QString todayText READ todayText CONSTANT)
    Q_PROPERTY(velmora::MeetingListModel *meetings READ meetings CONSTANT)
    Q_PROPERTY(int meetingCount READ meetingCount NOTIFY meetingsChanged)
    Q_PROPERTY(QVariantList recovered READ recovered NOTIFY recoveredChanged)
    // The meeting shown on the detail page.
    Q_PROPERTY(QString detailTitle READ detailTitle NOTIFY detailChanged)
    Q_PROPERTY(QString detailDate READ detailDate NOTIFY detailChanged)
    Q_PROPERTY(QString detailDuration READ detailDuration NOTIFY detailChanged)
    Q_PROPERTY(QVariantList detailBlocks READ detailBlocks NOTIFY detailChanged)
    Q_PROPERTY(QString detailUserNotes READ detailUserNotes NOTIFY detailChanged)
    Q_PROPERTY(QString detailTranscript READ detailTranscript NOTIFY detailChanged)
    Q_PROPERTY(bool detailCanRegenerate READ detailCanRegenerate NOTIFY detailChanged)

public:
    enum class Page { Editor, AllNotes, Detail };
    Q_ENUM(Page)

    MeetingsController(MeetingService &service, Clipboard *clipboard, QObject *parent = nullptr);

    Page page() const { return m_page; }
    QString noteTitle() const { return m_noteTitle; }
    void setNoteTitle(const QString &title);
    QString userNotes() const { return m_userNotes; }
    void setUserNotes(const QString &notes);
    MeetingService::State state() const { return m_service.state(); }
    double audioLevel() const { return m_service.audioLevel(); }
    double systemAudioLevel() const { return m_service.systemAudioLevel(); }
    QString elapsedText() const;
    QString errorMessage() const { return m_service.errorMessage(); }
    bool systemAudioAvailable() const { return m_service.hasScreenCapturePermission(); }
    bool systemAudioSilent() const { return m_service.systemAudioSilent(); }
    QString todayText() const;
    QStringList outputChoices() const;
    int outputIndex() const;
    void setOutputIndex(int index);
    MeetingListModel *meetings() { return &m_list; }
    int meetingCount() const { return int(m_service.meetings().size()); }
    QVariantList recovered() const;

    QString detailTitle() const;
    QString detailDate() const;
    QString detailDuration() const;
    QVariantList detailBlocks() const;
    QString detailUserNotes() const;
    QString detailTranscript() const;
    bool detailCanRegenerate() const;
    std::optional<Meeting> detailMeeting() const;

    Q_INVOKABLE void startRecording();
    // Stops; on a meeting, shows it and empties the editor; otherwise everything stays.
    Q_INVOKABLE void stopRecording();
    QCoro::Task<> stopRecordingAndWait();
    Q_INVOKABLE void showAllNotes();
    Q_INVOKABLE void showEditor();
    Q_INVOKABLE void openMeeting(const QString &id);
    Q_INVOKABLE void deleteMeeting(const QString &id);
    Q_INVOKABLE void copyNotes();
    Q_INVOKABLE void generateNotesAgain();
    Q_INVOKABLE void transcribeRecovered(const QString &folder);
    QCoro::Task<> transcribeRecoveredAndWait(QString folder);
    Q_INVOKABLE void deleteRecovered(const QString &folder);
    Q_INVOKABLE double barHeight(int index) const;
    // Asks the sound server for its outputs again (when the choice is opened).
    Q_INVOKABLE void refreshOutputs();

Q_SIGNALS:
    void pageChanged();
    void noteChanged();
    void serviceChanged();
    void levelsChanged();
    void meetingsChanged();
    void recoveredChanged();
    void detailChanged();
    void outputsChanged();

private:
    void setPage(Page page);
    void showMeeting(const Meeting &meeting);
    std::optional<QString> trimmedTitle() const;
    // The names behind outputChoices, "" for the default output.
    QStringList outputNames() const;

    MeetingService &m_service;
    Clipboard *m_clipboard;
    MeetingListModel m_list;
    Page m_page = Page::Editor;
    QString m_detailId;
    QString m_noteTitle;
    QString m_userNotes;
};

} // namespace velmora
