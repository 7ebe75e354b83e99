// The settings file with the settings' load rules. Whatever loads (a file
// that does not parse gives the settings whole in it), the program writes
// back at its next change, and the settings read from that file are the
// settings read from the first.
#include "FuzzSupport.h"
#include "core/NotchSettings.h"
#include "platform/PreferencesStore.h"

#include <QGuiApplication>
#include <QMetaProperty>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

namespace {

// Every property the settings object shows, by name.
QVariantMap properties(const QObject &object)
{
    QVariantMap values;
    const QMetaObject *meta = object.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        values.insert(QString::fromLatin1(meta->property(i).name()), meta->property(i).read(&object));
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzz::writeInput(fuzz::bytes(data, size), QStringLiteral("settings.json"));
    QVariantMap first;
    {
        JsonPreferencesStore store(path);
        const bool setAside = !store.setAsidePath().isEmpty();
        if (setAside) {
            fuzz::check(QFile::exists(store.setAsidePath()), "a file set aside is gone");
            fuzz::check(store.recovery().keys == store.keys().size(), "settings taken back are miscounted");
            QFile::remove(store.setAsidePath());
        }
        NotchSettings settings(&store);
        first = properties(settings);
        store.setString(QStringLiteral("fuzz.touched"), QStringLiteral("yes")); // the next change writes the file
        fuzz::check(!store.flush() && (setAside || store.lastError().isEmpty()),
                    "a loaded settings file cannot be written back");
    }
    JsonPreferencesStore again(path);
    fuzz::check(again.setAsidePath().isEmpty(), "a settings file the program wrote does not load");
    NotchSettings settings(&again);
    fuzz::check(properties(settings) == first, "the settings read from the written file differ");
    return 0;
}
