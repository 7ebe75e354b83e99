#pragma once

#include "shell/PelquinStatisticsModel.h"

#include <QWidget>

#include <functional>

class PelquinAccount;
class PelquinActivity;
class QLabel;
class PelquinSegmentedControl;
class QAbstractButton;
class QStackedWidget;
class QVBoxLayout;

class QChartView;

// The statistics destination's page: the period picker and the refresh
// button, four tiles, the chart of practice minutes per day (or, for a period
// without runs, an invitation to start the prompter), the notes on pace,
// synchronisation and storage, and the history of the period's latest runs.
// It keeps only its period (7 days when made) and redraws whenever the
// activity or the account publishes a change. The page title and the busy
// spinner belong to the workspace's page header.
class PelquinStatistics : public QWidget
{
    Q_OBJECT

public:
    PelquinStatistics(PelquinActivity &activity, PelquinAccount &account, std::function<void()> onStart,
                      QWidget *parent = nullptr);

    int days() const { return m_days; }

public slots:
    // 7 or 30; anything else is ignored.
    void setDays(int days);
    // Draws the period's contents again for the current time.
    void refresh();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildHeader(QVBoxLayout *column);
    void buildTiles(QVBoxLayout *column);
    void buildChartCard(QVBoxLayout *column);
    void buildNotes(QVBoxLayout *column);
    void updateActions();
    void updateNotes();
    void updateChart(const PelquinStatisticsModel::Period &period);
    void applyColours();

    PelquinActivity &m_activity;
    PelquinAccount &m_account;
    std::function<void()> m_onStart;
    int m_days;

    PelquinSegmentedControl *m_periodPicker = nullptr;
    QAbstractButton *m_refreshButton = nullptr;
    QList<QLabel *> m_tileValues;
    QList<QLabel *> m_tileCaptions;
    QStackedWidget *m_chartStack = nullptr;
    QChartView *m_chartView = nullptr;
    QWidget *m_emptyState = nullptr;
    QList<QLabel *> m_secondaryLabels;
    QList<QPair<QLabel *, QString>> m_symbols; // label, symbol name, drawn in the secondary colour
    QLabel *m_syncMessage = nullptr;
    QWidget *m_syncRow = nullptr;
    QWidget *m_localRow = nullptr;
    QLabel *m_historyHeading = nullptr;
    QWidget *m_history = nullptr;
    QVBoxLayout *m_historyLayout = nullptr;
};
