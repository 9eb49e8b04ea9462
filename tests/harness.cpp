#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

std::string setting(const char *name, const char *fallback) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool windows() {
    return setting("TESTSET_WINDOWS", "0") == "1";
}

std::string line_end() {
    return windows() ? "\r\n" : "\n";
}

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path program_path(const std::string &program) {
    fs::path dir = setting("TESTSET_PROGRAM_DIR", PROGRAM_DIR);
    return fs::absolute(dir / (program + (windows() ? ".exe" : "")));
}

// The first program that is not there, or an empty path.
static fs::path missing_program() {
    for (const program &p : programs) {
        const fs::path path = program_path(p.name);
        if (!fs::is_regular_file(path))
            return path;
    }
    return {};
}

namespace {

// A program that is not there is said once, by its path, and no test runs.
class programs_there : public testing::Environment {
  public:
    void SetUp() override {
        const fs::path path = missing_program();
        ASSERT_TRUE(path.empty()) << "no program at " << path.string();
    }
};

} // namespace

// --programs-there: only that check, for CTest to run before the tests.
int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--programs-there") == 0) {
        const fs::path path = missing_program();
        if (path.empty())
            return 0;
        std::fprintf(stderr, "no program at %s\n", path.string().c_str());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new programs_there);
    return RUN_ALL_TESTS();
}

run_result run(const std::string &program, const scratch &where,
               const std::vector<std::string> &args, const std::function<void()> &in_child) {
    return child(program_path(program), where, args, in_child).wait();
}

// The expected file as this build's text mode writes it.
std::string expected(const std::string &program, const std::string &file) {
    std::string text = slurp(fs::path(EXPECTED_DIR) / program / file), wanted;
    for (char c : text) {
        if (c == '\n')
            wanted += line_end();
        else
            wanted += c;
    }
    return wanted;
}

std::set<std::string> names_in(const fs::path &dir) {
    std::set<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

std::ostream &operator<<(std::ostream &os, const program &p) {
    return os << p.name;
}

const program &find(const std::string &name) {
    return *std::find_if(std::begin(programs), std::end(programs),
                         [&](const program &p) { return p.name == name; });
}

std::string name_of(const testing::TestParamInfo<program> &info) {
    return info.param.name;
}

std::map<std::string, std::string> fill_other(const program &p, const scratch &where) {
    std::map<std::string, std::string> before;
    for (const std::string &file : p.files) {
        before[file] = "other content of " + file + "\n";
        std::ofstream(where.work() / file) << before[file];
    }
    return before;
}
