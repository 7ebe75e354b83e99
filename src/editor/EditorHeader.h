#pragma once

#include <QWidget>

class QLabel;
class QToolButton;
class QuorbellService;

// The band over the editor screen: the script's title (its file's name, or
// "Мой текст"), the word and page counts, the file an imported script came
// from (with its text's charset when that was not UTF-8), and the open,
// save, add-page and display-settings buttons. Open and save go straight to
// the service.
class EditorHeader : public QWidget
{
    Q_OBJECT

public:
    explicit EditorHeader(QuorbellService *service, QWidget *parent = nullptr);

signals:
    void addPageRequested();
    void settingsRequested();

private:
    void refresh();

    QuorbellService *m_service;
    QLabel *m_title;
    QLabel *m_counts;
    QLabel *m_source;
    int m_words = 0;
};
