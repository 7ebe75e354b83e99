#pragma once

#include "shell/PelquinDestination.h"

#include <QWidget>

#include <functional>

class PelquinAccount;
class PelquinActivity;
class QuorbellService;
class QVBoxLayout;
class ShellLabel;
class ShellText;

// The home page: the greeting, the script in the editor with its word
// count and the ways into the editor, the practice totals of all time and
// the latest runs. It follows the account, the script and the runs as they
// change and keeps nothing of its own.
class PelquinHome : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        // Selects a destination of the workspace.
        std::function<void(PelquinDestination)> go;
    };

    PelquinHome(PelquinAccount &account, PelquinActivity &activity, QuorbellService &service, Actions actions,
                QWidget *parent = nullptr);

private:
    QWidget *greetingBlock();
    QWidget *currentTextCard();
    QWidget *metricTiles();
    QWidget *recentActivity();
    void refreshGreeting();
    void refreshWordCount();
    void refreshCurrentText();
    void refreshRuns();

    PelquinAccount &m_account;
    PelquinActivity &m_activity;
    QuorbellService &m_service;
    Actions m_actions;

    ShellLabel *m_title = nullptr;
    ShellLabel *m_wordCount = nullptr;
    ShellText *m_currentText = nullptr;
    QList<ShellLabel *> m_tileValues;
    QList<ShellLabel *> m_tileCaptions;
    QWidget *m_allStatistics = nullptr;
    QVBoxLayout *m_recentList = nullptr;
};
