#pragma once

#include "models/ModelDownloadManager.h"
#include "speechsettings/ModelLibraryContext.h"

#include <QColor>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <optional>

class LocalSpeechModelStore;
class ModelManagerSheet;
class NotchSettings;
class QComboBox;
class QLabel;
class QPushButton;
class StatusDot;

// The on-device model block of the preferences: which installed model the
// engine loads, one status line, and the button that opens the model library.
class LocalModelSettingsSection : public QWidget {
    Q_OBJECT
public:
    enum class StatusTone { accent, red, secondary, green };
    struct Status {
        QString text;
        StatusTone dot = StatusTone::secondary;
        // The text is red while a download has failed or the chosen model
        // cannot be used.
        bool textIsFailure = false;
    };

    LocalModelSettingsSection(NotchSettings &settings, const ModelLibraryContext &context, QWidget *parent = nullptr);
    explicit LocalModelSettingsSection(NotchSettings &settings, QWidget *parent = nullptr);

    static int activeDownloadCount(const QMap<QString, ModelDownloadState> &states);
    // The message of the first failed file in file-name order.
    static std::optional<QString> failureMessage(const QMap<QString, ModelDownloadState> &states);
    static Status status(const QMap<QString, ModelDownloadState> &states, double overallProgress,
                         const LocalSpeechModelStore &store, const QString &selectedFilename);
    static QColor color(StatusTone tone);

    Status currentStatus() const;
    // Chooses the first model when nothing valid is chosen and a model exists.
    void ensureSelection();
    void showModelManager();

    bool isShowingModelManager() const { return !m_sheet.isNull(); }
    ModelManagerSheet *modelManager() const { return m_sheet; }
    QPushButton *manageButton() const { return m_manage; }
    StatusDot *statusDot() const { return m_dot; }
    QLabel *statusLabel() const { return m_status; }
    QComboBox *modelPicker() const { return m_picker; }
    QLabel *emptyHint() const { return m_hint; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refreshStatus();
    void refreshPicker();

    NotchSettings &m_settings;
    const ModelLibraryContext m_context;
    QPointer<ModelManagerSheet> m_sheet;
    QPushButton *m_manage = nullptr;
    StatusDot *m_dot = nullptr;
    QLabel *m_status = nullptr;
    QComboBox *m_picker = nullptr;
    QLabel *m_hint = nullptr;
    bool m_fillingPicker = false;
};
