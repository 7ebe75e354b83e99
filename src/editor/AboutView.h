#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class QDialog;
class QLabel;
class QPushButton;

// What the About sheet links to and credits: an empty item is not shown,
// and a source address other than http or https is dropped.
struct AboutConfiguration
{
    QUrl sourceCodeUrl;   // this program's source page (http or https only)
    QString creditsTitle; // the line above the credits
    QStringList credits;  // one line each: a library and its licence

    // What this build shows: the source page it was configured with
    // (PELQUIN_SOURCE_URL at build time), which PELQUIN_SOURCE_URL in the
    // environment replaces when set (set empty, it hides the link), and
    // the credits of the libraries the program is built on.
    static AboutConfiguration configured();

    bool operator==(const AboutConfiguration &) const = default;
};

// Content of the About sheet: icon, name, version, a one-line description,
// the source link, credits and an "OK" button that closes the sheet. The
// parts carry object names: aboutIcon, aboutVersion, sourceLink,
// creditsTitle, creditsList, aboutOkButton.
class AboutView : public QWidget
{
    Q_OBJECT

public:
    explicit AboutView(QWidget *parent = nullptr);
    explicit AboutView(const AboutConfiguration &configuration, QWidget *parent = nullptr);

    // The application's version, "1.0" when it has none.
    static QString versionString();

    // A modal sheet over parent holding a new AboutView; "OK" accepts it.
    static QDialog *makeSheet(QWidget *parent, const AboutConfiguration &configuration = {});

signals:
    // "OK" was pressed; whoever shows the view closes it.
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_icon = nullptr;
    QLabel *m_version = nullptr;
    QPushButton *m_link = nullptr;
    QLabel *m_creditsTitle = nullptr;
    QLabel *m_credits = nullptr;
    QPushButton *m_ok = nullptr;
    QUrl m_sourceUrl;
};
