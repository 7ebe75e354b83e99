// A plain QPlainTextEdit holding a text file, to set beside the program's
// editor in key_repaint: plain_editor <file> (caret in the middle).
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QFile file(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QPlainTextEdit edit;
    edit.setWindowTitle(QStringLiteral("plain editor"));
    edit.resize(1120, 760);
    edit.setPlainText(QString::fromUtf8(file.readAll()));
    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(edit.document()->characterCount() / 2);
    edit.setTextCursor(cursor);
    edit.show();
    return app.exec();
}
