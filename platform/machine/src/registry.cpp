/*
 * Holds a tree of named keys and typed values in memory and saves it as one checksummed image. A
 * path walk turns a base key and a path into a shared pointer to a node, and the value and
 * enumeration calls then work on that node. One shared mutex guards the tree: lookups share it,
 * edits take it alone. Edits also raise a change counter, and a flush writes the file when that
 * counter differs from the one last saved. Attaching a file comes first, because it sets the path
 * a flush writes to and leaves it empty when nothing may be saved.
 */
#include "sim/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "sim/text.h"

namespace sim {

// Parents own children through shared pointers, and callers may hold a node too, so a node can
// outlive its place in the tree.
struct RegistryStore::Node {
    struct Value {
        std::u16string name;
        // Lookups compare this form only, so it has to be set together with name.
        std::u16string folded;
        DWORD type = 0;
        std::vector<BYTE> data;
    };

    std::u16string name;
    std::u16string folded;
    // Not owning. Null for the root and for a detached node, so it has to be cleared before the
    // parent can go away.
    Node* parent = nullptr;
    // Set on removal and not cleared again; calls on a key still held by a caller see it and
    // return ERROR_KEY_DELETED.
    bool deleted = false;
    bool standard = false;                   // one of the roots that cannot be deleted
    std::map<std::u16string, Key> children;  // by folded name: enumeration order
    std::vector<Value> values;               // creation order

    // The pointer returned is good only until values gains or loses an entry, so use it under the
    // same lock.
    Value* findValue(std::u16string_view foldedName)
    {
        for (auto& v : values)
            if (v.folded == foldedName) return &v;
        return nullptr;
    }
};

namespace {

constexpr std::size_t kMaxKeyNameLength = 255;
// Fits the 16-bit length that Writer::text stores, so the cast there cannot cut a name accepted by
// setValue.
constexpr std::size_t kMaxValueNameLength = 16383;
// Bounds the recursion in markDeleted, writeKey and readKey. The root is at depth 0, and both
// resolve and readKey still accept a key at depth 512.
constexpr int kMaxDepth = 512;

using Node = RegistryStore::Node;

// Empties the whole subtree and clears the parent links inside it, so a descendant still held by a
// caller has no dangling pointer. The node itself stays linked to its own parent; the caller must
// unlink it.
void markDeleted(Node& n)
{
    n.deleted = true;
    for (auto& [name, child] : n.children) {
        markDeleted(*child);
        child->parent = nullptr;
    }
    n.children.clear();
    n.values.clear();
}

// Counts the steps up to the root: the root gives 0, \Registry\Machine gives 1.
int depthOf(const Node* n)
{
    int d = 0;
    for (; n && n->parent; n = n->parent) ++d;
    return d;
}

// A null data asks for the size only and succeeds. A short buffer gets no bytes at all: a 10-byte
// value with capacity 4 sets size to 10 and returns ERROR_MORE_DATA.
LONG copyOut(const std::vector<BYTE>& src, BYTE* data, DWORD capacity, DWORD* size)
{
    const auto needed = static_cast<DWORD>(src.size());
    if (data) {
        if (capacity < needed) {
            if (size) *size = needed;
            return ERROR_MORE_DATA;
        }
        if (needed) std::memcpy(data, src.data(), needed);
    }
    if (size) *size = needed;
    return ERROR_SUCCESS;
}

// --- file image -------------------------------------------------------------------------------

class Writer {
public:
    std::vector<BYTE> bytes;
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    // Stores a count of UTF-16 units, then the units, with no terminator.
    void text(const std::u16string& s)
    {
        u16(static_cast<std::uint16_t>(s.size()));
        for (char16_t c : s) u16(c);
    }
    void raw(const std::vector<BYTE>& d) { bytes.insert(bytes.end(), d.begin(), d.end()); }

private:
    // Low byte first whatever the host order: 0x1234 with n = 2 becomes 34 12. Reader::get
    // reverses this.
    void put(std::uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
    }
};

// Reads from memory it does not own, which must outlive it. Each read checks the bytes left before
// it touches them and returns false if they run short.
class Reader {
public:
    Reader(const BYTE* p, std::size_t n) : p_(p), n_(n) {}
    std::size_t remaining() const { return n_ - pos_; }
    bool u16(std::uint16_t& v) { return get(v, 2); }
    bool u32(std::uint32_t& v) { return get(v, 4); }
    bool text(std::u16string& s)
    {
        std::uint16_t len;
        // The length counts units, so 3 needs 6 bytes. Checking here keeps the resize within the
        // input and lets the loop ignore the result of u16.
        if (!u16(len) || remaining() < 2u * len) return false;
        s.resize(len);
        for (auto& c : s) {
            std::uint16_t u = 0;
            u16(u);
            c = static_cast<char16_t>(u);
        }
        return true;
    }
    bool raw(std::size_t len, std::vector<BYTE>& d)
    {
        // Comparing with what is left, rather than adding to the position, cannot overflow for a
        // huge len, and it comes before any allocation.
        if (remaining() < len) return false;
        d.assign(p_ + pos_, p_ + pos_ + len);
        pos_ += len;
        return true;
    }

private:
    template <class T>
    bool get(T& v, int n)
    {
        if (remaining() < static_cast<std::size_t>(n)) return false;
        std::uint64_t x = 0;
        for (int i = 0; i < n; ++i) x |= static_cast<std::uint64_t>(p_[pos_ + static_cast<std::size_t>(i)]) << (8 * i);
        pos_ += static_cast<std::size_t>(n);
        v = static_cast<T>(x);
        return true;
    }
    const BYTE* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

// Writes a key before its subkeys: name, value count, values, subkey count, subkeys. readKey
// depends on exactly this order. The caller keeps the tree from changing meanwhile.
void writeKey(Writer& w, const Node& n, bool isRoot)
{
    // The root is written with an empty name, which readKey demands of the root and refuses
    // elsewhere.
    w.text(isRoot ? std::u16string() : n.name);
    w.u32(static_cast<std::uint32_t>(n.values.size()));
    for (const auto& v : n.values) {
        w.text(v.name);
        w.u32(v.type);
        w.u32(static_cast<std::uint32_t>(v.data.size()));
        w.raw(v.data);
    }
    w.u32(static_cast<std::uint32_t>(n.children.size()));
    for (const auto& [folded, child] : n.children) writeKey(w, *child, false);
}

// Fills n and everything below it. After a failure n is left half filled, so the caller has to
// throw the whole tree away.
bool readKey(Reader& r, Node& n, int depth, bool isRoot, std::string& error)
{
    if (depth > kMaxDepth) {
        error = "keys nested too deeply";
        return false;
    }
    std::u16string name;
    if (!r.text(name)) {
        error = "truncated key name";
        return false;
    }
    // A backslash is refused because resolve splits paths on it, so no path could reach such a
    // key.
    if (isRoot != name.empty() || name.size() > kMaxKeyNameLength || name.find(u'\\') != std::u16string::npos) {
        error = "invalid key name";
        return false;
    }
    n.name = isRoot ? u"Registry" : name;
    n.folded = foldCase(n.name);
    std::uint32_t values;
    // A value takes at least 10 bytes: 2 for the name length, 4 for the type, 4 for the size. With
    // 25 bytes left, a count above 2 is refused before the loop starts.
    if (!r.u32(values) || values > r.remaining() / 10) {
        error = "invalid value count";
        return false;
    }
    for (std::uint32_t i = 0; i < values; ++i) {
        Node::Value v;
        std::uint32_t size;
        if (!r.text(v.name) || !r.u32(v.type) || !r.u32(size) || !r.raw(size, v.data)) {
            error = "truncated value";
            return false;
        }
        v.folded = foldCase(v.name);
        // Compared in folded form, since names that fold alike would hide one another in
        // findValue.
        if (n.findValue(v.folded)) {
            error = "duplicate value name";
            return false;
        }
        n.values.push_back(std::move(v));
    }
    std::uint32_t keys;
    // The same bound holds for subkeys: an empty one still needs a 2-byte name length and two
    // 4-byte counts.
    if (!r.u32(keys) || keys > r.remaining() / 10) {
        error = "invalid subkey count";
        return false;
    }
    for (std::uint32_t i = 0; i < keys; ++i) {
        auto child = std::make_shared<Node>();
        if (!readKey(r, *child, depth + 1, false, error)) return false;
        // The address of n stays good because nodes live on the heap and only the pointers to them
        // are moved.
        child->parent = &n;
        if (!n.children.emplace(child->folded, child).second) {
            error = "duplicate key name";
            return false;
        }
    }
    return true;
}

// Reads errno, so call it before close, unlink or anything else that may change it.
std::string errnoText(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// On failure err holds the errno of the failed call, saved before close can replace it. attachFile
// uses it to tell a missing file from an unreadable one.
bool readFile(const std::string& path, std::vector<BYTE>& out, int& err)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    out.clear();
    BYTE buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return true;
}

}  // namespace

// Table-driven CRC-32, low bit first. Inverting at both ends lets an earlier result serve as the
// seed, so a buffer can be summed in pieces; with size 0 the seed comes back unchanged.
std::uint32_t crc32(const BYTE* data, std::size_t size, std::uint32_t seed) noexcept
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // Works out the effect of one byte, a bit per round, so that the loop below needs a
            // single lookup per byte.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = ~seed;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

RegistryStore::RegistryStore()
{
    root_ = std::make_shared<Node>();
    root_->name = u"Registry";
    root_->folded = foldCase(root_->name);
    root_->standard = true;
    ensureRoots();
}

RegistryStore::~RegistryStore()
{
    // Keys held by callers may outlive the store, and this clears parent pointers that would
    // otherwise dangle.
    markDeleted(*root_);
}

// Finds or creates the fixed keys and points software_ and classes_ at them. Run it after each
// change of root_, or resolve would compare against nodes of the old tree.
void RegistryStore::ensureRoots()
{
    auto make = [](Node& parent, std::u16string_view name) -> Key {
        const std::u16string folded = foldCase(name);
        auto it = parent.children.find(folded);
        if (it != parent.children.end()) {
            // The file image has no standard flag, so keys that came from a file get it back here.
            it->second->standard = true;
            return it->second;
        }
        auto n = std::make_shared<Node>();
        n->name = std::u16string(name);
        n->folded = folded;
        n->parent = &parent;
        n->standard = true;
        parent.children.emplace(folded, n);
        return n;
    };
    Key machine = make(*root_, u"Machine");
    software_ = make(*machine, u"SOFTWARE");
    classes_ = make(*software_, u"Classes");
    make(*machine, u"SYSTEM");
    Key users = make(*root_, u"User");
    make(*users, kCurrentUserSid);
}

// Walks the path one component at a time from base, or from the root when base is null. The caller
// holds the mutex, exclusively if create is set. Keys made before a later component fails stay in
// the tree, while out is written only on success.
LONG RegistryStore::resolve(const Key& base, std::u16string_view path, bool create, Key& out, bool* created) const
{
    if (created) *created = false;
    Key cur = base;
    if (!cur) {
        // Absolute: "\Registry" followed by the rest.
        constexpr std::u16string_view prefix = u"\\Registry";
        // The prefix has to end at a separator or at the end of the path, so \RegistryX is not
        // taken for \Registry.
        if (path.size() < prefix.size() || !equalsIgnoreCase(path.substr(0, prefix.size()), prefix) ||
            (path.size() > prefix.size() && path[prefix.size()] != u'\\')) {
            return ERROR_FILE_NOT_FOUND;
        }
        path.remove_prefix(prefix.size());
        cur = root_;
    }
    if (cur->deleted) return ERROR_KEY_DELETED;
    int depth = create ? depthOf(cur.get()) : 0;
    while (!path.empty()) {
        const auto sep = path.find(u'\\');
        const std::u16string_view comp = path.substr(0, sep);
        path = sep == std::u16string_view::npos ? std::u16string_view() : path.substr(sep + 1);
        // Skips doubled, leading and trailing separators; an empty path therefore yields the base
        // key itself.
        if (comp.empty()) continue;
        if (comp.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
        // The 32-bit view shares the keys of the 64-bit one:
        // \Registry\Machine\SOFTWARE\Wow6432Node\X leads to SOFTWARE\X, for lookup and creation
        // alike.
        if ((cur == software_ || cur == classes_) && equalsIgnoreCase(comp, u"Wow6432Node")) continue;
        const std::u16string folded = foldCase(comp);
        auto it = cur->children.find(folded);
        if (it != cur->children.end()) {
            cur = it->second;
            ++depth;
            if (created) *created = false;
            continue;
        }
        if (!create) return ERROR_FILE_NOT_FOUND;
        if (++depth > kMaxDepth) return ERROR_INVALID_PARAMETER;
        auto n = std::make_shared<Node>();
        n->name = std::u16string(comp);
        n->folded = folded;
        // Taken before cur moves on to the new node; the map entry in the parent then keeps that
        // node alive.
        n->parent = cur.get();
        cur->children.emplace(folded, n);
        cur = std::move(n);
        if (created) *created = true;
    }
    out = std::move(cur);
    return ERROR_SUCCESS;
}

LONG RegistryStore::openKey(const Key& base, std::u16string_view path, Key& out) const
{
    std::shared_lock<std::shared_mutex> g(mutex_);
    return resolve(base, path, false, out, nullptr);
}

LONG RegistryStore::createKey(const Key& base, std::u16string_view path, Key& out, bool* created)
{
    std::unique_lock<std::shared_mutex> g(mutex_);
    bool made = false;
    const LONG r = resolve(base, path, true, out, &made);
    if (created) *created = made;
    // Tests made rather than the result, because a failed call may still have added keys that need
    // saving. Opening an existing key does not count as a change.
    if (made) changes_.fetch_add(1);
    return r;
}

RegistryStore::Key RegistryStore::open(std::u16string_view absolutePath) const
{
    Key k;
    return openKey(nullptr, absolutePath, k) == ERROR_SUCCESS ? k : nullptr;
}

LONG RegistryStore::queryValue(const Key& key, std::u16string_view name, DWORD* type, BYTE* data, DWORD capacity, DWORD* size) const
{
    if (!key) return ERROR_INVALID_HANDLE;
    std::shared_lock<std::shared_mutex> g(mutex_);
    if (key->deleted) return ERROR_KEY_DELETED;
    const Node::Value* v = key->findValue(foldCase(name));
    if (!v) return ERROR_FILE_NOT_FOUND;
    // Set before the copy, so the caller learns the type even when the buffer is too small.
    if (type) *type = v->type;
    return copyOut(v->data, data, capacity, size);
}

// Replaces the data of an existing value, which keeps its position and the spelling of its name; a
// new value goes last. Size 0 stores an empty value, and only then may data be null.
LONG RegistryStore::setValue(const Key& key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size)
{
    if (!key) return ERROR_INVALID_HANDLE;
    if (name.size() > kMaxValueNameLength || (size > 0 && !data)) return ERROR_INVALID_PARAMETER;
    std::unique_lock<std::shared_mutex> g(mutex_);
    if (key->deleted) return ERROR_KEY_DELETED;
    const std::u16string folded = foldCase(name);
    Node::Value* v = key->findValue(folded);
    if (!v) {
        key->values.emplace_back();
        v = &key->values.back();
        v->name = std::u16string(name);
        v->folded = folded;
    }
    v->type = type;
    v->data.assign(data, data + size);
    changes_.fetch_add(1);
    return ERROR_SUCCESS;
}

LONG RegistryStore::deleteValue(const Key& key, std::u16string_view name)
{
    if (!key) return ERROR_INVALID_HANDLE;
    std::unique_lock<std::shared_mutex> g(mutex_);
    if (key->deleted) return ERROR_KEY_DELETED;
    const std::u16string folded = foldCase(name);
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
        if (it->folded == folded) {
            // Later values move down one index, so a caller that deletes while counting upwards
            // through enumValue skips one.
            key->values.erase(it);
            changes_.fetch_add(1);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

// The index counts in folded-name order and holds no state between calls, so adding or deleting a
// key in between can shift it.
LONG RegistryStore::enumKey(const Key& key, DWORD index, std::u16string& name) const
{
    if (!key) return ERROR_INVALID_HANDLE;
    std::shared_lock<std::shared_mutex> g(mutex_);
    if (key->deleted) return ERROR_KEY_DELETED;
    if (index >= key->children.size()) return ERROR_NO_MORE_ITEMS;
    auto it = key->children.begin();
    std::advance(it, index);
    name = it->second->name;
    return ERROR_SUCCESS;
}

LONG RegistryStore::enumValue(const Key& key, DWORD index, std::u16string& name, DWORD* type, BYTE* data, DWORD capacity, DWORD* size) const
{
    if (!key) return ERROR_INVALID_HANDLE;
    std::shared_lock<std::shared_mutex> g(mutex_);
    if (key->deleted) return ERROR_KEY_DELETED;
    if (index >= key->values.size()) return ERROR_NO_MORE_ITEMS;
    const Node::Value& v = key->values[index];
    // Name and type are filled in even when copyOut then reports that the data does not fit.
    name = v.name;
    if (type) *type = v.type;
    return copyOut(v.data, data, capacity, size);
}

// Name lengths are in UTF-16 units without a terminator, value lengths in bytes. A key with no
// entries gives zeros.
LONG RegistryStore::queryInfo(const Key& key, KeyInfo& info) const
{
    if (!key) return ERROR_INVALID_HANDLE;
    std::shared_lock<std::shared_mutex> g(mutex_);
    if (key->deleted) return ERROR_KEY_DELETED;
    info = KeyInfo{};
    info.subKeys = static_cast<DWORD>(key->children.size());
    for (const auto& [f, c] : key->children)
        info.maxSubKeyLength = std::max<DWORD>(info.maxSubKeyLength, static_cast<DWORD>(c->name.size()));
    info.values = static_cast<DWORD>(key->values.size());
    for (const auto& v : key->values) {
        info.maxValueNameLength = std::max<DWORD>(info.maxValueNameLength, static_cast<DWORD>(v.name.size()));
        info.maxValueLength = std::max<DWORD>(info.maxValueLength, static_cast<DWORD>(v.data.size()));
    }
    return ERROR_SUCCESS;
}

LONG RegistryStore::deleteKey(const Key& base, std::u16string_view path)
{
    std::unique_lock<std::shared_mutex> g(mutex_);
    Key k;
    const LONG r = resolve(base, path, false, k, nullptr);
    if (r != ERROR_SUCCESS) return r;
    // Subkeys have to be deleted first; deleteTree is the call that removes them along with the
    // key. The root has no parent and is refused too.
    if (k->standard || !k->parent || !k->children.empty()) return ERROR_ACCESS_DENIED;
    Node* parent = k->parent;
    markDeleted(*k);
    k->parent = nullptr;
    // k still owns the node, so its folded name remains readable while the map drops its own
    // pointer.
    parent->children.erase(k->folded);
    changes_.fetch_add(1);
    return ERROR_SUCCESS;
}

// With an empty path, or one of separators only, the base key stays and just its contents go. Any
// other path removes the named key with all below it.
LONG RegistryStore::deleteTree(const Key& base, std::u16string_view path)
{
    std::unique_lock<std::shared_mutex> g(mutex_);
    Key k;
    const LONG r = resolve(base, path, false, k, nullptr);
    if (r != ERROR_SUCCESS) return r;
    bool onlyContents = true;
    for (char16_t c : path) onlyContents = onlyContents && c == u'\\';
    if (onlyContents) {
        // The key stays; its values and its subkeys (other than the standard roots) go.
        std::function<void(Node&)> clearNode = [&](Node& n) {
            n.values.clear();
            for (auto it = n.children.begin(); it != n.children.end();) {
                // Standard keys survive but are emptied: clearing \Registry\Machine leaves
                // SOFTWARE, Classes and SYSTEM without values or other subkeys.
                if (it->second->standard) {
                    clearNode(*it->second);
                    ++it;
                } else {
                    markDeleted(*it->second);
                    it->second->parent = nullptr;
                    it = n.children.erase(it);
                }
            }
        };
        clearNode(*k);
    } else {
        // A key that is not standard has no standard key below it, since ensureRoots marks the
        // whole chain above each one, so the subtree can go in one piece.
        if (k->standard || !k->parent) return ERROR_ACCESS_DENIED;
        Node* parent = k->parent;
        markDeleted(*k);
        k->parent = nullptr;
        parent->children.erase(k->folded);
    }
    changes_.fetch_add(1);
    return ERROR_SUCCESS;
}

// Builds the path from the leaf upwards. A deleted key has lost its parent link and yields only a
// backslash and its own name; null yields an empty string.
std::u16string RegistryStore::pathOf(const Key& key) const
{
    if (!key) return {};
    std::shared_lock<std::shared_mutex> g(mutex_);
    std::u16string path;
    for (const Node* n = key.get(); n; n = n->parent) path.insert(0, u"\\" + n->name);
    return path;
}

LONG RegistryStore::setString(std::u16string_view absolutePath, std::u16string_view name, std::u16string_view value)
{
    Key k;
    const LONG r = createKey(nullptr, absolutePath, k);
    if (r != ERROR_SUCCESS) return r;
    std::u16string data(value);
    // The stored size includes the terminator: "ab" takes (2 + 1) * 2 = 6 bytes.
    return setValue(k, name, kRegSz, reinterpret_cast<const BYTE*>(data.c_str()), static_cast<DWORD>((data.size() + 1) * 2));
}

LONG RegistryStore::setDword(std::u16string_view absolutePath, std::u16string_view name, DWORD value)
{
    Key k;
    const LONG r = createKey(nullptr, absolutePath, k);
    if (r != ERROR_SUCCESS) return r;
    return setValue(k, name, kRegDword, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Asks for the size, then for the data, with the lock released in between. If the value grows
// meanwhile, the second query fails and so does the call.
bool RegistryStore::getString(std::u16string_view absolutePath, std::u16string_view name, std::u16string& value) const
{
    Key k = open(absolutePath);
    DWORD type = 0, size = 0;
    if (!k || queryValue(k, name, &type, nullptr, 0, &size) != ERROR_SUCCESS) return false;
    if (type != kRegSz && type != kRegExpandSz) return false;
    std::vector<BYTE> buf(size);
    if (queryValue(k, name, &type, buf.data(), size, &size) != ERROR_SUCCESS) return false;
    // An odd last byte is dropped. Six bytes holding "ab" and its terminator give 3 units, and the
    // loop then strips the zero.
    value.assign(reinterpret_cast<const char16_t*>(buf.data()), size / 2);
    while (!value.empty() && value.back() == u'\0') value.pop_back();
    return true;
}

bool RegistryStore::getDword(std::u16string_view absolutePath, std::u16string_view name, DWORD& value) const
{
    Key k = open(absolutePath);
    DWORD type = 0, size = sizeof value;
    DWORD v = 0;
    if (!k || queryValue(k, name, &type, reinterpret_cast<BYTE*>(&v), sizeof v, &size) != ERROR_SUCCESS) return false;
    // A longer value has already failed with ERROR_MORE_DATA; this catches shorter ones. The
    // result goes through v, so value is untouched on failure.
    if (type != kRegDword || size != sizeof v) return false;
    value = v;
    return true;
}

// Holds the lock only while the tree is copied into the payload; the checksums are worked out
// afterwards.
std::vector<BYTE> RegistryStore::serialize() const
{
    Writer payload;
    {
        std::shared_lock<std::shared_mutex> g(mutex_);
        writeKey(payload, *root_, true);
    }
    RegistryFileHeader h{};
    std::memcpy(h.magic, kRegistryFileMagic, sizeof h.magic);
    Writer w;
    for (char c : kRegistryFileMagic) w.bytes.push_back(static_cast<BYTE>(c));
    w.u32(kRegistryFileVersion);
    w.u32(sizeof(RegistryFileHeader));
    w.u64(payload.bytes.size());
    w.u32(crc32(payload.bytes.data(), payload.bytes.size()));
    // The sum is taken before its own four bytes are appended, so it covers the 28 bytes that
    // deserialize checks.
    w.u32(crc32(w.bytes.data(), w.bytes.size()));
    w.raw(payload.bytes);
    return std::move(w.bytes);
}

// Parses the image into a separate tree and swaps it in at the end, so a bad image leaves the
// current tree and its keys as they were.
bool RegistryStore::deserialize(const BYTE* data, std::size_t size, std::string* error)
{
    std::string why;
    auto fail = [&](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };
    if (size < sizeof(RegistryFileHeader)) return fail("shorter than its header");
    if (std::memcmp(data, kRegistryFileMagic, sizeof kRegistryFileMagic) != 0) return fail("not a registry file (bad magic)");
    // Six 4-byte fields fill these 24 bytes exactly, so the reads below cannot run short and their
    // results are not tested.
    Reader hr(data + 8, 24);
    std::uint32_t version, headerSize, payloadCrc, headerCrc, lo, hi;
    hr.u32(version);
    hr.u32(headerSize);
    // The 64-bit size is stored low byte first, so its low half is read first.
    hr.u32(lo);
    hr.u32(hi);
    hr.u32(payloadCrc);
    hr.u32(headerCrc);
    const std::uint64_t payloadSize = (static_cast<std::uint64_t>(hi) << 32) | lo;
    if (crc32(data, 28) != headerCrc) return fail("header checksum mismatch");
    if (version != kRegistryFileVersion) return fail("unsupported version " + std::to_string(version));
    if (headerSize != sizeof(RegistryFileHeader)) return fail("unexpected header size");
    // The subtraction cannot wrap, as sizes below the header were refused above.
    if (payloadSize != size - sizeof(RegistryFileHeader)) return fail("size does not match its header (truncated?)");
    const BYTE* payload = data + sizeof(RegistryFileHeader);
    if (crc32(payload, static_cast<std::size_t>(payloadSize)) != payloadCrc) return fail("checksum mismatch");
    auto root = std::make_shared<Node>();
    Reader r(payload, static_cast<std::size_t>(payloadSize));
    if (!readKey(r, *root, 0, true, why)) return fail(why);
    if (r.remaining() != 0) return fail("trailing bytes after the key tree");
    root->standard = true;
    {
        std::unique_lock<std::shared_mutex> g(mutex_);
        // Keys that callers opened in the old tree now answer ERROR_KEY_DELETED and must be opened
        // again.
        markDeleted(*root_);
        root_ = std::move(root);
        ensureRoots();
        // The loaded state counts as saved, even if ensureRoots had to add standard keys.
        saved_.store(changes_.load());
    }
    return true;
}

void RegistryStore::clear()
{
    std::unique_lock<std::shared_mutex> g(mutex_);
    markDeleted(*root_);
    root_ = std::make_shared<Node>();
    root_->name = u"Registry";
    root_->folded = foldCase(root_->name);
    root_->standard = true;
    ensureRoots();
    changes_.fetch_add(1);
}

// Compares the counters without the tree lock, so the answer may be outdated as soon as another
// thread edits.
bool RegistryStore::dirty() const noexcept
{
    return changes_.load() != saved_.load();
}

RegistryStore::LoadResult RegistryStore::attachFile(const std::string& path)
{
    LoadResult result;
    std::vector<BYTE> bytes;
    int err = 0;
    // flush does nothing while this is empty, so the paths below that leave it empty also turn
    // saving off.
    file_.clear();
    if (!readFile(path, bytes, err)) {
        if (err == ENOENT) {
            result.outcome = LoadOutcome::Missing;
            file_ = path;
            return result;
        }
        // Never overwrite a file that could not be read.
        result.outcome = LoadOutcome::Unreadable;
        result.message =
            "registry file " + path + " cannot be read (" + std::strerror(err) + "); starting with an empty registry that is not saved";
        return result;
    }
    std::string why;
    if (deserialize(bytes.data(), bytes.size(), &why)) {
        result.outcome = LoadOutcome::Loaded;
        file_ = path;
        return result;
    }
    clear();
    // clear raised the counter; levelling it here keeps the empty tree from being written until
    // something changes.
    saved_.store(changes_.load());
    result.outcome = LoadOutcome::Damaged;
    std::string aside = path + ".damaged";
    // Looks for a free name, so earlier copies are kept: with path.damaged present, the next try
    // is path.damaged.1.
    for (int n = 1; n < 1000 && ::access(aside.c_str(), F_OK) == 0; ++n) aside = path + ".damaged." + std::to_string(n);
    if (::rename(path.c_str(), aside.c_str()) == 0) {
        result.keptAs = aside;
        file_ = path;
        result.message = "registry file " + path + " is damaged (" + why + "); kept as " + aside + "; starting with an empty registry";
    } else {
        result.message = "registry file " + path + " is damaged (" + why + ") and could not be kept aside (" + std::strerror(errno) +
                         "); starting with an empty registry that is not saved";
    }
    return result;
}

// Writes a temporary file and renames it over the target, so a reader of path finds either the old
// image or the complete new one.
bool RegistryStore::saveTo(const std::string& path, std::string* error) const
{
    const std::vector<BYTE> image = serialize();
    // Lies beside the target because rename works only within one file system; the process id
    // keeps two processes from sharing it.
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        ::unlink(temp.c_str());
        return false;
    };
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errnoText("cannot create", temp));
    std::size_t done = 0;
    while (done < image.size()) {
        const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string text = errnoText("cannot write", temp);
            ::close(fd);
            return fail(text);
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        done += static_cast<std::size_t>(n);
    }
    // The data has to reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (::fsync(fd) != 0) {
        const std::string text = errnoText("cannot sync", temp);
        ::close(fd);
        return fail(text);
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errnoText("cannot replace", path));
    const auto slash = path.rfind('/');
    // "reg" gives ".", "/reg" gives "/", and "a/reg" gives "a".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    // Syncing the directory makes the rename itself last through a crash. A failure here is
    // ignored, as the new file is already in place.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool RegistryStore::flush(std::string* error)
{
    if (file_.empty()) return true;
    // Read before saving: if the counter is 7 here and an edit makes it 8 during the write, 7 is
    // stored and the next flush writes again.
    const std::uint64_t changes = changes_.load();
    if (changes == saved_.load()) return true;
    if (!saveTo(file_, error)) return false;
    saved_.store(changes);
    return true;
}

}  // namespace sim
