// depcheck: checks the #include lines of a source tree against the allowed edges between its
// components (tools/dependencies.txt).
//
//   depcheck ROOT RULES          exit 0 when every include follows the rules, 1 otherwise
//   depcheck --graph ROOT RULES  prints the component edges the tree has
//
// The rules file, one statement per line ('#' starts a comment):
//   component PATH                     a folder (relative to ROOT) that is one component; a file
//                                      belongs to the longest component path that holds it
//   PATH: DEP...                       what the component's code may include (with everything
//                                      those may include: lower layers stay reachable)
//   PATH tests: DEP...                 what its tests, benchmarks, fuzz targets and test support
//                                      (files under a tests/, bench/, fuzz/ or testing/ folder)
//                                      may include besides; a component whose folder is named
//                                      testsupport, testing or tests is test support as a whole,
//                                      and only test code may include it
//   exception FROM [tests] -> TO: REASON
//                                      one more allowed edge (of FROM's tests only, with
//                                      "tests"), with its reason
// A component may always include itself. An include is resolved as the compiler would find it:
// a quoted one first beside the including file, then (quoted or angled) in the include folders of
// the tree (every folder named "include" or "testing", and every component folder); an include
// that resolves to no file of the tree (a system or package header) is not checked.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Rules {
    std::vector<std::string> components;                 // longest first
    std::map<std::string, std::set<std::string>> code;   // direct edges of code
    std::map<std::string, std::set<std::string>> tests;  // extra direct edges of test code
    std::map<std::pair<std::string, std::string>, std::string> exceptions;
    std::vector<std::string> errors;
};

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> words(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

Rules readRules(const fs::path& file)
{
    Rules r;
    std::ifstream in(file);
    if (!in) {
        r.errors.push_back("cannot read " + file.string());
        return r;
    }
    std::set<std::string> known;
    std::vector<std::pair<int, std::string>> uses;  // line, component named
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        const std::string where = file.filename().string() + ":" + std::to_string(lineNo) + ": ";
        if (line.rfind("component ", 0) == 0) {
            const auto w = words(line.substr(10));
            if (w.size() != 1) {
                r.errors.push_back(where + "component takes one path");
                continue;
            }
            known.insert(w[0]);
            r.components.push_back(w[0]);
            continue;
        }
        if (line.rfind("exception ", 0) == 0) {
            const std::string rest = line.substr(10);
            const auto arrow = rest.find("->");
            const auto colon = rest.find(':', arrow == std::string::npos ? 0 : arrow);
            if (arrow == std::string::npos || colon == std::string::npos || trim(rest.substr(colon + 1)).empty()) {
                r.errors.push_back(where + "exception FROM -> TO: REASON");
                continue;
            }
            auto fromWords = words(rest.substr(0, arrow));
            const std::string to = trim(rest.substr(arrow + 2, colon - arrow - 2));
            const bool testsOnly = fromWords.size() == 2 && fromWords[1] == "tests";
            if (fromWords.empty() || fromWords.size() > 2 || (fromWords.size() == 2 && !testsOnly)) {
                r.errors.push_back(where + "exception FROM [tests] -> TO: REASON");
                continue;
            }
            const std::string from = fromWords[0];
            r.exceptions[{from + (testsOnly ? " tests" : ""), to}] = trim(rest.substr(colon + 1));
            uses.push_back({lineNo, from});
            uses.push_back({lineNo, to});
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            r.errors.push_back(where + "expected 'component PATH', 'PATH: DEP...', 'PATH tests: DEP...' or 'exception'");
            continue;
        }
        auto head = words(line.substr(0, colon));
        const bool isTests = head.size() == 2 && head[1] == "tests";
        if (head.empty() || head.size() > 2 || (head.size() == 2 && !isTests)) {
            r.errors.push_back(where + "expected 'PATH:' or 'PATH tests:'");
            continue;
        }
        auto& edges = (isTests ? r.tests : r.code)[head[0]];
        uses.push_back({lineNo, head[0]});
        for (const auto& d : words(line.substr(colon + 1))) {
            edges.insert(d);
            uses.push_back({lineNo, d});
        }
    }
    for (const auto& [line, name] : uses)
        if (!known.count(name))
            r.errors.push_back(file.filename().string() + ":" + std::to_string(line) + ": '" + name + "' is not a component");
    std::sort(r.components.begin(), r.components.end(),
              [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    return r;
}

bool isSource(const fs::path& p)
{
    const auto e = p.extension().string();
    return e == ".h" || e == ".hpp" || e == ".cpp" || e == ".c" || e == ".cc";
}

bool skippedDir(const std::string& name)
{
    return name == ".git" || name.rfind("build", 0) == 0 || name == ".cache";
}

// The component of a tree path ("" for none), and whether the path is test code.
std::string componentOf(const Rules& r, const std::string& path)
{
    for (const auto& c : r.components)
        if (path.size() > c.size() && path.compare(0, c.size(), c) == 0 && path[c.size()] == '/') return c;
    return {};
}

// A component whose folder is named testsupport, testing or tests holds tests and test support
// only (a tests folder whose fixtures other components' tests share is a component of its own).
bool isTestSupport(const std::string& component)
{
    const auto slash = component.rfind('/');
    const std::string last = slash == std::string::npos ? component : component.substr(slash + 1);
    return last == "testsupport" || last == "testing" || last == "tests";
}

bool isTestCode(const std::string& component, const std::string& path)
{
    if (isTestSupport(component)) return true;
    std::string rest = path.substr(component.size());
    for (const char* dir : {"/tests/", "/bench/", "/fuzz/", "/testing/"})
        if (rest.find(dir) != std::string::npos) return true;
    return false;
}

// Every component reachable from `from` through edges (itself included).
std::set<std::string> reachable(const Rules& r, const std::string& from, bool tests)
{
    std::set<std::string> seen{from};
    std::vector<std::string> todo{from};
    if (tests)
        if (auto t = r.tests.find(from); t != r.tests.end())
            for (const auto& d : t->second)
                if (seen.insert(d).second) todo.push_back(d);
    while (!todo.empty()) {
        const std::string c = todo.back();
        todo.pop_back();
        if (auto e = r.code.find(c); e != r.code.end())
            for (const auto& d : e->second)
                if (seen.insert(d).second) todo.push_back(d);
    }
    return seen;
}

struct Tree {
    std::set<std::string> files;                             // relative paths
    std::set<std::string> angleDirs;                         // folders an angled include searches
    std::map<std::string, std::vector<std::string>> byName;  // file name -> files
};

Tree scan(const fs::path& root, const Rules& r)
{
    Tree t;
    t.angleDirs.insert("");
    for (const auto& c : r.components)
        for (fs::path p = c; !p.empty(); p = p.parent_path()) t.angleDirs.insert(p.generic_string());
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory()) {
            if (skippedDir(name)) {
                it.disable_recursion_pending();
                continue;
            }
            if (name == "include" || name == "testing") t.angleDirs.insert(fs::relative(it->path(), root).generic_string());
            continue;
        }
        if (it->is_regular_file() && isSource(it->path())) {
            const std::string rel = fs::relative(it->path(), root).generic_string();
            t.files.insert(rel);
            t.byName[it->path().filename().string()].push_back(rel);
        }
    }
    return t;
}

// The header an #include line names, and whether it is quoted ("...") or angled (<...>); false for
// any other line. Spaces and tabs may stand before and after the '#' and after "include".
bool parseInclude(const std::string& line, std::string& name, bool& quoted)
{
    const auto skip = [&](std::size_t i) { return line.find_first_not_of(" \t", i); };
    std::size_t i = skip(0);
    if (i == std::string::npos || line[i] != '#') return false;
    i = skip(i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) return false;
    i = skip(i + 7);
    if (i == std::string::npos || (line[i] != '<' && line[i] != '"')) return false;
    const std::size_t end = line.find_first_of(">\"", i + 1);
    if (end == std::string::npos || end == i + 1) return false;
    quoted = line[i] == '"';
    name = line.substr(i + 1, end - i - 1);
    return true;
}

std::string normal(const std::string& p)
{
    return fs::path(p).lexically_normal().generic_string();
}

// The tree file an include names; "" when it is not one of the tree's files. A quoted include is
// looked for beside the includer, then like an angled one; an angled one in the include folders
// and component folders (and, for a quoted one, any folder). Among several candidates the one in
// the includer's own component wins.
std::string resolve(const Tree& t, const Rules& r, const std::string& includer, const std::string& name, bool quoted)
{
    const std::string clean = normal(name);
    if (quoted) {
        const std::string beside = normal((fs::path(includer).parent_path() / name).generic_string());
        if (t.files.count(beside)) return beside;
    }
    if (clean.rfind("..", 0) == 0) return {};
    const auto it = t.byName.find(fs::path(clean).filename().string());
    if (it == t.byName.end()) return {};
    std::vector<std::string> found;
    for (const auto& f : it->second) {
        if (f != clean && !(f.size() > clean.size() && f.compare(f.size() - clean.size(), clean.size(), clean) == 0 &&
                            f[f.size() - clean.size() - 1] == '/'))
            continue;
        const std::string dir = f.size() == clean.size() ? std::string() : f.substr(0, f.size() - clean.size() - 1);
        if (quoted || t.angleDirs.count(dir)) found.push_back(f);
    }
    if (found.empty()) return {};
    const std::string own = componentOf(r, includer);
    for (const auto& f : found)
        if (componentOf(r, f) == own) return f;
    return found.front();
}

struct Edge {
    std::string file;
    int line;
    std::string include, target, from, to;
    bool test;
};

}  // namespace

int main(int argc, char** argv)
{
    bool graph = false;
    int a = 1;
    if (argc > 1 && std::string(argv[1]) == "--graph") {
        graph = true;
        ++a;
    }
    if (argc - a != 2) {
        std::fprintf(stderr, "usage: depcheck [--graph] ROOT RULES\n");
        return 2;
    }
    const fs::path root = argv[a];
    const fs::path rulesFile = argv[a + 1];
    Rules rules = readRules(rulesFile);
    if (!rules.errors.empty()) {
        for (const auto& e : rules.errors) std::fprintf(stderr, "depcheck: %s\n", e.c_str());
        return 2;
    }
    const Tree tree = scan(root, rules);
    std::vector<Edge> edges;
    std::set<std::string> unowned;
    for (const auto& file : tree.files) {
        const std::string from = componentOf(rules, file);
        std::ifstream in(root / file);
        int lineNo = 0;
        for (std::string line; std::getline(in, line);) {
            ++lineNo;
            std::string name;
            bool quoted = false;
            if (!parseInclude(line, name, quoted)) continue;
            const std::string target = resolve(tree, rules, file, name, quoted);
            if (target.empty()) continue;
            const std::string to = componentOf(rules, target);
            if (from.empty()) {
                unowned.insert(file);
                continue;
            }
            if (to.empty()) {
                unowned.insert(target);
                continue;
            }
            if (to == from) continue;
            edges.push_back({file, lineNo, name, target, from, to, isTestCode(from, file)});
        }
    }
    if (graph) {
        std::set<std::string> seen;
        for (const auto& e : edges) seen.insert(e.from + (e.test ? " tests" : "") + " -> " + e.to);
        for (const auto& s : seen) std::printf("%s\n", s.c_str());
        return 0;
    }
    int bad = 0;
    for (const auto& f : unowned) {
        std::fprintf(stderr, "depcheck: %s belongs to no component of %s (add a 'component' line)\n", f.c_str(),
                     rulesFile.filename().string().c_str());
        ++bad;
    }
    std::map<std::pair<std::string, bool>, std::set<std::string>> cache;
    for (const auto& e : edges) {
        auto key = std::make_pair(e.from, e.test);
        auto it = cache.find(key);
        if (it == cache.end()) it = cache.emplace(key, reachable(rules, e.from, e.test)).first;
        if (isTestSupport(e.to) && !e.test) {
            std::fprintf(
                stderr,
                "depcheck: %s:%d includes \"%s\" (%s): %s is test support, which only tests, benchmarks and fuzz targets may include\n",
                e.file.c_str(), e.line, e.include.c_str(), e.target.c_str(), e.to.c_str());
            ++bad;
            continue;
        }
        if (it->second.count(e.to) || rules.exceptions.count({e.from, e.to}) ||
            (e.test && rules.exceptions.count({e.from + " tests", e.to})))
            continue;
        std::fprintf(
            stderr,
            "depcheck: %s:%d includes \"%s\" (%s): the edge %s -> %s is not allowed; %s%s may include only %s"
            " (rules: %s)\n",
            e.file.c_str(), e.line, e.include.c_str(), e.target.c_str(), e.from.c_str(), e.to.c_str(), e.from.c_str(),
            e.test ? "'s tests" : "",
            [&] {
                std::string s;
                for (const auto& c : it->second) s += (s.empty() ? "" : ", ") + c;
                return s;
            }()
                .c_str(),
            rulesFile.string().c_str());
        ++bad;
    }
    if (bad) {
        std::fprintf(stderr, "depcheck: %d include(s) break the dependency rule; see CONTRIBUTING.md\n", bad);
        return 1;
    }
    std::printf("depcheck: %zu files, %zu edges between components, all allowed\n", tree.files.size(), edges.size());
    return 0;
}
