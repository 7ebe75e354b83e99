#pragma once

#include "preferences/PelquinSettingChoice.h"

#include <QAbstractButton>
#include <QFrame>
#include <QList>
#include <QPointer>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;

// The preferences' drop-down: shows the chosen entry's title and opens its
// list in a popup below itself, optionally with a search field. It keeps no
// setting: it reads the chosen id through selection() and writes an id only
// when the user clicks a row. Main thread only.
class PelquinSettingSelect : public QAbstractButton
{
    Q_OBJECT
public:
    PelquinSettingSelect(const QString &label, std::function<QString()> selection,
                         std::function<void(const QString &)> choose, QList<PelquinSettingChoice> choices,
                         bool searchable = false, QWidget *parent = nullptr);

    // The title of the first entry with the selected id, else the id itself.
    QString currentTitle() const;
    // The entries the open list shows for the query: all for an empty
    // query, else those whose title or id contains it, letter case ignored.
    static QList<PelquinSettingChoice> filtered(const QList<PelquinSettingChoice> &choices, const QString &query);

    const QList<PelquinSettingChoice> &choices() const { return m_choices; }
    void setChoices(QList<PelquinSettingChoice> choices);
    bool isSearchable() const { return m_searchable; }
    // The open popup (named "settingSelectPopup"), or null.
    QFrame *popup() const { return m_popup; }
    // Re-reads the selection.
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void open();
    void fillList();

    std::function<QString()> m_selection;
    std::function<void(const QString &)> m_choose;
    QList<PelquinSettingChoice> m_choices;
    bool m_searchable;
    QString m_query;
    QPointer<QFrame> m_popup;
    QLineEdit *m_search = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_nothing = nullptr;
};

// A whole-row on/off switch with a title and an explanatory line. A click
// anywhere on the row flips the value through the handed-in writer.
class PelquinSettingToggle : public QAbstractButton
{
    Q_OBJECT
public:
    PelquinSettingToggle(const QString &title, const QString &detail, std::function<bool()> value,
                         std::function<void(bool)> write, QWidget *parent = nullptr);

    bool value() const { return m_value(); }
    QString title() const { return m_title; }
    // Re-reads the value.
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_detail;
    std::function<bool()> m_value;
    std::function<void(bool)> m_write;
};

// Registers the accessibility of the controls above (value texts); called
// once by the page.
void installPreferencesAccessibility();
