/*
 * Declares the inline markdown test slots; each _data slot feeds rows to its namesake.
 */
#pragma once

#include <QObject>

class TestInlineMarkdown : public QObject
{
    Q_OBJECT

private slots:
    void renders_data();
    void renders();
    void keepsWhitespaceInRichText_data();
    void keepsWhitespaceInRichText();
    void tagsStayBalanced();
    void pathologicalInputsRenderWhole_data();
    void pathologicalInputsRenderWhole();
};
