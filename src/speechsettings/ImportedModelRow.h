/*
 * Declares a row widget that takes its model and callbacks once and offers its child widgets
 * through accessors.
 */
#pragma once

#include "models/LocalSpeechModelStore.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

// An installed model file that no listed model names.
class ImportedModelRow : public QWidget {
    Q_OBJECT
public:
    // Either callback may be empty; its control then does nothing.
    ImportedModelRow(const LocalSpeechModel &model, bool isActive, std::function<void()> onSelect,
                     std::function<void()> onDelete, QWidget *parent = nullptr);

    const LocalSpeechModel &model() const { return m_model; }
    QLabel *nameLabel() const { return m_name; }
    QLabel *detailLabel() const { return m_detail; }
    QPushButton *useButton() const { return m_use; }
    QWidget *inUseLabel() const { return m_inUse; }
    QToolButton *moreButton() const { return m_more; }

private:
    // A copy, so the row does not depend on the list it was built from.
    const LocalSpeechModel m_model;
    QLabel *m_name = nullptr;
    QLabel *m_detail = nullptr;
    QPushButton *m_use = nullptr;
    QWidget *m_inUse = nullptr;
    QToolButton *m_more = nullptr;
};
