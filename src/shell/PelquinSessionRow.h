#pragma once

#include "account/PelquinActivity.h"

#include <QWidget>

class QLabel;

// One practice run on one line: the mode symbol, the title over the start
// date, then the word count and the duration at the trailing edge. The
// statistics history and the home page's recent list both use it.
class PelquinSessionRow : public QWidget
{
    Q_OBJECT

public:
    explicit PelquinSessionRow(const PelquinSession &session, QWidget *parent = nullptr);

    const PelquinSession &session() const { return m_session; }

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyColours();
    void elideTitle();

    PelquinSession m_session;
    QString m_title;
    QLabel *m_icon = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_date = nullptr;
    QLabel *m_words = nullptr;
    QLabel *m_duration = nullptr;
};
