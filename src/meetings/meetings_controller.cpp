/*
 * Presents MeetingService to QML: it forwards the service's signals as its own coarser change
 * signals, keeps the editor's title and notes (starting from the service's saved draft and handing
 * each change back through setDraft), and tracks which page and which meeting are shown. The
 * detail accessors look the shown meeting up by id in the service's current list on each call, so
 * a meeting that is gone yields empty values. Stopping a recording or transcribing a recovered one
 * waits for the service's task, then opens the new meeting and clears the editor.
 */
#include "meetings/meetings_controller.h"

#include "meetings/notes_renderer.h"
#include "platform/desktop/clipboard.h"

#include <QLocale>
#include <QPointer>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace velmora {

MeetingsController::MeetingsController(MeetingService &service, Clipboard *clipboard,
                                       QObject *parent)
    : QObject(parent), m_service(service), m_clipboard(clipboard),
      m_noteTitle(service.draftTitle()), m_userNotes(service.draftNotes())
{
    m_list.setMeetings(service.meetings());
    // Five service signals collapse into serviceChanged, so QML re-reads every property bound to
    // it when any of them fires.
    for (auto signal :
         {&MeetingService::stateChanged, &MeetingService::elapsedTimeChanged,
          &MeetingService::errorMessageChanged, &MeetingService::hasScreenCapturePermissionChanged,
          &MeetingService::systemAudioSilentChanged})
        connect(&service, signal, this, &MeetingsController::serviceChanged);
    connect(&service, &MeetingService::audioLevelChanged, this, &MeetingsController::levelsChanged);
    connect(&service, &MeetingService::systemAudioLevelChanged, this,
            &MeetingsController::levelsChanged);
    // A new list can change or remove the meeting shown, so detailChanged follows each
    // meetingsChanged.
    connect(&service, &MeetingService::meetingsChanged, this, [this] {
        m_list.setMeetings(m_service.meetings());
        emit meetingsChanged();
        emit detailChanged();
    });
    connect(&service, &MeetingService::recoveredRecordingsChanged, this,
            &MeetingsController::recoveredChanged);
    connect(&service, &MeetingService::outputsChanged, this, &MeetingsController::outputsChanged);
    connect(&service, &MeetingService::systemAudioOutputChanged, this,
            &MeetingsController::outputsChanged);
}

QStringList MeetingsController::outputNames() const
{
    // Index 0 is the empty name, meaning the default output. A chosen output that is no longer
    // listed is appended so it keeps an index: with outputs A and B and chosen C, the names are
    // "", A, B, C.
    QStringList names{QString()};
    for (const audio::OutputDevice &output : m_service.outputs())
        names << QString::fromStdString(output.name);
    const QString chosen = m_service.systemAudioOutput();
    if (!names.contains(chosen))
        names << chosen;
    return names;
}

QStringList MeetingsController::outputChoices() const
{
    QStringList choices{u"Default output"_s};
    for (const audio::OutputDevice &output : m_service.outputs())
        choices << QString::fromStdString(output.description);
    // The names outnumber the choices only when the chosen output was appended as unlisted; a
    // matching label keeps both lists aligned by index.
    if (outputNames().size() > choices.size())
        choices << m_service.systemAudioOutput() + u" (not available)"_s;
    return choices;
}

int MeetingsController::outputIndex() const
{
    // Always found, because outputNames contains the chosen name, either as listed, as the empty
    // default at index 0, or appended.
    return int(outputNames().indexOf(m_service.systemAudioOutput()));
}

void MeetingsController::setOutputIndex(int index)
{
    const QStringList names = outputNames();
    if (index >= 0 && index < names.size())
        m_service.setSystemAudioOutput(names[index]);
}

void MeetingsController::refreshOutputs()
{
    // The returned task is not awaited, so this returns before the listing completes.
    m_service.refreshOutputs(); // runs on by itself
}

void MeetingsController::setNoteTitle(const QString &title)
{
    if (m_noteTitle == title)
        return;
    m_noteTitle = title;
    // setDraft takes the title and notes together, so the unchanged field is passed along with the
    // changed one.
    m_service.setDraft(m_noteTitle, m_userNotes);
    emit noteChanged();
}

void MeetingsController::setUserNotes(const QString &notes)
{
    if (m_userNotes == notes)
        return;
    m_userNotes = notes;
    m_service.setDraft(m_noteTitle, m_userNotes);
    emit noteChanged();
}

QString MeetingsController::elapsedText() const
{
    return formatTime(m_service.elapsedTime());
}

QString MeetingsController::todayText() const
{
    return QLocale().toString(QDate::currentDate(), u"dddd, MMM d"_s);
}

QVariantList MeetingsController::recovered() const
{
    QVariantList out;
    for (const auto &r : m_service.recoveredRecordings())
        out.append(QVariantMap{{u"folder"_s, r.folder}, {u"label"_s, r.label()}});
    return out;
}

double MeetingsController::barHeight(int index) const
{
    // The bars follow the microphone's level only.
    return velmora::barHeight(index, m_service.audioLevel());
}

void MeetingsController::setPage(Page page)
{
    if (m_page == page)
        return;
    m_page = page;
    emit pageChanged();
}

// --- the meeting shown ----------------------------------------------------------------------

std::optional<Meeting> MeetingsController::detailMeeting() const
{
    // Returns a copy, found by a linear search that each detail accessor repeats.
    for (const Meeting &m : m_service.meetings())
        if (m.id == m_detailId)
            return m;
    return std::nullopt;
}

QString MeetingsController::detailTitle() const
{
    const auto m = detailMeeting();
    return m ? m->displayTitle() : QString();
}

QString MeetingsController::detailDate() const
{
    const auto m = detailMeeting();
    return m ? m->dateFormatted() : QString();
}

QString MeetingsController::detailDuration() const
{
    const auto m = detailMeeting();
    return m ? m->durationFormatted() : QString();
}

QVariantList MeetingsController::detailBlocks() const
{
    QVariantList out;
    const auto m = detailMeeting();
    if (!m)
        return out;
    for (const NoteBlock &block : parseBlocks(m->enhancedNotes)) {
        QString kind;
        QString html;
        switch (block.kind) {
        case NoteBlock::Kind::Heading:
            kind = u"heading"_s;
            html = block.text.toHtmlEscaped(); // headings are shown as they are
            break;
        case NoteBlock::Kind::Bullet:
            kind = u"bullet"_s;
            html = renderInline(block.text);
            break;
        case NoteBlock::Kind::Paragraph:
            kind = u"paragraph"_s;
            html = renderInline(block.text);
            break;
        case NoteBlock::Kind::Empty:
            kind = u"empty"_s;
            break;
        }
        // Every block yields a map, empty ones included, so QML receives the blocks in the same
        // count and order as parseBlocks produced them.
        out.append(QVariantMap{{u"kind"_s, kind}, {u"html"_s, html}});
    }
    return out;
}

QString MeetingsController::detailUserNotes() const
{
    const auto m = detailMeeting();
    // Notes of only whitespace count as none, while non-blank notes are returned untrimmed.
    return m && !m->userNotes.trimmed().isEmpty() ? m->userNotes : QString();
}

QString MeetingsController::detailTranscript() const
{
    const auto m = detailMeeting();
    return m ? m->transcript : QString();
}

bool MeetingsController::detailCanRegenerate() const
{
    const auto m = detailMeeting();
    return m && m->hasFallbackNotes();
}

// --- actions --------------------------------------------------------------------------------

std::optional<QString> MeetingsController::trimmedTitle() const
{
    // A blank or whitespace-only title becomes nullopt, so no title is passed to the service.
    const QString title = m_noteTitle.trimmed();
    if (title.isEmpty())
        return std::nullopt;
    return title;
}

void MeetingsController::startRecording()
{
    m_service.startRecording();
}

void MeetingsController::stopRecording()
{
    stopRecordingAndWait();
}

QCoro::Task<> MeetingsController::stopRecordingAndWait()
{
    // The controller may be destroyed while the stop runs; the QPointer is checked after the
    // await, before any member is touched.
    QPointer<MeetingsController> self(this);
    auto stop = m_service.stopRecording(m_userNotes, trimmedTitle());
    const std::optional<Meeting> meeting = co_await std::move(stop);
    if (!self || !meeting)
        co_return; // the notes and the title stay; the service's message says why
    showMeeting(*meeting);
    // The editor is cleared only once a meeting was made; saveDraftNow then writes the empty draft
    // at once rather than after the draft delay.
    setNoteTitle(QString());
    setUserNotes(QString());
    m_service.saveDraftNow();
}

void MeetingsController::showMeeting(const Meeting &meeting)
{
    m_detailId = meeting.id;
    emit detailChanged();
    setPage(Page::Detail);
}

void MeetingsController::showAllNotes()
{
    setPage(Page::AllNotes);
}

void MeetingsController::showEditor()
{
    setPage(Page::Editor);
}

void MeetingsController::openMeeting(const QString &id)
{
    for (const Meeting &m : m_service.meetings())
        if (m.id == id)
            return showMeeting(m);
}

void MeetingsController::deleteMeeting(const QString &id)
{
    m_service.deleteMeeting(id);
    // The page switches to the list even when the deleted meeting was not the one shown.
    setPage(Page::AllNotes);
}

void MeetingsController::copyNotes()
{
    const auto m = detailMeeting();
    // Copies the notes' raw text, not the rendered HTML; without a clipboard nothing happens.
    if (m && m_clipboard)
        m_clipboard->setText(m->enhancedNotes);
}

void MeetingsController::generateNotesAgain()
{
    if (const auto m = detailMeeting())
        m_service.generateNotesAgain(m->id);
}

void MeetingsController::transcribeRecovered(const QString &folder)
{
    transcribeRecoveredAndWait(folder);
}

QCoro::Task<> MeetingsController::transcribeRecoveredAndWait(QString folder)
{
    QPointer<MeetingsController> self(this);
    // The editor's current notes and title go to the recovered recording, and on success they are
    // cleared just as after a stop.
    auto run = m_service.transcribeRecovered(folder, m_userNotes, trimmedTitle());
    const std::optional<Meeting> meeting = co_await std::move(run);
    if (!self || !meeting)
        co_return;
    showMeeting(*meeting);
    setNoteTitle(QString());
    setUserNotes(QString());
    m_service.saveDraftNow();
}

void MeetingsController::deleteRecovered(const QString &folder)
{
    m_service.deleteRecovered(folder);
}

} // namespace velmora
