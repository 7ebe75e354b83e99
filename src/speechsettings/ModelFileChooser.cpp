/*
 * Opens a file dialog without blocking and hands the single chosen path, or an empty string, to
 * the callback when it finishes.
 */
#include "speechsettings/ModelFileChooser.h"

#include <QFileDialog>

void DialogModelFileChooser::chooseModelFile(QWidget *parent, std::function<void(const QString &)> done)
{
    auto *dialog = new QFileDialog(parent, QStringLiteral("Import Speech Model"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Any file: the store checks the extension and says why it refuses one.
    dialog->setNameFilter(QStringLiteral("All files (*)"));
    // The callback is captured by value because this function has returned by the time the dialog
    // finishes.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        const QStringList files = dialog->selectedFiles();
        if (done)
            done(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
    });
    dialog->open();
}
