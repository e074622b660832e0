#pragma once

#include "typewriter_manager.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora {

// What the notch panel shows: its size and the latest voice-command reply, which its own
// typewriter reveals. One instance for the whole run, shared by the panel, the voice command
// and the hotkeys. Confined to the main thread.
class NotchState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application state makes the notch state")
    Q_PROPERTY(Mode notchMode READ notchMode WRITE setNotchMode NOTIFY notchModeChanged)
    Q_PROPERTY(QVariant lastResponse READ lastResponseVariant NOTIFY lastResponseChanged)
    Q_PROPERTY(velmora::TypewriterManager *notchTypewriter READ notchTypewriter CONSTANT)

public:
    enum class Mode { Compact, Expanded, Full };
    Q_ENUM(Mode)

    explicit NotchState(QObject *parent = nullptr);

    Mode notchMode() const { return m_notchMode; }
    void setNotchMode(Mode mode);
    const std::optional<QString> &lastResponse() const { return m_lastResponse; }
    // A present, non-empty reply starts a fresh reveal; anything else empties the typewriter.
    void setLastResponse(std::optional<QString> text);
    TypewriterManager *notchTypewriter() { return &m_notchTypewriter; }

signals:
    void notchModeChanged();
    void lastResponseChanged();

private:
    QVariant lastResponseVariant() const;

    TypewriterManager m_notchTypewriter;
    Mode m_notchMode = Mode::Compact;
    std::optional<QString> m_lastResponse;
};

} // namespace velmora
