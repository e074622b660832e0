#pragma once

// The rough-notes editor's document: plain text with light Markdown conventions, styled live on
// a QTextDocument (the text area's): "#" and "##" headings, bullet and numbered lists indented
// by leading tabs with a coloured bullet, bold spans between dimmed "**" markers, "- " and "* "
// turned into "• ", lists continued and ended by Return, lines indented by Tab and Shift+Tab.
// The text itself is never changed by styling; only the edits named above change it.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QtQml/qqmlregistration.h>

namespace velmora {

class NoteEditorFormatter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *textDocument READ textDocument WRITE setTextDocument NOTIFY
                   textDocumentChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY stylesChanged)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY stylesChanged)
    Q_PROPERTY(QColor markerColor READ markerColor WRITE setMarkerColor NOTIFY stylesChanged)
    // True while the formatter itself changes the document: the view does not echo those
    // changes back.
    Q_PROPERTY(bool updating READ isUpdating NOTIFY updatingChanged)

public:
    static constexpr double kIndentStep = 24;
    static const QColor kBulletColor;

    explicit NoteEditorFormatter(QObject *parent = nullptr);

    QQuickTextDocument *textDocument() const { return m_quickDocument; }
    void setTextDocument(QQuickTextDocument *document);
    // Without a view (tests): the document to work on.
    void setDocument(QTextDocument *document);
    QTextDocument *document() const { return m_document; }

    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &color);
    QColor markerColor() const { return m_markerColor; }
    void setMarkerColor(const QColor &color);
    bool isUpdating() const { return m_updating; }

    // The bound text changed from outside: the whole document is replaced and styled, when it
    // differs. Nothing is echoed back.
    Q_INVOKABLE void setText(const QString &text);
    Q_INVOKABLE QString text() const;
    // After every edit the user made: "- " at the line start becomes "• ", every line is
    // styled. Answers where the cursor goes (clamped to the text).
    Q_INVOKABLE int textEdited(int cursor);
    // Return: continues or ends a list. The cursor's new place, or -1 when the key is the view's
    // to handle (a plain line break).
    Q_INVOKABLE int handleReturn(int cursor);
    // Tab and Shift+Tab: the whole line in or out by one tab. The cursor's new place.
    Q_INVOKABLE int indent(int cursor);
    Q_INVOKABLE int outdent(int cursor);

    // The formats a line gets (also for tests).
    QTextCharFormat charFormatFor(const QString &line) const;
    QTextBlockFormat blockFormatFor(const QString &line) const;
    // Index of the bullet glyph in a line, or -1.
    static int bulletCharIndex(const QString &line);

Q_SIGNALS:
    void textDocumentChanged();
    void stylesChanged();
    void updatingChanged();
    // The user changed the text (not the formatter, not setText): its plain form.
    void edited(const QString &text);

private:
    enum class LineKind { Body, Heading1, Heading2, Bullet };
    LineKind kindOf(const QString &line, int *indent = nullptr) const;
    void styleAllLines();
    void styleBlock(const class QTextBlock &block);
    void replaceBulletPrefixIfNeeded(int &cursor);
    void setUpdating(bool updating);

    QPointer<QQuickTextDocument> m_quickDocument;
    QPointer<QTextDocument> m_document;
    QFont m_font;
    QColor m_textColor = Qt::black;
    QColor m_markerColor = QColor(0, 0, 0, 76);
    bool m_updating = false;
};

} // namespace velmora
