// A plain text window for the end-to-end runs: it takes the focus like any editor, accepts
// pasted text, and writes what it holds to a file after every change, so that a script can
// see what reached it.
//
//   e2e_text_window TITLE OUTPUT-FILE
#include <QApplication>
#include <QPlainTextEdit>
#include <QSaveFile>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString output = QString::fromLocal8Bit(argv[2]);
    QPlainTextEdit edit;
    edit.setWindowTitle(QString::fromLocal8Bit(argv[1]));
    edit.resize(360, 160);
    QObject::connect(&edit, &QPlainTextEdit::textChanged, &edit, [&] {
        QSaveFile file(output);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(edit.toPlainText().toUtf8());
            file.commit();
        }
    });
    edit.show();
    return app.exec();
}
