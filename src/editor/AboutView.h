#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

class QDialog;
class QLabel;
class QPushButton;

// What the About sheet links to and credits. These are configuration,
// handed to the view by whoever shows it, empty by default: an empty item is
// not shown, and a source address other than http or https is dropped.
struct AboutConfiguration
{
    QUrl sourceCodeUrl;     // the project's source page (http or https only)
    QString basedOnCredit;  // the project this one is based on, its author and licence
    QString ideaCredit;     // who first had the idea

    bool operator==(const AboutConfiguration &) const = default;
};

// Content of the About sheet: icon, name, version, a one-line description,
// the source link, credits and an "OK" button that closes the sheet. The
// parts carry object names: aboutIcon, aboutVersion, sourceLink,
// basedOnCredit, ideaCredit, aboutOkButton.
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
    QLabel *m_basedOn = nullptr;
    QLabel *m_idea = nullptr;
    QPushButton *m_ok = nullptr;
    QUrl m_sourceUrl;
};
