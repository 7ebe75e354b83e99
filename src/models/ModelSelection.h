#pragma once

#include <QString>

// Where the chosen on-device model's file name is kept. The application
// passes its settings object behind this; the model library only reads and
// writes the one name.
class ModelSelection {
public:
    virtual ~ModelSelection() = default;
    virtual QString localModelFilename() const = 0;
    virtual void setLocalModelFilename(const QString &filename) = 0;
};
