/*
 * Keeps settings as registry values under HKEY_CURRENT_USER, addressed by slash-separated keys and
 * a stack of groups. Reads, writes and removals turn the root, the open groups and the key into a
 * registry path plus a value name, then open a handle for that one call. Integers are stored as
 * REG_DWORD and strings as REG_SZ; reading accepts the same two types and treats other types as
 * absent. The group stack is the state shared between calls, so a key's meaning depends on the
 * groups open at that moment.
 */
#include "qtwin/settings.h"

#include "qtwin/text.h"

#include <windows.h>
#include <winreg.h>

#include <limits>

#include <vector>

namespace qtwin {

namespace {

const char16_t* wide(const QString& s)
{
    return wideText(s);
}

// Owns one registry handle for a scope; copying is deleted because two owners would close it
// twice. Call open or create once per object, since neither closes a handle already held.
class Key {
public:
    Key() = default;
    ~Key()
    {
        if (key_) (void)RegCloseKey(key_);  // a close of an open key cannot fail in a way we could mend
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    bool open(const QString& path, REGSAM access)
    {
        return RegOpenKeyExW(HKEY_CURRENT_USER, wide(path), 0, access, &key_) == ERROR_SUCCESS;
    }
    bool create(const QString& path)
    {
        return RegCreateKeyExW(HKEY_CURRENT_USER, wide(path), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key_,
                               nullptr) == ERROR_SUCCESS;
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Reads one value as the store understands it; an invalid QVariant for anything else.
QVariant readValue(HKEY key, const QString& name)
{
    DWORD type = 0;
    DWORD size = 0;
    // With no data buffer this query fetches just the type and the byte count.
    if (RegQueryValueExW(key, wide(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    if (type == REG_DWORD) {
        if (size != sizeof(DWORD)) return {};
        DWORD v = 0;
        if (RegQueryValueExW(key, wide(name), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS) return {};
        // Goes through a signed 32-bit value, so a stored 0xFFFFFFFF reads back as -1, even if it
        // was written as unsigned 4294967295.
        return QVariant(static_cast<int>(static_cast<qint32>(v)));
    }
    if (type == REG_SZ) {
        if (size % 2 != 0) return {};
        // One spare zeroed unit keeps the buffer non-empty for a zero-size value. For "ab" stored
        // with its terminator, size is 6, the buffer has 4 units, and n drops from 3 to 2 below.
        std::vector<char16_t> text(size / 2 + 1, 0);
        if (RegQueryValueExW(key, wide(name), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) return {};
        size_t n = size / 2;
        while (n > 0 && text[n - 1] == 0) --n;  // the stored terminator
        return QVariant(QString::fromUtf16(text.data(), static_cast<qsizetype>(n)));
    }
    return {};
}

bool integerValue(const QVariant& value, DWORD* out)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        *out = value.toBool() ? 1 : 0;
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        *out = static_cast<DWORD>(value.toInt());
        return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        *out = value.toUInt();
        return true;
    case QMetaType::LongLong: {
        const qlonglong v = value.toLongLong();
        // Accepts whatever fits 32 bits, signed or unsigned: -2147483648 to 4294967295. Beyond
        // that the value is refused rather than cut short.
        if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<quint32>::max()) return false;
        *out = static_cast<DWORD>(v);
        return true;
    }
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        if (v > std::numeric_limits<quint32>::max()) return false;
        *out = static_cast<DWORD>(v);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

Settings::Settings(const QString& organisation, const QString& application)
    : root_(QStringLiteral("Software\\%1\\%2").arg(organisation, application))
{}

QString Settings::registryPath() const
{
    QString path = root_;
    // The copy is needed because replace edits in place. Groups "View" and "Tabs/Left" append
    // \View\Tabs\Left to the root.
    for (const QString& g : groups_) path += QLatin1Char('\\') + QString(g).replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
}

void Settings::beginGroup(const QString& prefix)
{
    QString g = prefix;
    while (g.startsWith(QLatin1Char('/'))) g.remove(0, 1);
    while (g.endsWith(QLatin1Char('/'))) g.chop(1);
    // Pushed even if stripping left it empty, so that each beginGroup still pairs with one
    // endGroup.
    groups_.append(g);
}

void Settings::endGroup()
{
    if (!groups_.isEmpty()) groups_.removeLast();
}

QString Settings::group() const
{
    return groups_.join(QLatin1Char('/'));
}

// Strips leading slashes and nothing more; the open groups are added by split, through
// registryPath.
QString Settings::fullKey(const QString& key) const
{
    QString k = key;
    while (k.startsWith(QLatin1Char('/'))) k.remove(0, 1);
    return k;
}

// The last slash divides key from value name: in group "View", "size/width" gives the path
// root\View\size and the name "width", while plain "width" stays in root\View.
void Settings::split(const QString& key, QString* keyPath, QString* valueName) const
{
    const QString k = fullKey(key);
    const qsizetype slash = k.lastIndexOf(QLatin1Char('/'));
    *keyPath = registryPath();
    if (slash >= 0) {
        *keyPath += QLatin1Char('\\') + k.left(slash).replace(QLatin1Char('/'), QLatin1Char('\\'));
        *valueName = k.mid(slash + 1);
    } else {
        *valueName = k;
    }
}

QVariant Settings::value(const QString& key, const QVariant& defaultValue) const
{
    QString path, name;
    split(key, &path, &name);
    Key k;
    if (!k.open(path, KEY_READ)) return defaultValue;
    const QVariant v = readValue(k.get(), name);
    return v.isValid() ? v : defaultValue;
}

bool Settings::setValue(const QString& key, const QVariant& value)
{
    QString path, name;
    split(key, &path, &name);
    DWORD dword = 0;
    const bool isInteger = integerValue(value, &dword);
    const bool isText = value.typeId() == QMetaType::QString;
    // Refused before create, so an unsupported type leaves no empty registry key behind.
    if (!isInteger && !isText) return false;
    Key k;
    if (!k.create(path)) return false;
    if (isInteger)
        return RegSetValueExW(k.get(), wide(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof(dword)) == ERROR_SUCCESS;
    const QString text = value.toString();
    // Size in bytes with the terminator: "ab" gives (2 + 1) * 2 = 6.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * 2);
    return RegSetValueExW(k.get(), wide(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(wideText(text)), bytes) == ERROR_SUCCESS;
}

void Settings::remove(const QString& key)
{
    const QString k = fullKey(key);
    if (k.isEmpty()) {
        Key group;
        // A null subkey empties the current group, values and subkeys alike, but keeps the key
        // itself. With no group open, that is everything under the root.
        if (group.open(registryPath(), KEY_READ | KEY_WRITE)) (void)RegDeleteTreeW(group.get(), nullptr);  // absent: nothing to remove
        return;
    }
    QString path, name;
    split(k, &path, &name);
    Key parent;
    if (!parent.open(path, KEY_READ | KEY_WRITE)) return;
    // Either may be absent; both go, as QSettings removes a key and the group of that name.
    (void)RegDeleteValueW(parent.get(), wide(name));
    (void)RegDeleteTreeW(parent.get(), wide(name));
}

bool Settings::contains(const QString& key) const
{
    return value(key).isValid();
}

QStringList Settings::childGroups() const
{
    QStringList out;
    Key k;
    if (!k.open(registryPath(), KEY_READ)) return out;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        // Reset on each pass, because the call takes the buffer's capacity here and returns the
        // name's length in it.
        DWORD length = 256;
        if (RegEnumKeyExW(k.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out.append(QString::fromUtf16(name, length));
    }
    return out;
}

QStringList Settings::childKeys() const
{
    QStringList out;
    Key k;
    if (!k.open(registryPath(), KEY_READ)) return out;
    for (DWORD i = 0;; ++i) {
        char16_t name[16384];
        DWORD length = 16384;
        if (RegEnumValueW(k.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const QString n = QString::fromUtf16(name, length);
        // Lists a value only if readValue can read it, in agreement with contains.
        if (readValue(k.get(), n).isValid()) out.append(n);
    }
    return out;
}

}  // namespace qtwin
