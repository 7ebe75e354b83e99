#pragma once

#include <QString>

#include <functional>

class QWidget;

// Asks the user for one model file to import.
class ModelFileChooser {
public:
    virtual ~ModelFileChooser() = default;
    // Returns at once; `done` runs later on the main thread with the chosen
    // path, or with an empty string when the user cancelled.
    virtual void chooseModelFile(QWidget *parent, std::function<void(const QString &path)> done) = 0;
};

// The open dialog, window-modal over `parent`.
class DialogModelFileChooser : public ModelFileChooser {
public:
    void chooseModelFile(QWidget *parent, std::function<void(const QString &path)> done) override;
};
