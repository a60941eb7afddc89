// The Qt settings store of the system's programs (the editor, the mixer editor): on Windows
// QSettings keeps a user store in the registry, so here it is the machine's registry too, under
// HKEY_CURRENT_USER "Software\<organisation>\<application>". Keys name values; groups (and the
// parts of a key before a '/') are subkeys. Integers are stored as REG_DWORD and texts as REG_SZ;
// a value of another type or size reads as absent.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include "jmbase/export.h"

namespace qtwin {

class JM_API Settings {
public:
    Settings(const QString& organisation, const QString& application);

    // The registry path of the store below HKEY_CURRENT_USER, and of the current group.
    QString registryPath() const;

    void beginGroup(const QString& prefix);
    void endGroup();
    QString group() const;

    // The stored value (an int for REG_DWORD, a QString for REG_SZ) or defaultValue.
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    // Stores integers (int, unsigned, bool, and 64-bit values that fit in 32 bits) as REG_DWORD and
    // texts as REG_SZ. Any other type is refused (false) and nothing is written.
    bool setValue(const QString& key, const QVariant& value);
    // Removes the value of that name and the group of that name with everything in it; an empty
    // key removes everything in the current group.
    void remove(const QString& key);
    // Whether a readable value of that name exists.
    bool contains(const QString& key) const;
    // The subgroups and the readable values of the current group.
    QStringList childGroups() const;
    QStringList childKeys() const;

private:
    QString fullKey(const QString& key) const;
    // Splits "a/b/c" into the subkey path "<root>\a\b" and the value name "c".
    void split(const QString& key, QString* keyPath, QString* valueName) const;

    QString root_;
    QStringList groups_;
};

}  // namespace qtwin
