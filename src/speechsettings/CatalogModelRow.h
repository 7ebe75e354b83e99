#pragma once

#include "models/CatalogModel.h"
#include "models/ModelDownloadManager.h"

#include <QWidget>

#include <functional>
#include <optional>

class LocalSpeechModelStore;
class ModelDownloadSource;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;

// One model of the catalog or of a user-added repository in the model
// library: name, badges, actions, languages, attribution, variant and the
// download progress of the row's file. It keeps no state: it follows the
// model store and the downloads, and every effect goes through its actions.
class CatalogModelRow : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString &quant)> onQuantChange;
        std::function<void()> onDownload;
        std::function<void()> onCancel;
        std::function<void()> onDelete;
        std::function<void()> onSelect;
        std::function<void()> onRemoveRepository; // empty unless the model came from an added repository
    };

    enum class Primary { cancel, download, retry, inUse, use };
    enum class Progress { none, paused, failed, downloading, queued, verifying };

    // What the row shows for its file; the widgets follow it.
    struct Presentation {
        CatalogQuantFile file;
        bool installed = false;
        Primary primary = Primary::download;
        QStringList menuItems; // empty: no menu
        bool variantEnabled = true;
        Progress progress = Progress::none;
        QString progressText;  // the label, or the "of" line while downloading
        QString rateText;      // while downloading, only for a rate above 0
        double fraction = 0;   // bar value over bar total
    };

    static Presentation present(const CatalogModel &model, const QString &quant, const QString &selectedFilename,
                                bool installed, const std::optional<ModelDownloadState> &state,
                                quint64 partialBytes, bool removable);
    static QString primaryText(Primary primary);
    // The row's file: the one with this quant label, else the default file.
    static CatalogQuantFile rowFile(const CatalogModel &model, const QString &quant);
    static QString variantText(const CatalogQuantFile &file);

    CatalogModelRow(const CatalogModel &model, const QString &quant, const QString &selectedFilename,
                    Actions actions, LocalSpeechModelStore &store, ModelDownloadSource &downloads,
                    QWidget *parent = nullptr);

    const CatalogModel &model() const { return m_model; }
    const Presentation &presentation() const { return m_presentation; }

    QLabel *nameLabel() const { return m_name; }
    QList<QLabel *> badgeLabels() const { return m_badges; }
    QLabel *languagesLabel() const { return m_languages; }
    QToolButton *linkButton() const { return m_link; }
    QPushButton *primaryButton() const { return m_primary; }
    QWidget *inUseLabel() const { return m_inUse; }
    QToolButton *moreButton() const { return m_more; }
    QComboBox *variantPicker() const { return m_picker; }
    QLabel *variantLabel() const { return m_variantText; }
    QProgressBar *progressBar() const { return m_bar; }
    QLabel *progressLabel() const; // the visible text of the progress area, or null
    QLabel *rateLabel() const { return m_rate; }

private:
    void refresh();
    void buildMenu();

    const CatalogModel m_model;
    const QString m_quant;
    const QString m_selectedFilename;
    const Actions m_actions;
    LocalSpeechModelStore &m_store;
    ModelDownloadSource &m_downloads;
    Presentation m_presentation;
    bool m_hasPresentation = false;

    QLabel *m_name = nullptr;
    QList<QLabel *> m_badges;
    QLabel *m_languages = nullptr;
    QToolButton *m_link = nullptr;
    QPushButton *m_primary = nullptr;
    QWidget *m_inUse = nullptr;
    QToolButton *m_more = nullptr;
    QMenu *m_menu = nullptr;
    QComboBox *m_picker = nullptr;
    QLabel *m_variantText = nullptr;
    QWidget *m_variantBox = nullptr;
    QWidget *m_paused = nullptr;
    QLabel *m_pausedText = nullptr;
    QWidget *m_failed = nullptr;
    QLabel *m_failedText = nullptr;
    QWidget *m_downloading = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_ofLine = nullptr;
    QLabel *m_rate = nullptr;
    QWidget *m_waiting = nullptr;
    QLabel *m_waitingText = nullptr;
};
